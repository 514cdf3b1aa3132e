// SPDX-License-Identifier: GPL-2.0-or-later
// The real ziruza program under the test's X server, with a home of its
// own: start-up, the start-up window, the ways out and what they leave on
// disk.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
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

// A home of the test's own; removed with the program's output beside it.
std::string make_home() {
  char dir[] = "/tmp/ziruza-run-XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  return dir;
}

void remove_home(const std::string &home) {
  system(("rm -rf '" + home + "' '" + home + ".stdout' '" + home + ".stderr' '" + home + ".trace'").c_str());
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
    home_ = make_home();
  }
  void TearDown() override { remove_home(home_); }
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
  EXPECT_NE(z.trace_text().find("directory '" + home_ + "/.ziruza/arenaCache' does NOT exist, creating..."),
            std::string::npos)
      << z.trace_text();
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

// A signal is an end with nobody to ask: a save that fails is reported on
// standard error, and the program ends by itself.
void expect_sigterm_ends_without_saving(const std::string &home, const std::string &reason) {
  Ziruza z(home);
  ASSERT_FALSE(titled("Initializing zIruZA").empty()) << z.stderr_text();
  z.signal(SIGTERM);
  ASSERT_EQ(z.wait(), 0) << "still running after SIGTERM, or ended badly\n" << z.stderr_text();
  std::string err = z.stderr_text();
  EXPECT_NE(err.find("could not save the settings"), std::string::npos) << err;
  EXPECT_NE(err.find(reason), std::string::npos) << err;
}

TEST_F(Program, OnSigtermSettingsThatCannotBeSavedAreReported) {
  ASSERT_EQ(mkdir((home_ + "/.ziruza").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(config().c_str(), 0700), 0);
  expect_sigterm_ends_without_saving(home_, "Is a directory");
  EXPECT_TRUE(S_ISDIR(mode_of(config())));
}

void write_to_proc(const char *file, const std::string &text) { std::ofstream(file) << text; }

// Gives this test process, and so the program it starts, mounts of their
// own; "" on success, otherwise why not.  Needs a single-threaded process.
std::string own_mount_namespace() {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) return unshare(CLONE_NEWNS) == 0 ? "" : std::string("unshare: ") + strerror(errno);
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + strerror(errno);
  write_to_proc("/proc/self/setgroups", "deny");
  write_to_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  write_to_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  return "";
}

// Whether the mount on top at `point` passes what is mounted below it on
// to other mount namespaces.
bool shared_mount(const std::string &point) {
  bool shared = false;
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    // id, parent, device, root, mount point, options, then the optional
    // fields up to " - ".
    std::istringstream fields(line);
    std::string field[5];
    for (std::string &f : field) fields >> f;
    if (field[4] != point) continue;
    std::string rest = line.substr(0, line.find(" - "));
    shared = rest.find(" shared:") != std::string::npos;
  }
  return shared;
}

// A file system of a few pages on `dir` while the object lives, seen only
// by this process and what it starts, never by the rest of the machine.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(std::string dir) : dir_(std::move(dir)) {
    why_not_ = own_mount_namespace();
    if (!why_not_.empty()) return;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      // In a chroot "/" is no mount point and cannot be made private.
      // `dir` is then made a mount of its own, kept only when it is not
      // shared: a shared one has reached other namespaces, and its removal
      // reaches them as well.
      if (errno != EINVAL || mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why_not_ = std::string("making the mounts private: ") + strerror(errno);
        return;
      }
      mounts_++;
      if (shared_mount(dir_)) {
        why_not_ = "the mounts here are shared with the machine's";
        return;
      }
    }
    if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
      why_not_ = std::string("mounting a tmpfs: ") + strerror(errno);
      return;
    }
    mounts_++;
  }
  ~SmallFileSystem() {
    for (; mounts_ > 0; mounts_--) umount2(dir_.c_str(), MNT_DETACH);
  }
  // "" when the file system is there.
  const std::string &why_not() const { return why_not_; }
  // Takes up all the room that is left with one file; true once full.
  bool fill(const std::string &file) const {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    bool full = errno == ENOSPC;
    close(fd);
    return full;
  }

 private:
  std::string dir_, why_not_;
  int mounts_ = 0;
};

// On a full disk the old settings stay whole and no temporary file is left.
TEST_F(Program, OnSigtermAFullDiskKeepsTheOldSettingsWhole) {
  std::string dir = home_ + "/.ziruza";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  SmallFileSystem disk(dir);
  if (!disk.why_not().empty()) GTEST_SKIP() << "no full disk to test on: " << disk.why_not();
  for (const char *cache : {"/avatarCache", "/arenaCache"}) ASSERT_EQ(mkdir((dir + cache).c_str(), 0700), 0);
  std::string settings(284, '\0');
  settings[4] = 7;  // useconfig
  settings[20] = 'h';
  std::ofstream(config(), std::ios::binary) << settings;
  ASSERT_EQ(slurp(config()), settings);
  ASSERT_TRUE(disk.fill(dir + "/filler"));

  expect_sigterm_ends_without_saving(home_, "No space left on device");
  EXPECT_EQ(slurp(config()), settings);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"arenaCache", "avatarCache", "filler", "ziruza.config"}));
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

// The program's windows seen from this process: GTK up, so that it can
// send them what a window manager sends.
class ProgramOnScreen : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    home_ = make_home();
  }
  void TearDown() override {
    remove_home(home_);
    GtkTest::TearDown();
  }
  std::string config() const { return home_ + "/.ziruza/ziruza.config"; }
  std::string home_;
};

// What a window manager sends when the user closes `window`.
void ask_to_close(const std::string &window) {
  GdkEvent *request = gdk_event_new(GDK_CLIENT_EVENT);
  request->client.message_type = gdk_atom_intern_static_string("WM_PROTOCOLS");
  request->client.data_format = 32;
  request->client.data.l[0] = static_cast<long>(gdk_x11_get_xatom_by_name("WM_DELETE_WINDOW"));
  request->client.data.l[1] = 0;  // the current time
  EXPECT_TRUE(gdk_event_send_client_message_for_display(gdk_display_get_default(), request,
                                                        static_cast<GdkNativeWindow>(std::stoul(window))));
  gdk_flush();
  gdk_event_free(request);
}

// Closing the start-up window when the settings cannot be saved brings up
// the error box, and the end waits for it; a SIGTERM then closes the box
// and the program ends.
TEST_F(ProgramOnScreen, ASignalClosesTheWriteErrorBoxOfAnEndInProgress) {
  ASSERT_EQ(mkdir((home_ + "/.ziruza").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(config().c_str(), 0700), 0);
  Ziruza z(home_);
  std::string window = titled("Initializing zIruZA");
  ASSERT_FALSE(window.empty()) << z.stderr_text();
  ask_to_close(window);

  std::string box = titled("^zIruZA$");
  ASSERT_FALSE(box.empty()) << "no error box\n" << z.stderr_text();
  screenshot(box, "write_error.png");
  EXPECT_TRUE(z.running()) << "the program ended before the box was answered";
  z.signal(SIGTERM);
  EXPECT_EQ(z.wait(), 0) << "the box still waits after SIGTERM\n" << z.stderr_text();
  EXPECT_TRUE(S_ISDIR(mode_of(config())));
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
      {"login_dialog.png", create_login_dialog}, {"arena_password.png", create_arena_password},
      {"add_user.png", create_add_user}, {"new_arena.png", create_new_arena},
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
