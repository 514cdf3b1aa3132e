// SPDX-License-Identifier: GPL-2.0-or-later
// Invitations from the engine in the whole program against doru-sim: the
// bar above the chat pane shows one without blocking anything, Join enters
// its arena, a locked one by way of its password, one that is gone shows
// the engine's refusal, and Dismiss forgets it.
// The invitation comes from doru-sim's control line; the user's side is
// typed, the engine's side read from doru-sim's log.  The bar's buttons are
// pressed by their mnemonics: the window widens to fit the invitation's
// text, so they have no fixed spot to click.
#include <signal.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using namespace testing_support;

// The line of the hidden bar is still in the accessibility tree, text and
// all: the bar is looked for among what is not hidden.
const char kBar[] = "alert: Question";

class E2EInvitation : public EndToEnd {
 protected:
  // doru-sim passes bob's invitation on; the bar shows it as `line`, and
  // nothing else comes up or goes out.
  void invited(const std::string &arena, const std::string &message, const std::string &line) {
    ASSERT_FALSE(bar_up()) << "a bar before any invitation";
    sim_->control("invite bob '" + arena + "' '" + message + "'");
    ASSERT_TRUE(sim_->saw_part('>', "WEX_CLIENT_INVITE;bob;" + arena + ";"));
    ASSERT_TRUE(shows(kMainTitle, "label: " + line, Hidden::left_out));
    EXPECT_TRUE(bar_up());
    settle(main_);
    EXPECT_EQ(program_windows(), std::vector<std::string>{main_}) << "the invitation opened a window";
    EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_VECTOR;"), std::vector<std::string>{});
  }

  bool bar_up() { return has_line(shown(kMainTitle, Hidden::left_out), kBar); }
  bool bar_gone() {
    return eventually([&] { return !bar_up(); });
  }
};

// A second invitation takes the place of the first, in the bar and for Join.
TEST_F(E2EInvitation, JoinEntersTheArenaOfTheLastInvitationFromTheMessenger) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_NO_FATAL_FAILURE(invited("Arena/Xbox/Full House", "", "bob invites you to Arena/Xbox/Full House"));
  sim_->control("invite bob 'Arena/Xbox/Halo 2' come play");
  ASSERT_TRUE(shows(kMainTitle, "label: bob invites you to Arena/Xbox/Halo 2: come play", Hidden::left_out));
  settle(main_);
  screenshot(main_, "e2e_invitation_bar.png");

  ASSERT_NO_FATAL_FAILURE(key(main_, "alt+j"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_VECTOR;Arena/Xbox/Halo 2;;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_VECTOR;Arena/Xbox/Halo 2;1;"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_CHATMODE;Arena/Xbox/Halo 2;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;Arena/Xbox/Halo 2;alice;"));
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: Arena/Xbox/Halo 2"));
  EXPECT_TRUE(bar_gone()) << "the bar stayed up after Join";
  // From the messenger the top arena is entered first, on the way.
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_VECTOR;"),
            (std::vector<std::string>{"WEX_CLIENT_VECTOR;Arena;;", "WEX_CLIENT_VECTOR;Arena/Xbox/Halo 2;;"}));
  screenshot(main_, "e2e_invitation_joined.png");

  program_->signal(SIGTERM);
  expect_clean_end();
}

TEST_F(E2EInvitation, JoinIntoALockedArenaAsksForItsPassword) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_NO_FATAL_FAILURE(invited("Arena/Xbox/Locked Room", "bring the key",
                                  "bob invites you to Arena/Xbox/Locked Room: bring the key"));
  ASSERT_NO_FATAL_FAILURE(key(main_, "alt+j"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_VECTOR;Arena/Xbox/Locked Room;;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_VECTOR_DISALLOWED;Arena/Xbox/Locked Room;"
                         "This arena is locked: it needs a password;"));
  std::string dialog = password_dialog();
  ASSERT_FALSE(dialog.empty()) << "no password asked for the locked arena";
  EXPECT_TRUE(bar_gone()) << "the bar stayed up after Join";
  screenshot(dialog, "e2e_invitation_password.png");
  ASSERT_NO_FATAL_FAILURE(answer_password(dialog, "open;sesame"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_VECTOR;Arena/Xbox/Locked Room;********;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_VECTOR;Arena/Xbox/Locked Room;1;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;Arena/Xbox/Locked Room;alice;"));
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: Arena/Xbox/Locked Room"));
  EXPECT_FALSE(visible(kPasswordTitle));

  program_->signal(SIGTERM);
  expect_clean_end();
  EXPECT_EQ(program_->trace_text().find("sesame"), std::string::npos) << "a password in the trace";
}

// An arena gone by the time Join is pressed: the engine's refusal is read
// in the question before any password is typed, and giving none ends it.
TEST_F(E2EInvitation, JoinIntoAnArenaThatIsGoneShowsTheEnginesRefusal) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_NO_FATAL_FAILURE(invited("Arena/Xbox/Gone", "", "bob invites you to Arena/Xbox/Gone"));
  ASSERT_NO_FATAL_FAILURE(key(main_, "alt+j"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_VECTOR_DISALLOWED;Arena/Xbox/Gone;No such arena;"));
  std::string dialog = password_dialog();
  ASSERT_FALSE(dialog.empty()) << "the refusal was not shown";
  EXPECT_TRUE(shows(kPasswordTitle, "label: You can't join Arena/Xbox/Gone.\\nReason: No such arena"));
  screenshot(dialog, "e2e_invitation_gone.png");
  ASSERT_NO_FATAL_FAILURE(key(dialog, "Escape"));
  ASSERT_TRUE(gone(dialog)) << "Escape did not close the question";
  ASSERT_NO_FATAL_FAILURE(say("still here"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_CHAT;still here;"));
  EXPECT_EQ(sim_->count('<', "WEX_CLIENT_VECTOR;Arena/Xbox/Gone;;"), 1u);
  // From the messenger the top arena was entered on the way, and stays.
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: Arena"));

  program_->signal(SIGTERM);
  expect_clean_end();
}

// Dismissed, the invitation is forgotten: /accept has none to take, and
// nothing goes to the engine but the line typed after it.
TEST_F(E2EInvitation, DismissForgetsTheInvitationAndSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_NO_FATAL_FAILURE(invited("Arena/Xbox/Halo 2", "", "bob invites you to Arena/Xbox/Halo 2"));
  ASSERT_NO_FATAL_FAILURE(key(main_, "alt+d"));
  EXPECT_TRUE(bar_gone()) << "the bar stayed up after Dismiss";
  ASSERT_NO_FATAL_FAILURE(say("/accept"));
  ASSERT_NO_FATAL_FAILURE(say("still here"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_CHAT;still here;"));
  EXPECT_TRUE(shows(kMainTitle, "text: There is no invitation to accept.\\nalice: still here\\n"));
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_VECTOR;"), std::vector<std::string>{});
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: General Chat"));

  program_->signal(SIGTERM);
  expect_clean_end();
}

}  // namespace
