// SPDX-License-Identifier: GPL-2.0-or-later
// The real ziruza program against a real doru-sim, both in the test's own
// network namespace and under its own X server: the user's side is typed
// and clicked with xdotool, the engine's side is read from doru-sim's log.
// The world is the quiet one, so every datagram follows from what the test
// did.  Every wait is bounded; a window or datagram that never comes is a
// failure, not a hang.
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest-spi.h>

#include "e2e_fixture.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

using E2ELogin = EndToEnd;
using E2EArena = EndToEnd;
using E2ETakeover = EndToEnd;
using E2EClosedDialog = EndToEnd;

TEST_F(E2ELogin, WrongPasswordIsRefusedAndAskedAgainThenTheRightOneOpensTheMainWindow) {
  std::string login = titled(kLoginTitle);
  ASSERT_FALSE(login.empty()) << "no login dialog after discovery and attach";
  EXPECT_FALSE(visible(kMainTitle)) << "the main window came before the login";
  screenshot(login, "e2e_login.png");
  std::vector<std::string> start = sim_->received();
  ASSERT_GE(start.size(), 3u);
  EXPECT_EQ(start.front(), "WEX_CLIENT_DISCOVER;");
  EXPECT_EQ(start[start.size() - 2], "WEX_CLIENT_ATTACH;");
  EXPECT_EQ(start.back(), "WEX_CLIENT_GETSTATE;");

  ASSERT_NO_FATAL_FAILURE(answer_login(login, "alice", "wrong"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_AUTHENTICATION_FAILED;"));
  std::string box = warning_box();
  ASSERT_FALSE(box.empty()) << "no warning about the wrong password";
  screenshot(box, "e2e_wrong_password.png");
  EXPECT_FALSE(visible(kLoginTitle)) << "the refused dialog stayed, or the new one came before the warning was answered";
  EXPECT_FALSE(visible(kMainTitle));
  ASSERT_NO_FATAL_FAILURE(key(box, "Return"));

  // Asked again in the same dialog, with the user name kept and the
  // password gone: the password entry, which still has the focus, takes
  // the right one alone.
  std::string again = titled(kLoginTitle);
  ASSERT_FALSE(again.empty()) << "no login dialog after the refusal";
  EXPECT_EQ(again, login) << "another login dialog";
  EXPECT_FALSE(visible(kMainTitle));
  ASSERT_NO_FATAL_FAILURE(type(again, "secret"));
  ASSERT_NO_FATAL_FAILURE(key(again, "Return"));
  std::string main_window = titled(kMainTitle);
  ASSERT_FALSE(main_window.empty()) << "no main window after the right password";
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_LOGGED_IN;"));
  EXPECT_FALSE(visible(kLoginTitle));

  // The refusal and the welcome above tell the two passwords apart; the
  // log shows neither.
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_LOGIN;"),
            (std::vector<std::string>{"WEX_CLIENT_LOGIN;alice;********;", "WEX_CLIENT_LOGIN;alice;********;"}));
  EXPECT_EQ(sim_->text().find("secret"), std::string::npos) << "a password in doru-sim's log";
  // Logged in, the program declares a text-chat interface.
  EXPECT_TRUE(sim_->got("WEX_CLIENT_CAPS;03;"));

  program_->signal(SIGTERM);
  expect_clean_end();
}

TEST_F(E2EArena, ListsEntersAndChatsInAnArenaThenGoesBackToTheMessenger) {
  ASSERT_NO_FATAL_FAILURE(log_in());

  // The Arena tab, next to Messenger: the first visit goes into the root
  // arena and asks for its listing.
  ASSERT_NO_FATAL_FAILURE(click(main_, kArenaTab));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_VECTOR;Arena;;"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_GET_VECTORS;Arena;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_SUB_VECTOR;Arena/Xbox;2;0;0;0;"));

  // A join by short name is sent only when the name is in the list: this
  // shows the listing reached the arena list.
  ASSERT_NO_FATAL_FAILURE(say("/join Xbox"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_GET_VECTORS;Arena/Xbox;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_SUB_VECTOR;Arena/Xbox/Locked Room;0;0;1;8;"));

  ASSERT_NO_FATAL_FAILURE(say("gg all"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_CHAT;gg all;"));
  ASSERT_TRUE(eventually([&] { return sim_->text().find(";alice;gg all;") != std::string::npos; }));
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: Arena/Xbox"));
  EXPECT_TRUE(shows(kMainTitle, "text: alice: gg all\\n"));
  std::string tree = shown(kMainTitle);
  EXPECT_EQ(table_rows(tree, "|Arena|Users|Pvt Arenas"),
            (std::vector<std::string>{"|Full House|1|0", "|Halo 2|0|0", "|Locked Room|0|0"}));
  EXPECT_EQ(table_rows(tree, "|Nick|"), (std::vector<std::string>{"|alice (Mod)|", "|bob|"}));
  // The echo is drawn on the receive thread: let it finish before the picture.
  settle(main_);
  screenshot(main_, "main_arena.png");

  // The Messenger tab leaves the arenas.
  ASSERT_NO_FATAL_FAILURE(click(main_, kMessengerTab));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_VECTOR;;;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;", 2));
  settle(main_);
  screenshot(main_, "main_messenger.png");

  program_->signal(SIGTERM);
  expect_clean_end();
}

TEST_F(E2ETakeover, AnotherUiTakingTheEngineIsToldThenTheProgramEndsAndSaves) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  struct stat st {};
  EXPECT_NE(stat(config().c_str(), &st), 0) << "the settings are written at the end";

  sim_->control("takeover");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_DETACH;"));
  std::string box = warning_box();
  ASSERT_FALSE(box.empty()) << "no notice of the takeover";
  screenshot(box, "e2e_taken_over.png");
  EXPECT_TRUE(program_->running()) << "the program ended before the notice was answered";
  ASSERT_NO_FATAL_FAILURE(key(box, "Return"));

  expect_clean_end();
  ASSERT_EQ(stat(config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Dialogs close while a test still holds their windows.  Acting on one that
// is no longer on screen fails at once: a click would land on whatever lies
// below it, and import, given a window that is gone, asks for a click
// instead and holds the X server until one comes.
TEST_F(E2EClosedDialog, IsNeitherPhotographedNorClicked) {
  // EXPECT_FATAL_FAILURE sees no local variables.
  static std::string login, box;
  login = titled(kLoginTitle);
  ASSERT_FALSE(login.empty());
  ASSERT_NO_FATAL_FAILURE(answer_login(login, "alice", "wrong"));
  box = warning_box();
  ASSERT_FALSE(box.empty());
  ASSERT_NO_FATAL_FAILURE(key(box, "Return"));
  ASSERT_TRUE(gone(box));
  EXPECT_FATAL_FAILURE(screenshot(box, "e2e_closed_warning.png"), "is not on screen");

  // The login dialog, answered right, is hidden and kept.
  ASSERT_EQ(titled(kLoginTitle), login);
  ASSERT_NO_FATAL_FAILURE(type(login, "secret"));
  ASSERT_NO_FATAL_FAILURE(key(login, "Return"));
  main_ = titled(kMainTitle);
  ASSERT_FALSE(main_.empty());
  ASSERT_TRUE(gone(login));
  EXPECT_TRUE(ever_made(kLoginTitle));
  EXPECT_FATAL_FAILURE(click(login, 10, 10), "is not on screen");

  program_->signal(SIGTERM);
  expect_clean_end();
}

}  // namespace
