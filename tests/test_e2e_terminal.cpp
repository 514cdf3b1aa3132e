// SPDX-License-Identifier: GPL-2.0-or-later
// What the real program writes on the terminal it was started from, as
// scripts/run starts it: nothing of its trace unless asked, with --trace
// the trace on standard error, with ZIRUZA_TRACE in that file, readable by
// the user alone.  No engine answers the first sweeps, and in the test's
// namespace nothing can be broadcast, so discovery fails for a few seconds
// before doru-sim starts and the user logs in and says a line.
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using namespace testing_support;

const char kStartUpTitle[] = "Initializing zIruZA";

struct Terminal {
  const char *name;
  Tracing tracing;
  std::vector<std::string> args;
  enum Where { nowhere, on_stderr, in_file } trace;
};

const Terminal kTerminals[] = {
    {"AsScriptsRunStartsIt", Tracing::as_run, {}, Terminal::nowhere},
    {"WithTheTraceOption", Tracing::as_run, {"--trace"}, Terminal::on_stderr},
    {"WithATraceFile", Tracing::to_file, {}, Terminal::in_file},
};

void PrintTo(const Terminal &t, std::ostream *out) { *out << t.name; }

class E2ETerminal : public EndToEnd, public ::testing::WithParamInterface<Terminal> {
 protected:
  E2ETerminal() { manual_start_ = true; }
};

TEST_P(E2ETerminal, TheTraceGoesOnlyWhereItIsAskedForAndSaysAFailingDiscoveryOnce) {
  const Terminal &t = GetParam();
  program_ = std::make_unique<ProgramProcess>(home_, "", leak_check_, t.tracing, t.args);
  // The note comes after three seconds of sweeps that found nothing.
  ASSERT_TRUE(shows(kStartUpTitle, "label: No engine found yet. Type its address and press Return."));
  sim_ = std::make_unique<SimProcess>(dir_, QUIET_SCENARIO);
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_NO_FATAL_FAILURE(say("hello"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_CHAT;hello;"));
  program_->signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expect_clean_end());

  const std::string out = program_->stdout_text(), err = program_->stderr_text();
  const std::string trace = t.trace == Terminal::on_stderr ? err : t.trace == Terminal::in_file ? program_->trace_text() : "";
  const std::string terminal = out + (t.trace == Terminal::on_stderr ? std::string() : err);
  for (const char *part : {"SendingToServer(", "Receiving(", "DISCOVER", "BC interfaces", "Message:"})
    EXPECT_EQ(terminal.find(part), std::string::npos) << part << " on the terminal:\n" << terminal;
  if (t.trace == Terminal::nowhere) {
    struct stat st {};
    EXPECT_NE(stat(program_->trace_path().c_str(), &st), 0) << "a trace file nobody asked for";
    return;
  }
  EXPECT_NE(trace.find("SendingToServer(127.0.0.1:34522):WEX_CLIENT_CHAT;hello;"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Receiving(127.0.0.1:34522):WEX_CLIENT_JOINS_CHAT;General Chat;alice;"), std::string::npos);
  // The program's own debugging lines come with it.
  EXPECT_NE(trace.find("does NOT exist, creating..."), std::string::npos) << trace;
  // Every sweep failed alike: said once.
  EXPECT_EQ(occurrences(trace, "Couldn't find valid BC interfaces, sending to default (255.255.255.255)\n"), 1u)
      << trace;
  EXPECT_EQ(occurrences(trace, "ERROR sending DISCOVER to 255.255.255.255\n"), 1u) << trace;
  if (t.trace == Terminal::in_file) {
    struct stat st {};
    ASSERT_EQ(stat(program_->trace_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

INSTANTIATE_TEST_SUITE_P(Each, E2ETerminal, ::testing::ValuesIn(kTerminals),
                         [](const ::testing::TestParamInfo<Terminal> &each) { return each.param.name; });

}  // namespace
