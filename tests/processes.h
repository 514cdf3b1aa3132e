// The processes the tests run whole: doru-sim and the ziruza program, each
// with its output kept in files, and the shell and file helpers around
// them.  Every wait is bounded: something that never comes is a failure,
// not a hang.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

std::string slurp(const std::string &path);

// The datagrams of a log that begin with `prefix`, in order.
std::vector<std::string> starting_with(const std::vector<std::string> &datagrams, const std::string &prefix);

// Output of a shell command, trailing newlines dropped.
std::string run(const std::string &cmd);

// Polls `done` every 50 ms until it holds or the guard time (a hang, not a
// speed) runs out; the last answer of `done`.
bool eventually(const std::function<bool()> &done,
                std::chrono::milliseconds guard = std::chrono::seconds(20));

// One doru-sim, logging to `dir`/sim.log and taking control lines on its
// standard input; closing that input at the end makes it leave its main
// loop normally, so a sanitizer's report shows as a failed exit status.
class SimProcess {
 public:
  SimProcess(const std::string &dir, const std::string &scenario, const std::vector<std::string> &extra = {});
  ~SimProcess();
  SimProcess(const SimProcess &) = delete;
  SimProcess &operator=(const SimProcess &) = delete;

  void control(const std::string &line);
  // Ends doru-sim at once, as an engine that vanishes.
  void kill_now();

  // The datagrams doru-sim received ('<') or sent ('>'), in order.
  std::vector<std::string> log(char direction) const;
  std::vector<std::string> received() const { return log('<'); }
  size_t count(char direction, const std::string &datagram) const;
  // Waits until `datagram` went by at least `times` times in `direction`.
  bool saw(char direction, const std::string &datagram, size_t times = 1) const;
  bool got(const std::string &datagram, size_t times = 1) const { return saw('<', datagram, times); }
  bool sent(const std::string &datagram, size_t times = 1) const { return saw('>', datagram, times); }
  // Waits until a datagram containing `part` went by in `direction`.
  bool saw_part(char direction, const std::string &part) const;
  std::string text() const { return slurp(log_); }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int control_ = -1;
};

// One run of the ziruza program with HOME set, in the C locale so that the
// window titles are the untranslated ones, run from the source tree as
// scripts/run starts it (./pixmaps holds the pictures).  `launcher`, when
// given, is a wrapper such as tests/netns-run that execs the program, so
// the process keeps its id and signals reach the program itself.
class ProgramProcess {
 public:
  explicit ProgramProcess(const std::string &home, const std::string &launcher = "");
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess &) = delete;
  ProgramProcess &operator=(const ProgramProcess &) = delete;

  void signal(int sig);
  bool running();
  // The exit status (128 + the signal when killed), or -1 when the program
  // is still running after the guard time.
  int wait();
  std::string stdout_text() const { return slurp(out_); }
  std::string stderr_text() const { return slurp(err_); }

 private:
  bool poll();
  std::string out_, err_;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace testing_support
