// SPDX-License-Identifier: GPL-2.0-or-later
// The arena browser of the real program against a real doru-sim in the
// quiet world: entering a locked arena, creating one, and the chat room of
// an arena with others coming and going.  The user's side is typed and
// clicked, the engine's side read from doru-sim's log, and what the windows
// show read over the accessibility bus once the engine is quiet.
#include <signal.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using namespace testing_support;

const std::vector<std::string> kNone;
const char kNewArenaTitle[] = "Create an arena";

class ArenaUser : public EndToEnd {
 protected:
  // The Arena tab, next to Messenger: the first visit enters the root arena.
  void open_arena_tab() {
    ASSERT_NO_FATAL_FAILURE(click(main_, kArenaTab));
    ASSERT_TRUE(sim_->got("WEX_CLIENT_GET_VECTORS;Arena;"));
    ASSERT_TRUE(sim_->sent("WEX_CLIENT_SUB_VECTOR;Arena/Xbox;2;0;0;0;"));
    // The rows must be in before the next click aims at them.
    settle(main_);
  }

  // A double click on Xbox, the second row of the root's listing.
  void enter_xbox() {
    ASSERT_NO_FATAL_FAILURE(double_click(main_, arena_row(1)));
    ASSERT_TRUE(sim_->got("WEX_CLIENT_VECTOR;Arena/Xbox;;"));
    ASSERT_TRUE(sim_->sent("WEX_CLIENT_SUB_VECTOR;Arena/Xbox/Locked Room;0;0;1;8;"));
    ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;Arena/Xbox;bob;"));
    settle(main_);
  }

  // What the main window shows once the program has drawn what the engine
  // sent last.
  std::string main_shown() {
    settle(main_);
    return shown(kMainTitle);
  }
};

using E2ELockedArena = ArenaUser;
using E2ECreateArena = ArenaUser;
using E2EArenaChat = ArenaUser;
using E2EModeration = ArenaUser;

// The arena page's two tabs, and the kick button above the users.
constexpr Spot kArenasTab{32, 83}, kUsersTab{86, 83}, kKick{22, 117};

TEST_F(E2ELockedArena, AsksForThePasswordReportsTheSecondRefusalAndLetsTheRightPasswordIn) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_NO_FATAL_FAILURE(open_arena_tab());
  ASSERT_NO_FATAL_FAILURE(enter_xbox());

  // A locked row asks for the password before anything goes out.
  ASSERT_NO_FATAL_FAILURE(double_click(main_, arena_row(2)));
  std::string first = password_dialog();
  ASSERT_FALSE(first.empty()) << "no password asked for the locked arena";
  EXPECT_TRUE(shows(kPasswordTitle, "label: Arena/Xbox/Locked Room needs a password."));
  screenshot(first, "e2e_arena_password.png");
  EXPECT_EQ(sim_->count('<', "WEX_CLIENT_VECTOR;Arena/Xbox/Locked Room;;"), 0u);
  ASSERT_NO_FATAL_FAILURE(answer_password(first, "open"));
  // doru-sim's log masks each field of a password: one mask is one field.
  const std::string entering = "WEX_CLIENT_VECTOR;Arena/Xbox/Locked Room;********;";
  ASSERT_TRUE(sim_->got(entering));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_VECTOR_DISALLOWED;Arena/Xbox/Locked Room;Wrong password;"));

  // The first refusal of the typed password says so and asks once more;
  // the second is reported.
  std::string again = password_dialog(first);
  ASSERT_FALSE(again.empty()) << "the refusal did not ask again";
  EXPECT_TRUE(shows(kPasswordTitle, "label: The engine refused the password for Arena/Xbox/Locked Room."));
  screenshot(again, "e2e_arena_password_refused.png");
  ASSERT_NO_FATAL_FAILURE(answer_password(again, "sesame"));
  ASSERT_TRUE(sim_->got(entering, 2));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_VECTOR_DISALLOWED;Arena/Xbox/Locked Room;Wrong password;", 2));
  std::string box = warning_box();
  ASSERT_FALSE(box.empty()) << "the second refusal was not reported";
  // The accessibility bus names an error box "Error", whatever its title.
  EXPECT_TRUE(shows("Error", "label: You can't join Arena/Xbox/Locked Room.\\nReason: Wrong password"));
  EXPECT_FALSE(visible(kPasswordTitle));
  screenshot(box, "e2e_arena_refused.png");
  ASSERT_NO_FATAL_FAILURE(key(box, "Return"));
  ASSERT_TRUE(gone(box)) << "Return did not answer the refusal";
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: Arena/Xbox"));

  // Asked afresh after the report; the right password holds the field
  // separator and still travels as one field.
  ASSERT_NO_FATAL_FAILURE(double_click(main_, arena_row(2)));
  std::string last = password_dialog(again);
  ASSERT_FALSE(last.empty()) << "no password asked after the report";
  ASSERT_NO_FATAL_FAILURE(answer_password(last, "open;sesame"));
  ASSERT_TRUE(sim_->got(entering, 3));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_VECTOR;Arena/Xbox/Locked Room;1;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;Arena/Xbox/Locked Room;alice;"));
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: Arena/Xbox/Locked Room"));
  std::string tree = main_shown();
  EXPECT_EQ(table_rows(tree, "|Arena|Users|Pvt Arenas"), kNone);
  EXPECT_EQ(table_rows(tree, "||User|Ping||Console"), std::vector<std::string>{"||alice|30||"});
  // alice moderates Xbox, not the room below it.
  EXPECT_EQ(table_rows(tree, "|Nick|"), std::vector<std::string>{"|alice|"});
  screenshot(main_, "e2e_arena_locked_room.png");

  program_->signal(SIGTERM);
  expect_clean_end();
  EXPECT_EQ(program_->trace_text().find("sesame"), std::string::npos) << "a password in the trace";
  EXPECT_EQ(sim_->text().find("sesame"), std::string::npos) << "a password in doru-sim's log";
}

TEST_F(E2ECreateArena, MakesALockedArenaBelowXboxAndTellsTheUserNoneMayBeMadeInTheLounge) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_NO_FATAL_FAILURE(open_arena_tab());
  ASSERT_NO_FATAL_FAILURE(enter_xbox());

  // "Create an arena!", first on the arena tool bar, asks for the new
  // arena's password, description and player limit; the password has the
  // focus, Tab goes on to the others, Return creates.
  ASSERT_NO_FATAL_FAILURE(click(main_, kCreateArena));
  std::string dialog = titled(kNewArenaTitle);
  ASSERT_FALSE(dialog.empty()) << "creating asked nothing";
  EXPECT_TRUE(shows(kNewArenaTitle, "label: Password (optional):"));
  ASSERT_NO_FATAL_FAILURE(type(dialog, "night;owl"));
  ASSERT_NO_FATAL_FAILURE(key(dialog, "Tab"));
  ASSERT_NO_FATAL_FAILURE(type(dialog, "Night owls; all welcome"));
  ASSERT_NO_FATAL_FAILURE(key(dialog, "Tab"));
  ASSERT_NO_FATAL_FAILURE(type(dialog, "6"));
  settle(dialog);
  screenshot(dialog, "e2e_arena_create_dialog.png");
  ASSERT_NO_FATAL_FAILURE(key(dialog, "Return"));
  // One masked field in doru-sim's log: the ';' went escaped, in the
  // description too.
  ASSERT_TRUE(sim_->got("WEX_CLIENT_CREATE_VECTOR;6;Night owls\\x02 all welcome;********;"));
  // The request goes out before the dialog goes.
  EXPECT_TRUE(eventually([] { return !visible(kNewArenaTitle); }));
  // doru-sim puts the maker into the new arena as its moderator.
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_VECTOR;Arena/Xbox/alice's game;0;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;Arena/Xbox/alice's game;alice;"));
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: Arena/Xbox/alice's game"));
  EXPECT_EQ(table_rows(main_shown(), "|Nick|"), std::vector<std::string>{"|alice (Mod)|"});

  // A user-made arena lives while someone is in it: dave keeps it open
  // while its maker goes back up and finds it listed, locked.
  sim_->control("join dave \"Arena/Xbox/alice's game\"");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;Arena/Xbox/alice's game;dave;"));
  ASSERT_NO_FATAL_FAILURE(click(main_, kArenaUp));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_VECTOR;Arena/Xbox;;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_USER_SUB_VECTOR;Arena/Xbox/alice's game;1;0;1;6;Night owls\\x02 all welcome;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_SUB_VECTOR;Arena/Xbox/Locked Room;0;0;1;8;", 2));
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: Arena/Xbox"));
  EXPECT_EQ(table_rows(main_shown(), "|Arena|Users|Pvt Arenas"),
            (std::vector<std::string>{"|Full House|1|0", "|Halo 2|0|0", "|Locked Room|0|0", "|alice's game|1|0"}));
  screenshot(main_, "e2e_arena_created.png");

  // The Lounge allows no arenas below it: its button is off, and the
  // chat command's request is refused with a status text, not a password
  // question.
  ASSERT_NO_FATAL_FAILURE(click(main_, kArenaUp));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_SUB_VECTOR;Arena/Lounge;0;0;0;0;", 2));
  settle(main_);
  ASSERT_NO_FATAL_FAILURE(double_click(main_, arena_row(0)));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_VECTOR;Arena/Lounge;0;"));
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: Arena/Lounge"));
  ASSERT_NO_FATAL_FAILURE(click(main_, kCreateArena));
  settle(main_);
  EXPECT_FALSE(visible(kNewArenaTitle)) << "the create button works where no arena may be made";
  ASSERT_NO_FATAL_FAILURE(say("/create pw"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_CREATE_VECTOR;0;;********;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_STATUS;No arena may be created in Arena/Lounge;"));
  EXPECT_TRUE(shows(kMainTitle, "label: Status: No arena may be created in Arena/Lounge"));
  EXPECT_FALSE(visible(kPasswordTitle));
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: Arena/Lounge"));
  screenshot(main_, "e2e_arena_create_refused.png");

  program_->signal(SIGTERM);
  expect_clean_end();
}

TEST_F(E2EArenaChat, LabelsModeratorsAndAdminsFollowsJoinsAndLeavesAndDropsTheLabelsOutsideTheArena) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_NO_FATAL_FAILURE(open_arena_tab());
  ASSERT_NO_FATAL_FAILURE(enter_xbox());
  EXPECT_EQ(table_rows(main_shown(), "|Nick|"), (std::vector<std::string>{"|alice (Mod)|", "|bob|"}));

  // root is the world's admin; billybob's name holds bob's and sorts
  // before it, so bob leaving must take bob's row and no other.
  sim_->control("join dave Arena/Xbox");
  sim_->control("join billybob Arena/Xbox");
  sim_->control("join root Arena/Xbox");
  sim_->control("say bob Arena/Xbox \"hello; all\"");
  sim_->control("leave bob");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_LEAVES_CHAT;Arena/Xbox;bob;"));
  ASSERT_NO_FATAL_FAILURE(say("hi dave"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_CHAT;Arena/Xbox;alice;hi dave;"));

  // Comings and goings show in the user lists and as lines of the pane;
  // bob, there as the room was entered, was not announced.
  EXPECT_TRUE(shows(kMainTitle,
                    "text: *** dave joined the room\\n*** billybob joined the room\\n*** root joined the room\\n"
                    "bob: hello; all\\n*** bob left the room\\nalice: hi dave\\n"));
  std::string tree = main_shown();
  EXPECT_EQ(table_rows(tree, "|Nick|"), (std::vector<std::string>{"|alice (Mod)|", "|billybob|", "|dave|", "|root (Admin)|"}));
  EXPECT_EQ(table_rows(tree, "||User|Ping||Console"), (std::vector<std::string>{"||alice|30||", "||billybob|50||", "||dave|50||",
                                                                        "||root|50||"}));
  screenshot(main_, "e2e_arena_chat.png");

  // In the messenger's General Chat alice moderates nothing.
  ASSERT_NO_FATAL_FAILURE(click(main_, kMessengerTab));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_VECTOR;;;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;", 2));
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: General Chat"));
  EXPECT_EQ(table_rows(main_shown(), "|Nick|"), std::vector<std::string>{"|alice|"});

  program_->signal(SIGTERM);
  expect_clean_end();
}

// alice moderates Arena/Xbox and nothing else: there a click on Kick asks
// whether to kick the selected user; in the root arena the button is not
// offered, and the same click does nothing.
TEST_F(E2EModeration, KickIsOfferedOnlyWhereTheUserHoldsRights) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_NO_FATAL_FAILURE(open_arena_tab());
  ASSERT_NO_FATAL_FAILURE(enter_xbox());
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_MODERATOR_PRIVILEGES;Arena/Xbox;alice;"));
  ASSERT_NO_FATAL_FAILURE(click(main_, kUsersTab));
  settle(main_);
  ASSERT_EQ(table_rows(main_shown(), "||User|Ping||Console"), (std::vector<std::string>{"||alice|30||", "||bob|80||"}));
  ASSERT_NO_FATAL_FAILURE(click(main_, arena_row(1)));
  ASSERT_NO_FATAL_FAILURE(click(main_, kKick));
  std::string box = warning_box();
  ASSERT_FALSE(box.empty()) << "Kick asked nothing where alice moderates";
  EXPECT_TRUE(shows("zIruZA|Question", "label: Kick bob out of Arena/Xbox?"));
  screenshot(main_, "e2e_moderation_offered.png");
  ASSERT_NO_FATAL_FAILURE(key(box, "Escape"));
  ASSERT_TRUE(gone(box));

  // Up in the root arena, where nobody moderates, with dave there to pick.
  ASSERT_NO_FATAL_FAILURE(click(main_, kArenasTab));
  ASSERT_NO_FATAL_FAILURE(click(main_, kArenaUp));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_MODERATOR_PRIVILEGES;Arena;/;"));
  sim_->control("join dave Arena");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_VECTOR;dave;"));
  ASSERT_NO_FATAL_FAILURE(click(main_, kUsersTab));
  settle(main_);
  ASSERT_EQ(table_rows(main_shown(), "||User|Ping||Console"), (std::vector<std::string>{"||alice|30||", "||dave|50||"}));
  ASSERT_NO_FATAL_FAILURE(click(main_, arena_row(1)));
  ASSERT_NO_FATAL_FAILURE(click(main_, kKick));
  // A question would take the line typed next; the line reaching the
  // engine shows that the click was over before it, and did nothing.
  ASSERT_NO_FATAL_FAILURE(say("nobody kicked"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_CHAT;nobody kicked;"));
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_ARENA_KICK;").size(), 0u);
  screenshot(main_, "e2e_moderation_withheld.png");

  program_->signal(SIGTERM);
  expect_clean_end();
}

}  // namespace
