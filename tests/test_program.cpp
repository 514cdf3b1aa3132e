// The real ziruza program under the test's X server, with a home of its
// own: start-up, the start-up window, the ways out and what they leave on
// disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "gtk_fixture.h"
#include "interface.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <gdk/gdkx.h>

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t mode_of(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Output of a shell command, trailing newline dropped.
std::string run(const std::string &cmd) {
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The first visible window whose title matches `title`, or "" when none
// appears within the guard time.
std::string find_window(const std::string &title) {
  std::string ids = run("timeout 20 xdotool search --sync --onlyvisible --name '" + title + "' 2>/dev/null");
  return ids.substr(0, ids.find('\n'));
}

void screenshot(const std::string &window, const std::string &name) {
  std::string dir = ZIRUZA_ARTIFACTS;
  mkdir(dir.c_str(), 0755);
  std::string cmd = "/usr/bin/import -window " + window + " '" + dir + "/" + name + "' 2>/dev/null";
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
}

// One run of the program with HOME set, its output kept in files.  The
// process keeps its id through the namespace wrapper's execs, so signals
// reach the program itself.
class Ziruza {
 public:
  explicit Ziruza(const std::string &home) : out_(home + ".stdout"), err_(home + ".stderr") {
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      setenv("HOME", home.c_str(), 1);
      // The window titles the test looks for are the untranslated ones.
      setenv("LC_ALL", "C", 1);
      unsetenv("LANGUAGE");
      // From the source tree, as scripts/run starts it: ./pixmaps holds the pictures.
      if (chdir(ZIRUZA_SOURCE_DIR) != 0) _exit(126);
      // In a network namespace with only loopback up: the start-up window's
      // discovery probes then reach no engine and never leave the machine.
      execl(ZIRUZA_NETNS_RUN, "netns-run", ZIRUZA_BIN, static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~Ziruza() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void signal(int sig) { kill(pid_, sig); }

  bool running() {
    poll();
    return status_ < 0;
  }

  // The exit status, or -1 when the program is still running after the
  // guard time (a hang, not a speed).
  int wait() {
    for (int i = 0; i < 400 && !poll(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return status_;
  }

  std::string stderr_text() const { return slurp(err_); }

 private:
  bool poll() {
    int st;
    if (status_ < 0 && waitpid(pid_, &st, WNOHANG) == pid_)
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_ >= 0;
  }

  std::string out_, err_;
  pid_t pid_ = -1;
  int status_ = -1;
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
  std::string window = find_window("Initializing zIruZA");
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
    ASSERT_FALSE(find_window("Initializing zIruZA").empty()) << z.stderr_text();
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
  ASSERT_FALSE(find_window("Initializing zIruZA").empty()) << z.stderr_text();
  z.signal(SIGTERM);

  std::string box = find_window("^zIruZA$");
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
