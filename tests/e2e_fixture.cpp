// SPDX-License-Identifier: GPL-2.0-or-later
#include "e2e_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>

namespace testing_support {

// The backslashes keep the parentheses literal when the title is read as a regular expression.
const char kMainTitle[] = "zIruZA \\(Preview Release!\\)";
const char kLoginTitle[] = "zIruZA Login";
const char kPasswordTitle[] = "Arena password";

void EndToEnd::SetUp() {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under tests/netns-xvfb-run";
  folder_ = std::make_unique<TempFolder>();
  dir_ = folder_->path();
  ASSERT_FALSE(dir_.empty());
  home_ = dir_ + "/home";
  ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
  // A test that sets manual_start_ calls start() itself, with its own arguments and scenario.
  if (!manual_start_) start();
}

void EndToEnd::start(const std::vector<std::string> &sim_args, const std::string &scenario) {
  sim_ = std::make_unique<SimProcess>(dir_, scenario, sim_args);
  start_program();
}

void EndToEnd::start_program() {
  // The new process object is constructed before the one held is destroyed, so a second call
  // without resetting program_ has both for a moment.
  program_ = std::make_unique<ProgramProcess>(home_, "", leak_check_, Tracing::to_file, std::vector<std::string>{},
                                              program_env_);
}

void EndToEnd::TearDown() {
  // Reports come first, since the resets below destroy what they read from. Either process can be
  // null when set-up stopped early.
  if (HasFailure()) {
    if (sim_) std::cerr << "doru-sim log:\n" << sim_->text();
    if (program_) std::cerr << "ziruza stderr:\n" << program_->stderr_text();
    if (sim_ && program_)
      keep_for_report({sim_->log_path(), program_->trace_path(), program_->stdout_path(), program_->stderr_path()});
  }
  program_.reset();
  sim_.reset();
  // The folder goes last, because the program's home lies in it.
  folder_.reset();
}

void EndToEnd::answer_login(const std::string &window, const std::string &user, const std::string &password) {
  // An ASSERT leaves only the function it stands in, so each step is wrapped to stop the rest
  // after a failure.
  ASSERT_NO_FATAL_FAILURE(type(window, user));
  ASSERT_NO_FATAL_FAILURE(key(window, "Tab"));
  ASSERT_NO_FATAL_FAILURE(type(window, password));
  ASSERT_NO_FATAL_FAILURE(key(window, "Return"));
}

void EndToEnd::log_in() {
  std::string login = titled(kLoginTitle);
  ASSERT_FALSE(login.empty()) << "no login dialog";
  ASSERT_NO_FATAL_FAILURE(answer_login(login, "alice", "secret"));
  main_ = titled(kMainTitle);
  ASSERT_FALSE(main_.empty()) << "no main window after the login";
  // Joining General Chat is the last step of the login.
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;"));
}

// Needs log_in() first, which sets main_.
void EndToEnd::say(const std::string &line) {
  // A click on a tab leaves the focus there: the entry is taken first.
  ASSERT_NO_FATAL_FAILURE(click(main_, kChatEntry));
  ASSERT_NO_FATAL_FAILURE(type(main_, line));
  ASSERT_NO_FATAL_FAILURE(key(main_, "Return"));
}

// `previous` is the dialog already answered, which may still be up. If it is A, finding A keeps
// the wait going and finding B ends it and returns B; a wait that runs out on A gives an empty
// string.
std::string EndToEnd::password_dialog(const std::string &previous) {
  std::string found;
  eventually([&] {
    found = titled(kPasswordTitle);
    return !found.empty() && found != previous;
  });
  return found == previous ? "" : found;
}

void EndToEnd::answer_password(const std::string &dialog, const std::string &text) {
  ASSERT_NO_FATAL_FAILURE(type(dialog, text));
  // OK is the default: the question's height depends on the refusal above it.
  ASSERT_NO_FATAL_FAILURE(key(dialog, "Return"));
}

void EndToEnd::expect_clean_end() {
  // The settings file is looked at only once the program has ended with status 0.
  ASSERT_EQ(program_->wait(), 0);
  EXPECT_EQ(slurp(config()).size(), 284u);
}

}  // namespace testing_support
