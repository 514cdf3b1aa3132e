// SPDX-License-Identifier: GPL-2.0-or-later
// The chat entry's keys and commands in the whole program against doru-sim,
// typed with xdotool as a user types them: the page keys pass through the
// window's own handling of Alt and Ctrl to the entry, turn the pages as
// clicks on their tabs do, and /quit ends the program as its quit button
// does.
#include <string>

#include "e2e_fixture.h"

namespace {

using namespace testing_support;

using E2EKeys = EndToEnd;

// The engine's silence noticed in seconds.
class E2EKeysWhileLost : public EndToEnd {
 protected:
  E2EKeysWhileLost() { manual_start_ = true; }
  ShortLiveness liveness_{"1500,1500"};
};

TEST_F(E2EKeys, TheSidePagesTurnWithAltDigitsAndControlPageKeysAsWithClicks) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_NO_FATAL_FAILURE(click(main_, kChatEntry));
  ASSERT_NO_FATAL_FAILURE(type(main_, "half a line"));
  // Into the arenas, as the Arena tab does.
  ASSERT_NO_FATAL_FAILURE(key(main_, "alt+2"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_GET_VECTORS;Arena;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_SUB_VECTOR;Arena/Xbox;2;0;0;0;"));
  // On to Diag, which asks for the engine's figures.
  const size_t metrics = sim_->count('<', "WEX_CLIENT_GET_METRICS;");
  ASSERT_NO_FATAL_FAILURE(key(main_, "ctrl+Next"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_GET_METRICS;", metrics + 1));
  // Round to Messenger, which leaves the arenas.
  const size_t leaves = sim_->count('<', "WEX_CLIENT_VECTOR;;;");
  ASSERT_NO_FATAL_FAILURE(key(main_, "ctrl+Next"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_VECTOR;;;", leaves + 1));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;", 2));
  // The entry kept the keyboard and its text all along.
  ASSERT_NO_FATAL_FAILURE(type(main_, ", finished"));
  ASSERT_NO_FATAL_FAILURE(key(main_, "Return"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_CHAT;half a line, finished;"));
  program_->signal(SIGTERM);
  expect_clean_end();
}

TEST_F(E2EKeys, QuitTypedEndsTheProgramAsTheQuitButtonDoes) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_NO_FATAL_FAILURE(say("/quit"));
  expect_clean_end();
  EXPECT_TRUE(sim_->got("WEX_CLIENT_DETACH;"));
}

// Neither /clear nor /quit needs the engine: they are not held back while it
// is lost.
TEST_F(E2EKeysWhileLost, ClearAndQuitWorkWhileTheEngineIsLost) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(log_in());
  sim_->kill_now();
  const std::string lost = "*** Lost contact with the engine at 127.0.0.1:34522; looking for it again...";
  ASSERT_TRUE(eventually([&] { return shown(kMainTitle).find(lost) != std::string::npos; }));
  ASSERT_NO_FATAL_FAILURE(say("/clear"));
  ASSERT_TRUE(eventually([&] { return shown(kMainTitle).find(lost) == std::string::npos; }))
      << "the pane was not emptied";
  ASSERT_NO_FATAL_FAILURE(say("/quit"));
  expect_clean_end();
}

}  // namespace
