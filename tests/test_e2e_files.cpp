// SPDX-License-Identifier: GPL-2.0-or-later
// The files of the whole program that someone else may have put odd things
// in place of, and its end with a dialog open: a pipe as the room's log,
// a read-only ui.ini, SIGTERM while the save dialog is up.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "e2e_fixture.h"

namespace {

using namespace testing_support;

constexpr Spot kSaveChat{kTimestamp.x + 52, kTimestamp.y};

using E2EFiles = EndToEnd;

// gtk_dialog_run's own loop keeps going after the main loop is told to
// end: the signal must close the dialog as well.
TEST_F(E2EFiles, SigtermWithTheSaveDialogOpenEndsTheWindow) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_NO_FATAL_FAILURE(click(main_, kSaveChat));
  std::string chooser = titled("Save the chat");
  ASSERT_FALSE(chooser.empty()) << "no file chooser";
  settle(chooser);
  program_->signal(SIGTERM);
  expect_clean_end();
}

// A pipe where the room's log goes would hold an ordinary open, and the
// window with it, until someone read it.
TEST_F(E2EFiles, APipeAsTheRoomsLogIsRefusedAndToldOnce) {
  const std::string logs = home_ + "/.ziruza/logs";
  ASSERT_EQ(mkdir((home_ + "/.ziruza").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((logs + "/General Chat.log").c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(log_in());
  sim_->control("pm bob first");
  sim_->control("pm bob second");
  ASSERT_TRUE(shows(kMainTitle, "label: Current Arena: General Chat"));
  std::string tree;
  ASSERT_TRUE(eventually([&] {
    tree = shown(kMainTitle);
    return tree.find("PVT[bob]: second") != std::string::npos;
  })) << tree;
  EXPECT_EQ(occurrences(tree, "cannot be kept (it is not a regular file)"), 1u) << tree;
  program_->signal(SIGTERM);
  expect_clean_end();
  struct stat st {};
  ASSERT_EQ(lstat((logs + "/General Chat.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

class E2EReadOnlyLayout : public EndToEnd {
 protected:
  E2EReadOnlyLayout() { manual_start_ = true; }
};

// The user made ui.ini read-only: it stays as it is, and the window says
// once that what changes in this run will not be kept.
TEST_F(E2EReadOnlyLayout, IsLeftAsItIsAndToldOnce) {
  const std::string ui = home_ + "/.ziruza/ui.ini";
  const std::string kept = "[window]\nwidth=900\nheight=700\n";
  ASSERT_EQ(mkdir((home_ + "/.ziruza").c_str(), 0700), 0);
  std::ofstream(ui) << kept;
  ASSERT_EQ(chmod(ui.c_str(), 0400), 0);
  start();
  ASSERT_NO_FATAL_FAILURE(log_in());
  sim_->control("pm bob hello");
  std::string tree;
  ASSERT_TRUE(eventually([&] {
    tree = shown(kMainTitle);
    return tree.find("PVT[bob]: hello") != std::string::npos;
  })) << tree;
  EXPECT_EQ(occurrences(tree, "ui.ini is read-only: the window's layout and preferences of this run will not be saved."),
            1u)
      << tree;
  program_->signal(SIGTERM);
  expect_clean_end();
  EXPECT_EQ(slurp(ui), kept);
  struct stat st {};
  ASSERT_EQ(stat(ui.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
}

}  // namespace
