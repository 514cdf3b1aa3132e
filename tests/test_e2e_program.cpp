// The real ziruza program against a real doru-sim, both in the test's own
// network namespace and under its own X server: the user's side is typed
// and clicked with xdotool, the engine's side is read from doru-sim's log.
// The world is the quiet one, so every datagram follows from what the test
// did.  Every wait is bounded; a window or datagram that never comes is a
// failure, not a hang.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char **environ;

namespace {

using namespace std::chrono_literals;

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

// Polls `done` until it holds or the guard time (a hang, not a speed) runs out.
bool eventually(const std::function<bool()> &done, std::chrono::milliseconds guard = 20s) {
  for (auto end = std::chrono::steady_clock::now() + guard; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms))
    if (done()) return true;
  return done();
}

// The first visible window titled `title` (a regular expression), or ""
// when none appears within the guard time.
std::string titled(const std::string &title) {
  std::string ids = run("timeout 20 xdotool search --sync --onlyvisible --name '" + title + "' 2>/dev/null");
  return ids.substr(0, ids.find('\n'));
}

// The program's warnings are message dialogs without a title: the only
// visible windows of the program with an empty name.
std::string warning_box() {
  std::string found;
  eventually([&] {
    std::string ids = run("xdotool search --onlyvisible --class Ziruza 2>/dev/null") + "\n";
    for (size_t at = 0, nl; (nl = ids.find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string id = ids.substr(at, nl - at);
      if (!id.empty() && run("xdotool getwindowname " + id + " 2>/dev/null").empty()) {
        found = id;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool visible(const std::string &title) {
  return !run("xdotool search --onlyvisible --name '" + title + "' 2>/dev/null").empty();
}

void screenshot(const std::string &window, const std::string &name) {
  std::string dir = ZIRUZA_ARTIFACTS;
  mkdir(dir.c_str(), 0755);
  std::string cmd = "/usr/bin/import -window " + window + " '" + dir + "/" + name + "' 2>/dev/null";
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
}

// Keys go to whatever has the focus inside `window`.
void type(const std::string &window, const std::string &text) {
  ASSERT_EQ(system(("xdotool windowfocus --sync " + window + " type --delay 20 '" + text + "'").c_str()), 0);
}
void key(const std::string &window, const std::string &name) {
  ASSERT_EQ(system(("xdotool windowfocus --sync " + window + " key " + name).c_str()), 0);
}
// No --sync on the move: it waits for a motion that never comes when the
// pointer is already there.  The server handles the warp before the click.
void click(const std::string &window, int x, int y) {
  ASSERT_EQ(system(("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                    std::to_string(y) + " click 1")
                       .c_str()),
            0);
}

// One doru-sim in the quiet world; closing its standard input ends it.
class Sim {
 public:
  explicit Sim(const std::string &dir) : log_(dir + "/sim.log") {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    std::vector<std::string> args = {DORU_SIM,     "--quiet-world", "--seed", "1",  "--control",
                                     "--scenario", QUIET_SCENARIO,  "--log",  log_};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, DORU_SIM, &actions, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << DORU_SIM;
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    control_ = in[1];
  }

  ~Sim() {
    if (control_ >= 0) close(control_);
    if (pid_ <= 0) return;
    int status = 0;
    if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      ADD_FAILURE() << "doru-sim did not end when its standard input closed";
    } else {
      // A sanitizer's report ends it with a failure status.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "doru-sim ended with status " << status;
    }
  }

  void control(const std::string &line) {
    std::string l = line + "\n";
    ASSERT_EQ(write(control_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }

  // The datagrams doru-sim received ('<') or sent ('>'), in order.
  std::vector<std::string> log(char direction) const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] == direction) out.push_back(line.substr(1));
    return out;
  }
  std::vector<std::string> received() const { return log('<'); }

  size_t count(char direction, const std::string &datagram) const {
    std::vector<std::string> all = log(direction);
    return std::count(all.begin(), all.end(), datagram);
  }
  // Waits until `datagram` went by `times` times in `direction`.
  bool saw(char direction, const std::string &datagram, size_t times = 1) const {
    return eventually([&] { return count(direction, datagram) >= times; });
  }
  bool got(const std::string &datagram, size_t times = 1) const { return saw('<', datagram, times); }
  bool sent(const std::string &datagram, size_t times = 1) const { return saw('>', datagram, times); }

  std::string text() const { return slurp(log_); }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int control_ = -1;
};

// The program with a fresh home, run from the source tree so that
// ./pixmaps holds its pictures, its output kept in files.
class Program {
 public:
  explicit Program(const std::string &home) : err_(home + ".stderr") {
    std::string out = home + ".stdout";
    pid_ = fork();
    if (pid_ == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      setenv("HOME", home.c_str(), 1);
      // The window titles looked for are the untranslated ones.
      setenv("LC_ALL", "C", 1);
      unsetenv("LANGUAGE");
      if (chdir(ZIRUZA_SOURCE_DIR) != 0) _exit(126);
      execl(ZIRUZA_BIN, "ziruza", static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~Program() {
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
  // guard time.
  int wait() {
    eventually([&] { return poll(); });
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

  std::string err_;
  pid_t pid_ = -1;
  int status_ = -1;
};

const char kMain[] = "zIruZA \\(Preview Release!\\)";
const char kLogin[] = "zIruZA Login";

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under tests/netns-xvfb-run";
    char dir[] = "/tmp/ziruza-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    home_ = dir_ + "/home";
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    sim_ = std::make_unique<Sim>(dir_);
    program_ = std::make_unique<Program>(home_);
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "doru-sim log:\n" << sim_->text() << "ziruza stderr:\n" << program_->stderr_text();
    }
    program_.reset();
    sim_.reset();
    system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Fills in the login dialog as a user does: the name field has the
  // focus, Tab goes on to the password, Return in the password says OK.
  void answer_login(const std::string &window, const std::string &user, const std::string &password) {
    ASSERT_NO_FATAL_FAILURE(type(window, user));
    ASSERT_NO_FATAL_FAILURE(key(window, "Tab"));
    ASSERT_NO_FATAL_FAILURE(type(window, password));
    ASSERT_NO_FATAL_FAILURE(key(window, "Return"));
  }

  // From the start to the main window, as alice, right the first time.
  void log_in() {
    std::string login = titled(kLogin);
    ASSERT_FALSE(login.empty()) << "no login dialog";
    ASSERT_NO_FATAL_FAILURE(answer_login(login, "alice", "secret"));
    main_ = titled(kMain);
    ASSERT_FALSE(main_.empty()) << "no main window after the login";
    // Joining General Chat is the last step of the login.
    ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;"));
  }

  // A line typed into the chat entry under the chat pane and sent with
  // Return.
  void say(const std::string &line) {
    // A click on a tab leaves the focus there: the entry is taken first.
    ASSERT_NO_FATAL_FAILURE(click(main_, 450, 464));
    ASSERT_NO_FATAL_FAILURE(type(main_, line));
    ASSERT_NO_FATAL_FAILURE(key(main_, "Return"));
  }

  // An orderly end writes the settings and ends with status 0 (a
  // sanitizer's report would change the status).
  void expect_clean_end() {
    ASSERT_EQ(program_->wait(), 0);
    EXPECT_EQ(slurp(home_ + "/.ziruza/ziruza.config").size(), 284u);
  }

  std::string dir_, home_, main_;
  std::unique_ptr<Sim> sim_;
  std::unique_ptr<Program> program_;
};

using E2ELogin = EndToEnd;
using E2EArena = EndToEnd;
using E2ETakeover = EndToEnd;

TEST_F(E2ELogin, WrongPasswordIsRefusedAndAskedAgainThenTheRightOneOpensTheMainWindow) {
  std::string login = titled(kLogin);
  ASSERT_FALSE(login.empty()) << "no login dialog after discovery and attach";
  EXPECT_FALSE(visible(kMain)) << "the main window came before the login";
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
  EXPECT_FALSE(visible(kLogin)) << "the refused dialog stayed, or the new one came before the warning was answered";
  EXPECT_FALSE(visible(kMain));
  ASSERT_NO_FATAL_FAILURE(key(box, "Return"));

  std::string again = titled(kLogin);
  ASSERT_FALSE(again.empty()) << "no new login dialog after the refusal";
  EXPECT_NE(again, login);
  EXPECT_FALSE(visible(kMain));
  ASSERT_NO_FATAL_FAILURE(answer_login(again, "alice", "secret"));
  std::string main_window = titled(kMain);
  ASSERT_FALSE(main_window.empty()) << "no main window after the right password";
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_LOGGED_IN;"));
  EXPECT_FALSE(visible(kLogin));

  std::vector<std::string> logins;
  for (const std::string &d : sim_->received())
    if (d.rfind("WEX_CLIENT_LOGIN;", 0) == 0) logins.push_back(d);
  EXPECT_EQ(logins, (std::vector<std::string>{"WEX_CLIENT_LOGIN;alice;wrong;", "WEX_CLIENT_LOGIN;alice;secret;"}));
  // Logged in, the program declares a text-chat interface.
  EXPECT_TRUE(sim_->got("WEX_CLIENT_CAPS;03;"));

  program_->signal(SIGTERM);
  expect_clean_end();
}

TEST_F(E2EArena, ListsEntersAndChatsInAnArenaThenGoesBackToTheMessenger) {
  ASSERT_NO_FATAL_FAILURE(log_in());

  // The Arena tab, next to Messenger: the first visit goes into the root
  // arena and asks for its listing.
  ASSERT_NO_FATAL_FAILURE(click(main_, 113, 54));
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
  // The echo is drawn on the receive thread; a round trip through the X
  // server lets the program finish drawing it before the picture.
  std::this_thread::sleep_for(300ms);
  run("xdotool windowfocus --sync " + main_);
  screenshot(main_, "main_arena.png");

  // The Messenger tab leaves the arenas.
  ASSERT_NO_FATAL_FAILURE(click(main_, 45, 54));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_VECTOR;;;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;", 2));
  std::this_thread::sleep_for(300ms);
  run("xdotool windowfocus --sync " + main_);
  screenshot(main_, "main_messenger.png");

  program_->signal(SIGTERM);
  expect_clean_end();
}

TEST_F(E2ETakeover, AnotherUiTakingTheEngineIsToldThenTheProgramEndsAndSaves) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  struct stat st {};
  EXPECT_NE(stat((home_ + "/.ziruza/ziruza.config").c_str(), &st), 0) << "the settings are written at the end";

  sim_->control("takeover");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_DETACH;"));
  std::string box = warning_box();
  ASSERT_FALSE(box.empty()) << "no notice of the takeover";
  screenshot(box, "e2e_taken_over.png");
  EXPECT_TRUE(program_->running()) << "the program ended before the notice was answered";
  ASSERT_NO_FATAL_FAILURE(key(box, "Return"));

  expect_clean_end();
  ASSERT_EQ(stat((home_ + "/.ziruza/ziruza.config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
