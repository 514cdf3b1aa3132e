// SPDX-License-Identifier: GPL-2.0-or-later
// The whole program against a whole doru-sim: each test has its own
// network namespace, X server, home and quiet world, so every datagram
// follows from what the test did.  The user's side is typed and clicked,
// the engine's side read from doru-sim's log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "processes.h"
#include "xwindows.h"

namespace testing_support {

extern const char kMainTitle[];
extern const char kLoginTitle[];
extern const char kPasswordTitle[];

// Where the main window's controls sit at its first size, at the default font.
constexpr Spot kMessengerTab{45, 54}, kArenaTab{113, 54};
constexpr Spot kDiagnostic{178, 20}, kIdle{329, 20}, kJoining{363, 20}, kHosting{397, 20}, kDedicated{431, 20};
constexpr Spot kQuit{477, 20};
constexpr Spot kChatEntry{450, 665}, kTimestamp{835, 59};
// The tool bars of the messenger page and of the arena page.
constexpr Spot kAddContact{21, 88}, kDeleteContact{55, 88}, kFollow{89, 88};
constexpr Spot kCreateArena{22, 117}, kArenaUp{58, 117};
// The contact and arena lists are sorted by name, a row every 25 pixels.
inline Spot contact_row(int n) { return {80, 146 + 25 * n}; }
inline Spot arena_row(int n) { return {50, 175 + 25 * n}; }

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts doru-sim (with `sim_args` after the world's) and then the
  // program; a test that needs another start sets things before calling it.
  // SetUp starts both in the quiet world unless the test's fixture has set
  // `manual_start_`.
  void start(const std::vector<std::string> &sim_args = {}, const std::string &scenario = QUIET_SCENARIO);
  // The program alone, for a test that has started doru-sim itself.
  void start_program();

  // Fills in the login dialog as a user does: the name field has the
  // focus, Tab goes on to the password, Return in the password says OK.
  void answer_login(const std::string &window, const std::string &user, const std::string &password);
  // From the start to the main window, as alice, right the first time.
  void log_in();
  // A line typed into the chat entry under the chat pane, sent with Return.
  void say(const std::string &line);
  // The password dialog that is up now and is not `previous`: each question
  // is a dialog of its own.  Empty when none came.
  std::string password_dialog(const std::string &previous = "");
  // Types `text` into the password dialog's entry, which has the focus, and
  // answers with Return, which OK takes as the default.
  void answer_password(const std::string &dialog, const std::string &text);
  // An orderly end writes the settings and ends with status 0 (a
  // sanitizer's report would change the status).
  void expect_clean_end();

  std::string config() const { return home_ + "/.ziruza/ziruza.config"; }

  bool manual_start_ = false;
  // Added to the program's environment as "NAME=value", for the programs
  // started after it is set.
  std::vector<std::string> program_env_;
  // The accessibility bridge's leaks are told from the program's only at a
  // great cost in speed: one short run pays it for the whole program.
  LeakCheck leak_check_ = LeakCheck::off;
  std::unique_ptr<TempFolder> folder_;
  std::string dir_, home_, main_;
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<ProgramProcess> program_;
};

}  // namespace testing_support
