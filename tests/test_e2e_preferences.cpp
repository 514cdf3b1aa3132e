// SPDX-License-Identifier: GPL-2.0-or-later
// The Preferences window of the whole program against doru-sim: opened
// with Ctrl+, from the chat entry, its time-stamp check applied to the
// next chat line at once, and ui.ini and the settings file holding it
// after an orderly end.
#include <cstdint>
#include <regex>
#include <string>

#include "e2e_fixture.h"

namespace {

using namespace testing_support;

using E2EPreferences = EndToEnd;

TEST_F(E2EPreferences, CtrlCommaOpensItAndTheTimeStampsApplyAtOnceAndAreKept) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  sim_->control("say bob \"General Chat\" plain");
  ASSERT_TRUE(shows(kMainTitle, "text: bob: plain\\n"));

  ASSERT_NO_FATAL_FAILURE(key(main_, "ctrl+comma"));
  const std::string prefs = titled("Preferences");
  ASSERT_FALSE(prefs.empty()) << "Ctrl+, opened no Preferences window";
  EXPECT_TRUE(shows("Preferences", "check box: Show time stamps"));
  ASSERT_NO_FATAL_FAILURE(key(prefs, "alt+t"));
  settle(prefs);
  screenshot(prefs, "e2e_preferences.png");

  // The window stays open: it is not modal, and the pane goes on.
  sim_->control("say bob \"General Chat\" stamped");
  const std::regex stamped(R"(text: bob: plain\\n\[[0-2][0-9]:[0-5][0-9]\] bob: stamped\\n)");
  std::string tree;
  EXPECT_TRUE(eventually([&] {
    tree = shown(kMainTitle);
    std::smatch m;
    return std::regex_search(tree, m, stamped);
  })) << tree;

  ASSERT_NO_FATAL_FAILURE(key(prefs, "Escape"));
  EXPECT_TRUE(gone(prefs));
  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  expect_clean_end();

  const std::string ui = slurp(home_ + "/.ziruza/ui.ini");
  EXPECT_NE(ui.find("\ntime_stamps=true\n"), std::string::npos) << ui;
  // The settings file keeps the same, for a program of before ui.ini had
  // the key: time_used, the last four bytes, little-endian.
  const std::string record = slurp(config());
  ASSERT_EQ(record.size(), 284u);
  EXPECT_EQ(record.substr(280), std::string("\x01\x00\x00\x00", 4));
}

}  // namespace
