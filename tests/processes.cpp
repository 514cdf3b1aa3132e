#include "processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

extern char **environ;

namespace testing_support {

using namespace std::chrono_literals;

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> starting_with(const std::vector<std::string> &datagrams, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &d : datagrams)
    if (d.rfind(prefix, 0) == 0) out.push_back(d);
  return out;
}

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

bool eventually(const std::function<bool()> &done, std::chrono::milliseconds guard) {
  for (auto end = std::chrono::steady_clock::now() + guard; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms))
    if (done()) return true;
  return done();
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
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  std::vector<std::string> args = {DORU_SIM,     "--quiet-world", "--seed", "1",  "--control",
                                   "--scenario", scenario,        "--log",  log_};
  args.insert(args.end(), extra.begin(), extra.end());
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

SimProcess::~SimProcess() {
  if (control_ >= 0) close(control_);
  if (pid_ <= 0) return;
  int status = 0;
  if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5s)) {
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
  pid_ = -1;
}

std::vector<std::string> SimProcess::log(char direction) const {
  std::vector<std::string> out;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == direction) out.push_back(line.substr(1));
  return out;
}

size_t SimProcess::count(char direction, const std::string &datagram) const {
  std::vector<std::string> all = log(direction);
  return std::count(all.begin(), all.end(), datagram);
}

bool SimProcess::saw(char direction, const std::string &datagram, size_t times) const {
  return eventually([&] { return count(direction, datagram) >= times; });
}

bool SimProcess::saw_part(char direction, const std::string &part) const {
  return eventually([&] {
    for (const std::string &d : log(direction))
      if (d.find(part) != std::string::npos) return true;
    return false;
  });
}

ProgramProcess::ProgramProcess(const std::string &home, const std::string &launcher)
    : out_(home + ".stdout"), err_(home + ".stderr") {
  pid_ = fork();
  if (pid_ == 0) {
    int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    setenv("HOME", home.c_str(), 1);
    setenv("LC_ALL", "C", 1);
    unsetenv("LANGUAGE");
    if (chdir(ZIRUZA_SOURCE_DIR) != 0) _exit(126);
    if (launcher.empty())
      execl(ZIRUZA_BIN, "ziruza", static_cast<char *>(nullptr));
    else
      execl(launcher.c_str(), launcher.c_str(), ZIRUZA_BIN, static_cast<char *>(nullptr));
    _exit(127);
  }
}

ProgramProcess::~ProgramProcess() {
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
  if (status_ < 0 && waitpid(pid_, &st, WNOHANG) == pid_)
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_ >= 0;
}

}  // namespace testing_support
