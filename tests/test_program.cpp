// The real ziruza program under the test's X server, with a home of its
// own: start-up, the start-up window, the ways out and what they leave on
// disk.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "gtk_fixture.h"
#include "processes.h"
#include "interface.h"
#include "xwindows.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <gdk/gdkx.h>

namespace {

using namespace testing_support;

mode_t mode_of(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The program in a network namespace with only loopback up: the start-up
// window's discovery probes then reach no engine and never leave the
// machine.
class Ziruza : public ProgramProcess {
 public:
  explicit Ziruza(const std::string &home) : ProgramProcess(home, ZIRUZA_NETNS_RUN) {}
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under tests/xvfb-run-test";
    char dir[] = "/tmp/ziruza-run-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
  }
  void TearDown() override {
    system(("rm -rf '" + home_ + "' '" + home_ + ".stdout' '" + home_ + ".stderr'").c_str());
  }
  std::string config() const { return home_ + "/.ziruza/ziruza.config"; }
  std::string home_;
};

using Startup = ProgramTest;
using Program = ProgramTest;

TEST_F(Startup, FirstRunShowsTheStartUpWindowAndSavesOnSigterm) {
  Ziruza z(home_);
  std::string window = titled("Initializing zIruZA");
  ASSERT_FALSE(window.empty()) << "no start-up window\n" << z.stderr_text();
  screenshot(window, "init_window.png");

  for (const char *dir : {"/.ziruza", "/.ziruza/avatarCache", "/.ziruza/arenaCache"}) {
    EXPECT_TRUE(S_ISDIR(mode_of(home_ + dir))) << dir;
    EXPECT_EQ(mode_of(home_ + dir) & 07777, 0700u) << dir;
  }
  EXPECT_FALSE(g_file_test(config().c_str(), G_FILE_TEST_EXISTS)) << "the settings are saved at exit";

  z.signal(SIGTERM);
  ASSERT_EQ(z.wait(), 0) << z.stderr_text();
  EXPECT_EQ(slurp(config()), std::string(284, '\0'));
  EXPECT_EQ(mode_of(config()) & 07777, 0600u);

  std::string err = z.stderr_text();
  EXPECT_NE(err.find("directory '" + home_ + "/.ziruza/arenaCache' does NOT exist, creating..."), std::string::npos)
      << err;
  EXPECT_NE(err.find("config file not found (" + config() + ").. this will be treated as first time"),
            std::string::npos)
      << err;
}

// Both signals are orderly ends: the settings of the run are written back.
TEST_F(Program, EndsCleanlyOnSigtermAndSigint) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    mkdir((home_ + "/.ziruza").c_str(), 0700);
    std::string settings(284, '\0');
    settings[4] = 7;       // useconfig
    settings[20] = 'h';    // ip
    settings[275] = '\x5a';
    settings[276] = 1;     // first_time: cleared on disk
    std::ofstream(config(), std::ios::binary) << settings;

    Ziruza z(home_);
    ASSERT_FALSE(titled("Initializing zIruZA").empty()) << z.stderr_text();
    z.signal(sig);
    ASSERT_EQ(z.wait(), 0) << z.stderr_text();
    settings[276] = 0;
    EXPECT_EQ(slurp(config()), settings);
  }
}

TEST_F(Program, UnwritableSettingsAreReportedBeforeTheEnd) {
  ASSERT_EQ(mkdir((home_ + "/.ziruza").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(config().c_str(), 0700), 0);
  Ziruza z(home_);
  ASSERT_FALSE(titled("Initializing zIruZA").empty()) << z.stderr_text();
  z.signal(SIGTERM);

  std::string box = titled("^zIruZA$");
  ASSERT_FALSE(box.empty()) << "no error box\n" << z.stderr_text();
  screenshot(box, "write_error.png");
  EXPECT_TRUE(z.running()) << "the program ended before the box was answered";
  run("xdotool windowfocus --sync " + box + " key Return");
  EXPECT_EQ(z.wait(), 0) << z.stderr_text();
  EXPECT_TRUE(S_ISDIR(mode_of(config())));
}

TEST_F(Startup, HomeWithoutRoomForTheDirectoryEndsWith255) {
  // A plain file as the home: nothing can be made below it, even by root.
  std::string file_home = home_ + "/home";
  std::ofstream(file_home) << "";
  Ziruza z(file_home);
  EXPECT_EQ(z.wait(), 255);
  std::string err = z.stderr_text();
  EXPECT_NE(err.find("you don't have enough permissions to write to " + file_home + "/.ziruza. Exiting..."),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("config file not found"), std::string::npos) << "the settings were read";
}

// Every window the program can show, built in this process as the
// program builds it, comes up on the X server with a title and a size; its
// picture is kept (the README shows them).
class ProgramWindows : public GtkTest {};

TEST_F(ProgramWindows, EachComesUpOnScreen) {
  struct Case {
    const char *file;
    GtkWidget *(*build)();
  };
  const Case cases[] = {
      {"main_window.png", create_main_window}, {"init_window_in_process.png", create_init_window},
      {"login_dialog.png", create_login_dialog}, {"follow_user.png", create_Follow_User},
      {"add_user.png", create_add_user},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    GtkWidget *w = c.build();
    ASSERT_NE(w, nullptr);
    // The main window comes insensitive until an engine is attached; shown
    // here as the user sees it then.
    gtk_widget_set_sensitive(w, TRUE);
    gtk_widget_show(w);
    for (int i = 0; i < 200 && !gtk_widget_get_mapped(w); i++) {
      pump_events();
      g_usleep(10000);
    }
    ASSERT_TRUE(gtk_widget_get_mapped(w));
    gdk_window_process_all_updates();
    pump_events();
    gdk_flush();
    EXPECT_GT(w->allocation.width, 1);
    EXPECT_GT(w->allocation.height, 1);
    const char *title = gtk_window_get_title(GTK_WINDOW(w));
    EXPECT_TRUE(title && *title);
    // import reads the server, so this process must not hold the GDK lock
    // waiting for it: nothing here runs on another thread.
    screenshot(std::to_string(GDK_WINDOW_XID(w->window)), c.file);
    gtk_widget_destroy(w);
  }
}

}  // namespace
