// SPDX-License-Identifier: GPL-2.0-or-later
#include "processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

// Starts the processes that the tests run whole, feeds and signals them, reads what they write and
// reaps them. The two long-lived classes leave their output in files that are read afresh on each
// query, so a test can poll them through eventually(). run_bounded() instead reads pipes itself
// until both close or its deadline passes. The default limits go through scaled(), so one factor
// stretches them together. The destructors kill a child that is still running, which keeps a test
// that returns early from leaving one behind.
extern char **environ;

namespace testing_support {

using namespace std::chrono_literals;

// The lambda runs once, at the first call, so later changes to the environment have no effect.
// Text that strtod cannot read gives 0 and, like any value below 1, falls back to the build's
// figure: "3" is taken, "0.5" is not.
double slowdown() {
  static const double factor = [] {
    const char *set = getenv("ZIRUZA_TEST_SLOWDOWN");
    double f = set ? strtod(set, nullptr) : 0;
    return f >= 1 ? f : ZIRUZA_TEST_SLOWDOWN;
  }();
  return factor;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds plain) {
  // The product is cut to whole milliseconds: 20 s at a factor of 2.5 gives 50000 ms.
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(plain.count()) * slowdown()));
}

std::chrono::milliseconds guard_time() { return scaled(20s); }

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const std::string &path, const std::string &text, mode_t mode) {
  FILE *f = fopen(path.c_str(), "w");
  // A failed ASSERT returns from this function only; a caller that must not go on has to check for
  // the failure itself.
  ASSERT_NE(f, nullptr) << path;
  fputs(text.c_str(), f);
  fclose(f);
  // fopen's mode is cut by the umask and does not touch a file that was already there, so the
  // exact mode is set afterwards.
  chmod(path.c_str(), mode);
}

size_t occurrences(const std::string &text, const std::string &part) {
  size_t n = 0;
  // The search resumes behind each match, so "aa" is found twice in "aaaa". `part` must not be
  // empty, as the search would then never move on.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

namespace {

constexpr char kTempPrefix[] = "ziruza-e2e-";

// Folders named kTempPrefix + the id of their test process + "-...".
void remove_left_behind() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/tmp", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(kTempPrefix, 0) != 0) continue;
    // sizeof counts the closing NUL, hence the - 1. strtol stops at the dash after the id:
    // "ziruza-e2e-4711-Ab3dEf" gives 4711. A name without digits there gives 0 and is left alone.
    long owner = strtol(name.c_str() + sizeof kTempPrefix - 1, nullptr, 10);
    std::error_code ignored;
    // Signal 0 only asks whether the process exists. EPERM would mean that it does, under another
    // user, so ESRCH alone allows the removal.
    if (owner > 0 && kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH)
      std::filesystem::remove_all(it->path(), ignored);
  }
}

}  // namespace

TempFolder::TempFolder() {
  remove_left_behind();
  std::string pattern = "/tmp/" + std::string(kTempPrefix) + std::to_string(getpid()) + "-XXXXXX";
  // mkdtemp writes the final name over the X's in place. When it fails path_ stays empty, and the
  // destructor then removes nothing.
  if (mkdtemp(pattern.data()))
    path_ = pattern;
  else
    ADD_FAILURE() << "cannot make " << pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  if (!path_.empty() && std::filesystem::remove_all(path_, ec) == static_cast<std::uintmax_t>(-1))
    ADD_FAILURE() << "could not remove " << path_ << ": " << ec.message();
}

void keep_for_report(const std::vector<std::string> &files) {
  // This is null outside a running test, so the function may be called only from a test or its
  // fixture.
  const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::path(ZIRUZA_ARTIFACTS) / "failed" /
                              (std::string(test->test_suite_name()) + "." + test->name());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);  // a report of an earlier run
  std::filesystem::create_directories(dir, ec);
  // Only the last part of each path is kept: of two files with the same name in different folders,
  // the later one stays.
  for (const std::string &f : files)
    if (std::filesystem::exists(f, ec))
      std::filesystem::copy_file(f, dir / std::filesystem::path(f).filename(),
                                 std::filesystem::copy_options::overwrite_existing, ec);
}

std::vector<std::string> starting_with(const std::vector<std::string> &datagrams, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &d : datagrams)
    if (d.rfind(prefix, 0) == 0) out.push_back(d);
  return out;
}

namespace {

// Reads what a child writes on `out` and `err` until both close or the
// deadline passes; false at the deadline.
bool drain(int out, int err, Ran &ran, std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string *into[2] = {&ran.out, &ran.err};
  int open_pipes = 2;
  // The time left is worked out anew on each pass, so output that keeps trickling in cannot push
  // the deadline back.
  while (open_pipes > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A pipe closed with nothing left in it may report POLLHUP without POLLIN; it still has to
      // be read to see its end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else {
        // poll() skips negative descriptors, so the slot can stay in the array. The descriptor
        // itself is closed by run_bounded().
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  return true;
}

}  // namespace

Ran run_bounded(const std::vector<std::string> &argv, std::chrono::milliseconds limit) {
  Ran ran;
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes as 1
  // and 2 do not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0) return ran;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return ran;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // A group of its own, so that the kill at the limit takes whatever the
  // command started as well.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child, which is what kill(-pid) below relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> args = argv;
  std::vector<char *> cargs;
  for (std::string &a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  pid_t pid = -1;
  bool started = !args.empty() && posix_spawnp(&pid, cargs[0], &actions, &attr, cargs.data(), environ) == 0;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The write ends must be closed here before reading, or the pipes would never come to their end.
  close(out[1]);
  close(err[1]);
  if (started) {
    // Finished means that both pipes closed: a background process that still holds one keeps this
    // waiting up to the limit.
    bool finished = drain(out[0], err[0], ran, std::chrono::steady_clock::now() + limit);
    if (!finished) kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // A command that died of a signal keeps -1 too, even when it did so before the limit.
    if (finished && WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  }
  close(out[0]);
  close(err[0]);
  return ran;
}

std::string run(const std::string &cmd) {
  std::string out = run_bounded({"sh", "-c", cmd}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool eventually(const std::function<bool()> &done, std::chrono::milliseconds guard) {
  for (auto end = std::chrono::steady_clock::now() + guard; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms))
    if (done()) return true;
  // Asked once more after the guard, since the answer may have changed during the last sleep; a
  // guard of zero still gets one check.
  return done();
}

bool eventually(const std::function<bool()> &done, const std::function<uintmax_t()> &progress) {
  uintmax_t last = progress();
  auto still_since = std::chrono::steady_clock::now();
  while (!done()) {
    uintmax_t now = progress();
    // Any change counts as progress, not only growth, and starts the guard time again.
    if (now != last) {
      last = now;
      still_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - still_since > guard_time()) {
      return done();
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

SimProcess::SimProcess(const std::string &dir, const std::string &scenario, const std::vector<std::string> &extra)
    : log_(dir + "/sim.log") {
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads its standard input from the pipe. The write end is close-on-exec, so it does
  // not stay open in the child, where it would hide the end of input.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  std::vector<std::string> args = {DORU_SIM,     "--quiet-world", "--seed", "1",  "--control",
                                   "--scenario", scenario,        "--log",  log_};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, DORU_SIM, &actions, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start " << DORU_SIM;
    // The id is unspecified after a failed spawn; -1 makes the other methods leave it alone.
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  control_ = in[1];
}

SimProcess::~SimProcess() {
  // This has to come before the wait, because the end of its input is what makes doru-sim leave.
  if (control_ >= 0) close(control_);
  if (pid_ <= 0) return;
  int status = 0;
  if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, scaled(5s))) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    ADD_FAILURE() << "doru-sim did not end when its standard input closed";
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "doru-sim ended with status " << status;
  }
}

void SimProcess::control(const std::string &line) {
  std::string l = line + "\n";
  ASSERT_EQ(write(control_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
}

void SimProcess::kill_now() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Tells the destructor that the process is reaped and that no normal exit is to be expected.
  pid_ = -1;
}

// Set in the test process itself; children get it because both classes hand their environment on.
ShortLiveness::ShortLiveness(const char *times) { setenv("ZIRUZA_LIVENESS", times, 1); }

ShortLiveness::~ShortLiveness() { unsetenv("ZIRUZA_LIVENESS"); }

void SimProcess::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

std::vector<std::string> SimProcess::log(char direction) const {
  std::vector<std::string> out;
  std::ifstream in(log_);
  // The direction mark is cut off: the line "<ABC;" is returned as "ABC;" for '<'.
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == direction) out.push_back(line.substr(1));
  return out;
}

size_t SimProcess::count(char direction, const std::string &datagram) const {
  std::vector<std::string> all = log(direction);
  return std::count(all.begin(), all.end(), datagram);
}

uintmax_t SimProcess::activity() const {
  uintmax_t lines = 0;
  std::ifstream in(log_);
  // Were the discovery lines counted, a client that never attaches would look like progress for
  // ever and saw() would not give up.
  for (std::string line; std::getline(in, line);)
    if (line != "<WEX_CLIENT_DISCOVER;" && line != ">WEX_CLIENT_ENGINE_HERE;") ++lines;
  return lines;
}

bool SimProcess::saw(char direction, const std::string &datagram, size_t times) const {
  return eventually([&] { return count(direction, datagram) >= times; }, [&] { return activity(); });
}

bool SimProcess::saw_part(char direction, const std::string &part) const {
  return eventually(
      [&] {
        for (const std::string &d : log(direction))
          if (d.find(part) != std::string::npos) return true;
        return false;
      },
      [&] { return activity(); });
}

ProgramProcess::ProgramProcess(const std::string &home, const std::string &launcher, LeakCheck leaks,
                               Tracing tracing, const std::vector<std::string> &args,
                               const std::vector<std::string> &env)
    : out_(home + ".stdout"), err_(home + ".stderr"), trace_(home + ".trace") {
  std::vector<std::string> command;
  // execv runs argv[0], so a launcher takes the first place and the program becomes its first
  // argument.
  if (!launcher.empty()) command.push_back(launcher);
  command.push_back(ZIRUZA_BIN);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &word : command) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  pid_ = fork();
  // From here on the child leaves only through exec or _exit, so it never returns into the copied
  // test run. The codes 126 and 127 show up in wait().
  if (pid_ == 0) {
    int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    setenv("HOME", home.c_str(), 1);
    setenv("LC_ALL", "C", 1);
    if (tracing == Tracing::to_file)
      setenv("ZIRUZA_TRACE", trace_.c_str(), 1);
    else
      unsetenv("ZIRUZA_TRACE");
    unsetenv("LANGUAGE");
    if (leaks != LeakCheck::inherited) {
      // Later options win over earlier ones.
      const char *asan = getenv("ASAN_OPTIONS");
      std::string options = asan ? std::string(asan) + ":" : "";
      options += leaks == LeakCheck::off ? "detect_leaks=0" : "detect_leaks=1:fast_unwind_on_malloc=0";
      setenv("ASAN_OPTIONS", options.c_str(), 1);
      if (leaks == LeakCheck::whole) {
        const char *lsan = getenv("LSAN_OPTIONS");
        std::string suppressions = (lsan ? std::string(lsan) + ":" : "") + "suppressions=" LSAN_SUPPRESSIONS;
        setenv("LSAN_OPTIONS", suppressions.c_str(), 1);
      }
    }
    // Applied last, so a test can override HOME or any other setting made above. The split is at
    // the first '=': "A=b=c" sets A to "b=c". An entry without '=' is skipped.
    for (const std::string &setting : env) {
      const size_t eq = setting.find('=');
      if (eq != std::string::npos) setenv(setting.substr(0, eq).c_str(), setting.c_str() + eq + 1, 1);
    }
    if (chdir(ZIRUZA_SOURCE_DIR) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
}

ProgramProcess::~ProgramProcess() {
  // A status means that the child was reaped; its id may then belong to another process and must
  // not be signalled.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ProgramProcess::signal(int sig) { kill(pid_, sig); }

bool ProgramProcess::running() {
  poll();
  return status_ < 0;
}

int ProgramProcess::wait() {
  eventually([&] { return poll(); });
  return status_;
}

bool ProgramProcess::poll() {
  int st;
  // A child can be reaped only once, so the first status is kept and later calls just report it.
  // SIGKILL, signal 9, gives 137.
  if (status_ < 0 && waitpid(pid_, &st, WNOHANG) == pid_)
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_ >= 0;
}

}  // namespace testing_support
