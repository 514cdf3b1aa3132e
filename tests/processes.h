// SPDX-License-Identifier: GPL-2.0-or-later
// The processes the tests run whole: doru-sim and the ziruza program, each
// with its output kept in files, and the commands and file helpers around
// them.  Every wait is bounded: something that never comes is a failure,
// not a hang.  Bounds are for hangs, not speeds, and a sanitizer build runs
// several times slower, so they all grow with slowdown().
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// How many times slower than a plain build this one may be: the build's
// own figure, or ZIRUZA_TEST_SLOWDOWN from the environment when set.
double slowdown();
std::chrono::milliseconds scaled(std::chrono::milliseconds plain);
// The time after which a wait that sees nothing happen gives up.
std::chrono::milliseconds guard_time();

// What the file at `path` holds; empty when it cannot be read.
std::string slurp(const std::string &path);
// Writes `text` to the file at `path` and gives it `mode`.
void write_text(const std::string &path, const std::string &text, mode_t mode = 0644);
// How many times `part` stands in `text`, none overlapping another.
size_t occurrences(const std::string &text, const std::string &part);
// Port `port` of 127.0.0.1, where the test's engine and programs are.
sockaddr_in loopback(uint16_t port);

// A folder of the test's own under /tmp, removed with all it holds when
// the object goes.  A test killed at its time limit cannot remove its own:
// each new one first removes those whose test process is gone.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Copies `files` (those that exist) among the build's artifacts, in a
// folder named after the running test, for the report of its failure.
// Nothing that holds a password may be given: doru-sim's log and the
// program's trace show passwords masked.
void keep_for_report(const std::vector<std::string> &files);

// The datagrams of a log that begin with `prefix`, in order.
std::vector<std::string> starting_with(const std::vector<std::string> &datagrams, const std::string &prefix);

// What a command did: its exit status (-1 when it was stopped at its time
// limit or never started) and what it wrote.
struct Ran {
  int status = -1;
  std::string out, err;
  bool ok() const { return status == 0; }
};
// Runs `argv` without a shell; once `limit` has passed, the command and
// everything it started are killed.
Ran run_bounded(const std::vector<std::string> &argv, std::chrono::milliseconds limit = guard_time());

// Output of a shell command run under the guard time, trailing newlines
// dropped.
std::string run(const std::string &cmd);

// Polls `done` every 50 ms until it holds or the guard time (a hang, not a
// speed) runs out; the last answer of `done`.
bool eventually(const std::function<bool()> &done, std::chrono::milliseconds guard = guard_time());
// The same for work whose length grows with what the test asked for: gives
// up only once `progress` has stood still for the guard time.
bool eventually(const std::function<bool()> &done, const std::function<uintmax_t()> &progress);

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
  // SIGUSR1 starts a flood held with --flood hold=1.
  void signal(int sig);

  // The datagrams doru-sim received ('<') or sent ('>'), in order.
  std::vector<std::string> log(char direction) const;
  std::vector<std::string> received() const { return log('<'); }
  size_t count(char direction, const std::string &datagram) const;
  // Waits until `datagram` went by at least `times` times in `direction`,
  // for as long as other datagrams keep going by.
  bool saw(char direction, const std::string &datagram, size_t times = 1) const;
  bool got(const std::string &datagram, size_t times = 1) const { return saw('<', datagram, times); }
  bool sent(const std::string &datagram, size_t times = 1) const { return saw('>', datagram, times); }
  // Waits until a datagram containing `part` went by in `direction`.
  bool saw_part(char direction, const std::string &part) const;
  std::string text() const { return slurp(log_); }
  const std::string &log_path() const { return log_; }

 private:
  // The datagrams logged but for the client's discovery sweeps, which go
  // on by themselves until it attaches.
  uintmax_t activity() const;
  std::string log_;
  pid_t pid_ = -1;
  int control_ = -1;
};

// The engine link's silence and probe times, "SILENCE_MS,PROBE_MS", for
// every program started while this lives, so that a lost engine is noticed
// in seconds, not 16.  A fixture holds one as a member: it outlives the
// programs its test starts.
class ShortLiveness {
 public:
  explicit ShortLiveness(const char *times);
  ~ShortLiveness();
  ShortLiveness(const ShortLiveness &) = delete;
  ShortLiveness &operator=(const ShortLiveness &) = delete;
};

// How a sanitizer build of the program looks for leaks when it ends.
enum class LeakCheck {
  inherited,  // as the environment says
  // None: the accessibility bridge keeps what it hands out, and telling
  // its leaks from ours takes full stacks on every allocation, which makes
  // the program many times slower.
  off,
  // Full stacks on every allocation, so that the suppressions match the
  // bridge's frames.
  whole,
};

// Where a program's trace goes.
enum class Tracing {
  to_file,  // trace_path(), through ZIRUZA_TRACE
  // As scripts/run starts it: no ZIRUZA_TRACE, so nowhere unless its
  // arguments say otherwise.
  as_run,
};

// One run of the ziruza program with HOME set, in the C locale so that the
// window titles are the untranslated ones, run from the source tree as
// scripts/run starts it (./pixmaps holds the pictures), with `args`.
// `launcher`, when given, is a wrapper such as tests/netns-run that execs
// the program, so the process keeps its id and signals reach the program
// itself.  `env` adds to the program's environment, or changes it, as
// "NAME=value" each.
class ProgramProcess {
 public:
  explicit ProgramProcess(const std::string &home, const std::string &launcher = "",
                          LeakCheck leaks = LeakCheck::inherited, Tracing tracing = Tracing::to_file,
                          const std::vector<std::string> &args = {}, const std::vector<std::string> &env = {});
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
  std::string trace_text() const { return slurp(trace_); }
  const std::string &trace_path() const { return trace_; }
  const std::string &stdout_path() const { return out_; }
  const std::string &stderr_path() const { return err_; }

 private:
  bool poll();
  std::string out_, err_, trace_;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace testing_support
