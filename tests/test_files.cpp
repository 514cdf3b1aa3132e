// SPDX-License-Identifier: GPL-2.0-or-later
// The per-user directory, the settings file and PleaseExit, on real files
// below a home directory of the test's own.
//
// GLib reads $HOME once, at the first g_get_home_dir(), so the whole
// process shares one temporary home; each test starts from an empty one.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "dialogs.h"
#include "files.h"
#include "gtk_fixture.h"
#include "gui_helper.h"
#include "wexui.h"

namespace {

std::string home;

const auto *const temporary_home = ::testing::AddGlobalTestEnvironment(new TemporaryHome(&home));

std::string dot_dir() { return home + "/.ziruza"; }
std::string config_file() { return dot_dir() + "/ziruza.config"; }

using Bytes = std::vector<uint8_t>;

void put32(Bytes &b, size_t at, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(u >> (8 * i));
}

// A record with a value in every field, the integers little-endian as the
// file holds them, bytes after the NUL of `ip` and a set alignment byte;
// `size` may run past the record.
Bytes sample_record(size_t size = 284) {
  Bytes b(size, 0);
  put32(b, 0, 0);  // ignore_config: a file that is written back
  put32(b, 4, -2);
  put32(b, 8, 0x01020304);
  put32(b, 12, 1);
  put32(b, 16, 9);
  memcpy(&b[20], "192.168.1.20", 12);
  b[20 + 200] = 'x';
  b[20 + 254] = 'y';
  b[275] = 0xA5;
  put32(b, 276, 1);
  put32(b, 280, 1);
  for (size_t i = 284; i < size; i++) b[i] = 0xEE;
  return b;
}

void write_file(const std::string &path, const Bytes &b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  ASSERT_TRUE(out.good()) << path;
}

Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t mode_of(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Collects what the code logs, level and text, while it lives.
class LogCapture {
 public:
  struct Line {
    GLogLevelFlags level;
    std::string text;
  };
  LogCapture() { old_ = g_log_set_default_handler(keep, this); }
  ~LogCapture() { g_log_set_default_handler(old_, nullptr); }
  std::vector<Line> lines;

 private:
  static void keep(const gchar *, GLogLevelFlags level, const gchar *message, gpointer self) {
    auto *me = static_cast<LogCapture *>(self);
    me->lines.push_back({GLogLevelFlags(level & G_LOG_LEVEL_MASK), message});
  }
  GLogFunc old_;
};

void forget_settings() {
  memset(&options_file, 0, sizeof options_file);
}

// Every test starts with an empty home holding an empty ~/.ziruza.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(home.empty());
    chmod(home.c_str(), 0700);
    remove_tree(dot_dir());
    ASSERT_EQ(mkdir(dot_dir().c_str(), 0700), 0);
    forget_settings();
  }
};

using Settings = FilesTest;
using HomeDir = FilesTest;

struct ReadCase {
  size_t size;
  bool integers_read;  // the five leading integers
  bool text_read;      // ip and the alignment byte
  int32_t time_used;
  int32_t first_time;
};

TEST_F(Settings, ReadsWhatTheFileHoldsAndMarksAShortFile) {
  const ReadCase cases[] = {
      {0, false, false, 0, 1},
      {20, true, false, 0, 1},
      // The last byte of time_used is missing; its low byte was read.
      {283, true, true, 1, 1},
      {284, true, true, 1, 0},
      {300, true, true, 1, 0},
  };
  const Bytes full = sample_record(300);
  for (const ReadCase &c : cases) {
    SCOPED_TRACE("a file of " + std::to_string(c.size) + " bytes");
    write_file(config_file(), Bytes(full.begin(), full.begin() + static_cast<long>(c.size)));
    forget_settings();
    LogCapture log;
    readConfig();
    EXPECT_TRUE(log.lines.empty()) << log.lines[0].text;
    EXPECT_EQ(options_file.first_time, c.first_time);
    EXPECT_EQ(options_file.time_used, c.time_used);
    EXPECT_EQ(options_file.ignore_config, 0);
    EXPECT_EQ(options_file.useconfig, c.integers_read ? -2 : 0);
    EXPECT_EQ(options_file.useWexdlocal, c.integers_read ? 0x01020304 : 0);
    EXPECT_EQ(options_file.checkandStartDoru, c.integers_read ? 1 : 0);
    EXPECT_EQ(options_file.specifyip, c.integers_read ? 9 : 0);
    if (c.text_read) {
      EXPECT_EQ(0, memcmp(options_file.ip, &full[20], sizeof options_file.ip));
      EXPECT_EQ(options_file.alignment, 0xA5);
    } else {
      EXPECT_EQ(options_file.ip[0], '\0');
      EXPECT_EQ(options_file.alignment, 0);
    }
  }
}

// Each of these leaves readConfig nothing it could save back.
TEST_F(Settings, NoFileToUpdateCountsAsFirstRun) {
  struct Case {
    const char *what;
    void (*make)();
  };
  const Case cases[] = {
      {"no file", [] {}},
      {"a directory in the file's place", [] { ASSERT_EQ(mkdir(config_file().c_str(), 0700), 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(config_file());
    c.make();
    options_file.ignore_config = options_file.useconfig = options_file.specifyip = -1;
    options_file.time_used = -1;
    LogCapture log;
    readConfig();
    EXPECT_EQ(options_file.first_time, 1);
    EXPECT_EQ(options_file.ignore_config, 0);
    EXPECT_EQ(options_file.useconfig, 0);
    EXPECT_EQ(options_file.specifyip, 0);
    EXPECT_EQ(options_file.time_used, 0);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, G_LOG_LEVEL_WARNING);
    EXPECT_EQ(log.lines[0].text,
              "config file not found (" + config_file() + ").. this will be treated as first time");
  }
}

// For a child process of root: nobody, for whom file modes count.
bool dropped_to_nobody() { return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0; }

// Runs `check` in a child process as an unprivileged user, for whom file
// modes count; as root the child drops to nobody, after handing it the
// settings directory and file as a user owns their own.  The child's exit
// status is the check's: 0 when it held, otherwise what it wrote on
// standard error tells why.
void as_an_unprivileged_user(const std::function<int()> &check) {
  ASSERT_EQ(chmod(home.c_str(), 0755), 0);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (chown(dot_dir().c_str(), 65534, 65534) != 0 ||
                               lchown(config_file().c_str(), 65534, 65534) != 0 || !dropped_to_nobody()))
          _exit(3);
        _exit(check());
      },
      ::testing::ExitedWithCode(0), "");
}

size_t lines_with(const LogCapture &log, const std::string &part) {
  size_t n = 0;
  for (const auto &line : log.lines) n += line.text.find(part) != std::string::npos;
  return n;
}

// A file the user may not both read and write is the user's to keep: the
// rename of the save would replace it in a directory the user may write,
// so the save leaves it as it is and says so once.  A first word that asks
// for the file to be left alone is honoured whatever the mode.
TEST_F(Settings, AFileTheUserMayNotReadAndWriteIsKept) {
  struct Case {
    const char *what;
    int32_t first_word;
    mode_t mode;
    bool readable;
  };
  const Case cases[] = {
      {"read-only", 0, 0400, true},
      {"read-only, left alone", 1, 0400, true},
      {"write-only", 0, 0200, false},
      {"no access", 1, 0000, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(config_file());
    Bytes disk = sample_record();
    put32(disk, 0, c.first_word);
    write_file(config_file(), disk);
    ASSERT_EQ(chmod(config_file().c_str(), c.mode), 0);
    struct stat before {};
    ASSERT_EQ(stat(config_file().c_str(), &before), 0);

    as_an_unprivileged_user([&c] {
      std::string faults;
      LogCapture log;
      readConfig();
      // An unreadable file is a first run.
      if (options_file.first_time != (c.readable ? 0 : 1) || options_file.useconfig != (c.readable ? -2 : 0))
        faults += "the file was not read as it could be\n";
      if (writeConfig() != 0) faults += "the save reported a failure\n";
      const size_t notes = options_file.ignore_config == 0 ? 1 : 0;
      if (lines_with(log, "it is left as it is") != notes) faults += "not said exactly once that the file is kept\n";
      fputs(faults.c_str(), stderr);
      return faults.empty() ? 0 : 1;
    });

    struct stat after {};
    ASSERT_EQ(stat(config_file().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(read_file(config_file()), disk);
    EXPECT_EQ(names_in(dot_dir()), std::vector<std::string>{"ziruza.config"}) << "a temporary file was left behind";
  }
}

TEST_F(Settings, WrittenBackByteForByteWithFirstTimeCleared) {
  Bytes disk = sample_record();
  write_file(config_file(), disk);
  readConfig();
  options_file.first_time = 1;
  ASSERT_EQ(writeConfig(), 0);
  EXPECT_EQ(options_file.first_time, 0);
  Bytes expected = disk;
  put32(expected, 276, 0);
  EXPECT_EQ(read_file(config_file()), expected);
}

TEST_F(Settings, FirstRunCreatesTheFile) {
  readConfig();
  ASSERT_EQ(options_file.first_time, 1);
  ASSERT_EQ(writeConfig(), 0);
  EXPECT_EQ(read_file(config_file()), Bytes(284, 0));
}

// The mode is the file's own, whatever the umask and the old file's mode.
TEST_F(Settings, WrittenFileIsTheUsersAlone) {
  const mode_t before[] = {0, 0644, 0666};
  mode_t old_umask = umask(0);
  for (mode_t m : before) {
    SCOPED_TRACE("old file mode " + std::to_string(m));
    remove_tree(config_file());
    if (m) {
      write_file(config_file(), sample_record());
      chmod(config_file().c_str(), m);
    }
    EXPECT_EQ(writeConfig(), 0);
    EXPECT_EQ(mode_of(config_file()) & 07777, 0600u);
  }
  umask(old_umask);
}

TEST_F(Settings, IgnoreConfigLeavesTheFileUntouched) {
  Bytes disk = sample_record(300);
  put32(disk, 0, 1);
  put32(disk, 276, 5);
  write_file(config_file(), disk);
  struct stat before {};
  stat(config_file().c_str(), &before);
  readConfig();
  ASSERT_EQ(options_file.ignore_config, 1);
  options_file.time_used = 0;
  EXPECT_EQ(writeConfig(), 0);
  EXPECT_EQ(options_file.first_time, 0);
  EXPECT_EQ(read_file(config_file()), disk);
  struct stat after {};
  stat(config_file().c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(Settings, DirectoryInTheFilesPlaceIsLeftAlone) {
  ASSERT_EQ(mkdir(config_file().c_str(), 0700), 0);
  write_file(config_file() + "/kept", Bytes{1, 2, 3});
  LogCapture log;
  EXPECT_EQ(writeConfig(), -1);
  EXPECT_TRUE(S_ISDIR(mode_of(config_file())));
  EXPECT_EQ(read_file(config_file() + "/kept"), (Bytes{1, 2, 3}));
  EXPECT_EQ(names_in(dot_dir()), std::vector<std::string>{"ziruza.config"}) << "a temporary file was left behind";
}

// A write that fails half-way (here: the file size limit) must not cost
// the user the settings already on disk.
TEST_F(Settings, FailedWriteLeavesTheOldFileWhole) {
  Bytes disk = sample_record();
  write_file(config_file(), disk);
  readConfig();
  options_file.time_used = 0;

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 100;
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int result;
  {
    LogCapture log;
    result = writeConfig();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(result, -1);
  EXPECT_EQ(read_file(config_file()), disk);
  EXPECT_EQ(names_in(dot_dir()), std::vector<std::string>{"ziruza.config"}) << "a temporary file was left behind";
}

TEST_F(HomeDir, CreatesWhatIsMissingAndNothingElse) {
  struct Case {
    const char *what;
    std::vector<std::string> present;  // below the home, made before the call
    bool avatar_cache_is_file;
    std::vector<std::string> created;
  };
  const Case cases[] = {
      {"a first run", {}, false, {".ziruza", ".ziruza/avatarCache", ".ziruza/arenaCache"}},
      {"one cache missing", {".ziruza", ".ziruza/avatarCache"}, false, {".ziruza/arenaCache"}},
      {"all there", {".ziruza", ".ziruza/avatarCache", ".ziruza/arenaCache"}, false, {}},
      {"a file where a cache belongs", {".ziruza"}, true, {".ziruza/arenaCache"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(dot_dir());
    for (const std::string &p : c.present) ASSERT_EQ(mkdir((home + "/" + p).c_str(), 0755), 0);
    if (c.avatar_cache_is_file) write_file(dot_dir() + "/avatarCache", Bytes{7});

    LogCapture log;
    checkAndCreateHomeDir();

    ASSERT_EQ(log.lines.size(), c.created.size());
    for (size_t i = 0; i < c.created.size(); i++) {
      std::string path = home + "/" + c.created[i];
      EXPECT_EQ(log.lines[i].level, G_LOG_LEVEL_MESSAGE);
      EXPECT_EQ(log.lines[i].text, "checkAndCreateHomeDir: directory '" + path + "' does NOT exist, creating...");
      EXPECT_TRUE(S_ISDIR(mode_of(path))) << path;
      EXPECT_EQ(mode_of(path) & 07777, 0700u) << path;
    }
    for (const std::string &p : c.present) EXPECT_EQ(mode_of(home + "/" + p) & 07777, 0755u) << p;
    if (c.avatar_cache_is_file) {
      EXPECT_EQ(read_file(dot_dir() + "/avatarCache"), Bytes{7});
    }
  }
}

// Puts a plain file where a directory is expected for the life of the
// object, then puts the directory back.
class FileInPlaceOf {
 public:
  explicit FileInPlaceOf(std::string path) : path_(std::move(path)), away_(path_ + ".away") {
    EXPECT_EQ(rename(path_.c_str(), away_.c_str()), 0);
    write_file(path_, Bytes{0});
  }
  ~FileInPlaceOf() {
    unlink(path_.c_str());
    rename(away_.c_str(), path_.c_str());
  }

 private:
  std::string path_, away_;
};

TEST_F(HomeDir, ExitsWith255WhenADirectoryCannotBeMade) {
  remove_tree(dot_dir());
  {
    SCOPED_TRACE("the home is not a directory");
    FileInPlaceOf no_home(home);
    EXPECT_EXIT(checkAndCreateHomeDir(), ::testing::ExitedWithCode(255),
                "you don't have enough permissions to write to " + home + "/\\.ziruza\\. Exiting\\.\\.\\.");
  }
  {
    SCOPED_TRACE("~/.ziruza is a file");
    write_file(dot_dir(), Bytes{0});
    EXPECT_EXIT(checkAndCreateHomeDir(), ::testing::ExitedWithCode(255),
                "you don't have enough permissions to write to " + home + "/\\.ziruza/avatarCache\\.");
    unlink(dot_dir().c_str());
  }
  {
    // Root may write anywhere, so as root this runs as nobody.
    SCOPED_TRACE("a home the user may not write");
    chmod(home.c_str(), 0555);
    EXPECT_EXIT(
        {
          if (geteuid() == 0 && !dropped_to_nobody()) _exit(3);
          checkAndCreateHomeDir();
        },
        ::testing::ExitedWithCode(255),
        "you don't have enough permissions to write to " + home + "/\\.ziruza\\. Exiting\\.\\.\\.");
    chmod(home.c_str(), 0700);
    EXPECT_FALSE(g_file_test(dot_dir().c_str(), G_FILE_TEST_EXISTS));
  }
}

// PleaseExit runs once per process, so each of these tests needs a process
// of its own (ctest runs every test alone); run together, the later ones
// are skipped.
bool exit_used = false;

class Exit : public GtkTest {
 protected:
  void SetUp() override {
    if (exit_used) GTEST_SKIP() << "PleaseExit already ran in this process";
    exit_used = true;
    ASSERT_FALSE(home.empty());
    remove_tree(dot_dir());
    ASSERT_EQ(mkdir(dot_dir().c_str(), 0700), 0);
    forget_settings();
    GtkTest::SetUp();
  }
};

// From the receive thread, which holds no GDK lock: PleaseExit takes it
// itself for the error box, which comes up over the main window, the loop
// ends once the box is answered, and a second call does nothing at all.
TEST_F(Exit, FromTheReceiveThreadShowsTheWriteErrorThenQuits) {
  ASSERT_EQ(mkdir(config_file().c_str(), 0700), 0);
  GtkWidget *main_win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_set_data(G_OBJECT(main_win), "main_window", main_win);
  gtk_widget_show(main_win);
  DialogAnswerer answered(Reply::kOk);
  std::string title;
  GtkWindow *parent = nullptr;
  answered.inspect([&](GtkWidget *box) {
    const gchar *t = gtk_window_get_title(GTK_WINDOW(box));
    title = t ? t : "";
    parent = gtk_window_get_transient_for(GTK_WINDOW(box));
  });
  answered.start();
  LogCapture log;
  std::thread receive([] { PleaseExit(); });
  gtk_main();
  receive.join();
  answered.stop();

  ASSERT_EQ(answered.seen().size(), 1u);
  const DialogSeen &seen = answered.seen()[0];
  EXPECT_TRUE(seen.message_box);
  EXPECT_TRUE(seen.modal);
  EXPECT_EQ(seen.type, GTK_MESSAGE_ERROR);
  EXPECT_EQ(seen.text,
            "The application was unable to write to the config file! Maybe permissions??.. check ~/.ziruza "
            "directory");
  EXPECT_EQ(title, "zIruZA");
  EXPECT_EQ(parent, GTK_WINDOW(main_win));
  gtk_widget_destroy(main_win);
  EXPECT_TRUE(S_ISDIR(mode_of(config_file())));

  // Now the file could be written: a second call must not try.
  rmdir(config_file().c_str());
  PleaseExit();
  EXPECT_FALSE(g_file_test(config_file().c_str(), G_FILE_TEST_EXISTS));
  for (const auto &line : log.lines) EXPECT_NE(line.level, G_LOG_LEVEL_CRITICAL) << line.text;
}

// Ended by a signal, nobody is there to answer: a save that fails is
// reported on standard error and no box comes up.
TEST_F(Exit, OnASignalAFailedSaveIsReportedWithoutABox) {
  ASSERT_EQ(mkdir(config_file().c_str(), 0700), 0);
  EndOnSignals();
  // Answers a box that should not be there, so that its wait cannot hang
  // the test.
  DialogAnswerer answered(Reply::kOk);
  answered.start();
  LogCapture log;
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  gtk_main();
  answered.stop();

  EXPECT_EQ(answered.texts(), std::vector<std::string>{}) << "a box asked";
  EXPECT_EQ(lines_with(log, "could not save the settings"), 1u);
  EXPECT_TRUE(S_ISDIR(mode_of(config_file())));
}

void keep_response(GtkDialog *, gint response, gpointer kept) { *static_cast<gint *>(kept) = response; }

// A signal while an end is waiting for the write-error box to be answered
// closes the box as its close button would, and the end goes on.
TEST_F(Exit, ASignalClosesTheWriteErrorBox) {
  ASSERT_EQ(mkdir(config_file().c_str(), 0700), 0);
  EndOnSignals();
  gint response = GTK_RESPONSE_NONE;
  // Once the box is up this process gets SIGTERM, as at the end of a
  // session.  The box is answered only if the signal did not close it
  // long before: a hang here would say nothing of the cause.
  DialogAnswerer answered(Reply::kOk);
  answered.when_up([&response](GtkWidget *box) {
    g_signal_connect(box, "response", G_CALLBACK(keep_response), &response);
    kill(getpid(), SIGTERM);
  });
  answered.answer_after(std::chrono::seconds(30));
  answered.start();
  std::thread receive([] { PleaseExit(); });
  gtk_main();
  receive.join();
  answered.stop();

  ASSERT_EQ(answered.seen().size(), 1u) << "no box came up";
  EXPECT_EQ(answered.seen()[0].answers, 0) << "the box still waited for an answer after the signal";
  EXPECT_EQ(response, GTK_RESPONSE_DELETE_EVENT);
}

struct Asked {
  GtkWidget *dialog = nullptr;
  gint response = GTK_RESPONSE_NONE;
};

// A dialog run as the save dialog is; the file chooser itself leaks inside
// GTK when it is closed, which the whole program's test shows instead.
gboolean run_save_dialog(gpointer asked) {
  auto *a = static_cast<Asked *>(asked);
  a->dialog = gtk_dialog_new_with_buttons("Save the chat", nullptr, GTK_DIALOG_MODAL, GTK_STOCK_CANCEL,
                                          GTK_RESPONSE_CANCEL, GTK_STOCK_SAVE, GTK_RESPONSE_ACCEPT, nullptr);
  a->response = gtk_dialog_run(GTK_DIALOG(a->dialog));
  gtk_widget_destroy(a->dialog);
  return G_SOURCE_REMOVE;
}

// SIGTERM while the user has a dialog open, and a message box over it:
// each is closed as its close button would, and the main loop ends,
// which it cannot while a dialog's own loop still runs inside it.
TEST_F(Exit, ASignalClosesEveryOpenDialogAndEnds) {
  EndOnSignals();
  Asked chooser, box;
  DialogAnswerer answered(Reply::kOk);
  answered.when_up([&](GtkWidget *dialog) {
    if (dialog == chooser.dialog) {
      box.dialog = gtk_message_dialog_new(GTK_WINDOW(dialog), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                          "%s", "The chat could not be saved.");
      box.response = gtk_dialog_run(GTK_DIALOG(box.dialog));
      gtk_widget_destroy(box.dialog);
    } else {
      kill(getpid(), SIGTERM);
    }
  });
  answered.answer_after(std::chrono::seconds(30));
  answered.start();
  gdk_threads_add_idle(run_save_dialog, &chooser);
  gtk_main();
  answered.stop();

  ASSERT_EQ(answered.seen().size(), 2u);
  for (const DialogSeen &seen : answered.seen()) EXPECT_EQ(seen.answers, 0) << "a dialog waited for its answer";
  EXPECT_EQ(chooser.response, GTK_RESPONSE_DELETE_EVENT);
  EXPECT_EQ(box.response, GTK_RESPONSE_DELETE_EVENT);
}

std::atomic<bool> event_waiting{false};
std::atomic<bool> event_done{false};

// An event handler that does GTK work, as the front end's does.
void locking_handler(WEXEVENT, void *, int) {
  event_waiting = true;
  gdk_threads_enter();
  gdk_threads_leave();
  event_done = true;
}

// The local port of the engine link's socket: the only UDP socket here.
int link_port() {
  for (int fd = 3; fd < 1024; fd++) {
    int type = 0;
    socklen_t len = sizeof type;
    sockaddr_in a{};
    socklen_t alen = sizeof a;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &alen) == 0 && a.sin_family == AF_INET && a.sin_port)
      return ntohs(a.sin_port);
  }
  return 0;
}

// Starts the engine link with `handler` and has a stand-in engine on the
// loopback answer the link's probe, so that the receive thread calls it.
void raise_engine_here(callback_t handler) {
  Init(handler);
  // One probe to the loopback engine port binds the link's socket.
  ASSERT_EQ(Connect("127.0.0.1"), 0);
  int port = link_port();
  ASSERT_NE(port, 0);
  // The link takes an engine only from the engine port; an address of the
  // loopback of its own keeps clear of an engine running outside the test.
  int engine = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(engine, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(34522);
  inet_pton(AF_INET, "127.0.0.77", &from.sin_addr);
  ASSERT_EQ(bind(engine, reinterpret_cast<sockaddr *>(&from), sizeof from), 0) << strerror(errno);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const char here[] = "WEX_CLIENT_ENGINE_HERE;";
  ASSERT_GT(sendto(engine, here, sizeof here - 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
  close(engine);
}

gboolean exit_from_handler(gpointer) {
  PleaseExit();
  return G_SOURCE_REMOVE;
}

// From a widget handler, holding the GDK lock, while the receive thread is
// inside the event callback waiting for that lock: End() joins that
// thread, so PleaseExit must let the lock go meanwhile (a deadlock here
// ends in the test's timeout).
TEST_F(Exit, FromTheMainThreadLetsAWaitingEventFinish) {
  ASSERT_NO_FATAL_FAILURE(raise_engine_here(locking_handler));
  // This thread holds the GDK lock, so the handler stops inside it.
  while (!event_waiting) std::this_thread::yield();

  gdk_threads_add_idle(exit_from_handler, nullptr);
  gtk_main();
  EXPECT_TRUE(event_done);
  EXPECT_EQ(read_file(config_file()), Bytes(284, 0));
}

// An event handler that asks the user, as the takeover notice does.
void asking_handler(WEXEVENT, void *, int) {
  gdk_threads_enter();
  GtkWidget *box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                          "Another UI has taken over...");
  RunEventDialog(box);
  gtk_widget_destroy(box);
  gdk_threads_leave();
  event_done = true;
}

// The quit button pressed while the receive thread's box is up: End()
// waits for that thread, whose box only the main thread's events can
// answer.
TEST_F(Exit, FromTheMainThreadWhileAnEventAsksTheUser) {
  ASSERT_NO_FATAL_FAILURE(raise_engine_here(asking_handler));
  DialogAnswerer asked(Reply::kOk);
  asked.when_up([](GtkWidget *) { PleaseExit(); });
  asked.start();
  gtk_main();
  asked.stop();
  EXPECT_TRUE(event_done);
  EXPECT_EQ(asked.texts(), std::vector<std::string>{"Another UI has taken over..."});
  EXPECT_EQ(read_file(config_file()), Bytes(284, 0));
}

}  // namespace
