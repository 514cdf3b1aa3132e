// SPDX-License-Identifier: GPL-2.0-or-later
// The menu of a user in the whole program against doru-sim: opened on the
// contacts, the arena's users and the chat room's users by the right
// button, the Menu key or Shift+F10; the profile it asks for; the
// moderator's items with their questions; and voice, as marks in the user
// lists and lines in the pane and the status bar.  The user's side is
// clicked and typed, the engine's side read from doru-sim's log, and what
// the windows show read over the accessibility bus once the engine is
// quiet.  Users' pictures, from a picture server of the test's own, in
// the contacts list and the arena's and the room's users lists.
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "picture_server.h"

namespace {

using namespace testing_support;

constexpr Spot kUsersTab{86, 83};
const char kQuestionTitle[] = "zIruZA|Question";
const char kConversations[] = "Name|Unread";
const char kArenaUsers[] = "||User|Ping||Console";
const char kChatUsers[] = "|Nick|";
const char kContacts[] = "Avatar|Nick|Ping|Arena";

// The menu of a contact in the messenger, and of a user of an arena the
// user moderates, where the moderator's items follow a separator.
const std::vector<std::string> kCarolsMenu = {"Private message", "Profile", "Remove from contacts", "Follow",
                                              "Copy name"};
const std::vector<std::string> kDavesMenu = {"Private message", "Profile", "Remove from contacts", "Copy name"};
const std::vector<std::string> kBobsMenuInXbox = {"Private message",     "Profile", "Add to contacts",
                                                  "Invite to this arena", "Copy name", "Kick",
                                                  "Ban from this arena", "Ban from your game"};

class UserMenu : public EndToEnd {
 protected:
  void log_in_with_contacts() {
    ASSERT_NO_FATAL_FAILURE(log_in());
    // The avatar's answer is the last datagram of the login.
    ASSERT_TRUE(sim_->saw_part('>', "WEX_CLIENT_AVATAR;carol;"));
    settle(main_);
  }

  // Into Arena/Xbox, which alice moderates, with the Users tab in front:
  // alice is its first row and bob its second.
  void enter_xbox() {
    ASSERT_NO_FATAL_FAILURE(click(main_, kArenaTab));
    ASSERT_TRUE(sim_->sent("WEX_CLIENT_SUB_VECTOR;Arena/Xbox;2;0;0;0;"));
    settle(main_);
    ASSERT_NO_FATAL_FAILURE(double_click(main_, arena_row(1)));
    ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;Arena/Xbox;bob;"));
    ASSERT_TRUE(sim_->sent("WEX_CLIENT_MODERATOR_PRIVILEGES;Arena/Xbox;alice;"));
    ASSERT_NO_FATAL_FAILURE(click(main_, kUsersTab));
    settle(main_);
    ASSERT_EQ(table_rows(shown(kMainTitle), kArenaUsers), (std::vector<std::string>{"||alice|30||", "||bob|80||"}));
  }

  // The menu the last click or key opened: a window of the program besides
  // the main window, once its items can be read.  Keys sent before it is
  // up would go to the list.  Empty when none came.
  std::string menu_up() {
    std::string found;
    eventually([&] {
      found.clear();
      for (const std::string &w : program_windows())
        if (w != main_) found = w;
      return !found.empty() && !menu_items().empty();
    });
    return found;
  }

  // The items of the menu that is up, read over the accessibility bus: its
  // window has no title.
  std::vector<std::string> menu_items() {
    return values_after(shown("", Hidden::left_out), "menu item: ");
  }

  // The question an item asks, once its menu has gone.
  std::string question_after(const std::string &menu) {
    if (!gone(menu)) return "";
    return warning_box();
  }

  // The profile window of `user`, showing `labels` in order (caption,
  // value, caption, ...), closed with Escape.
  void expect_profile(const std::string &user, const std::vector<std::string> &labels, const std::string &picture) {
    ASSERT_TRUE(sim_->got("WEX_CLIENT_GET_PROFILE;" + user + ";"));
    ASSERT_TRUE(sim_->saw_part('>', "WEX_CLIENT_USER_PROFILE;" + user + ";"));
    const std::string title = "Profile of " + user;
    std::string window = titled(title);
    ASSERT_FALSE(window.empty()) << "no window " << title;
    std::vector<std::string> read;
    eventually([&] {
      read = values_after(shown(title), "label: ");
      return read == labels;
    });
    EXPECT_EQ(read, labels);
    if (!picture.empty()) screenshot(window, picture);
    ASSERT_NO_FATAL_FAILURE(key(window, "Escape"));
    EXPECT_TRUE(gone(window)) << "Escape did not close " << title;
  }

  // Waits until the first table with `headers` holds exactly `rows`.
  ::testing::AssertionResult rows_become(const std::string &headers, const std::vector<std::string> &rows,
                                         Pictures pictures = Pictures::unnamed) {
    std::vector<std::string> last;
    if (eventually([&] { return (last = table_rows(shown(kMainTitle, Hidden::kept, pictures), headers)) == rows; }))
      return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "the table " << headers << " holds:";
    for (const std::string &r : last) failure << "\n  " << r;
    return failure;
  }
};

// GTK lists a profile's labels last to first.
std::vector<std::string> profile_labels(const std::string &name, const std::string &age, const std::string &bandwidth,
                                        const std::string &location, const std::string &consoles,
                                        const std::string &about) {
  return {about, "About:", consoles, "Consoles:", location, "Location:", bandwidth, "Bandwidth:", age, "Age:", name,
          "Name:"};
}

using E2EUserMenu = UserMenu;
using E2EVoice = UserMenu;

// The messenger holds no rights: a contact's menu has none of the
// moderator's items.  Each item has a key of its own.
TEST_F(E2EUserMenu, AContactsMenuAsksForTheProfileAndItsWindowShowsIt) {
  ASSERT_NO_FATAL_FAILURE(log_in_with_contacts());
  ASSERT_NO_FATAL_FAILURE(right_click(main_, contact_row(0)));
  std::string menu = menu_up();
  ASSERT_FALSE(menu.empty()) << "the right button opened no menu on carol";
  EXPECT_EQ(menu_items(), kCarolsMenu);
  screenshot(menu, "e2e_user_menu_contact.png");
  ASSERT_NO_FATAL_FAILURE(key(main_, "o"));
  EXPECT_TRUE(gone(menu)) << "the menu stayed up after its item";
  ASSERT_NO_FATAL_FAILURE(
      expect_profile("carol", profile_labels("carol", "30", "DSL", "Toronto", "1, 3", "Plays every evening"),
                     "e2e_user_menu_profile.png"));
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_GET_PROFILE;"),
            std::vector<std::string>{"WEX_CLIENT_GET_PROFILE;carol;"});

  program_->signal(SIGTERM);
  expect_clean_end();
}

// Where alice moderates, the menu of another user ends with the kick and
// the bans.  Kick asks first; Escape on the question sends nothing, its
// mnemonic sends the kick, and the engine's answer stays in the pane.
TEST_F(E2EUserMenu, KickFromTheMenuOfAnArenaUserAsksFirstAndTheAnswerStaysInThePane) {
  ASSERT_NO_FATAL_FAILURE(log_in_with_contacts());
  ASSERT_NO_FATAL_FAILURE(enter_xbox());

  ASSERT_NO_FATAL_FAILURE(right_click(main_, arena_row(1)));
  std::string menu = menu_up();
  ASSERT_FALSE(menu.empty()) << "the right button opened no menu on bob";
  EXPECT_EQ(menu_items(), kBobsMenuInXbox);
  screenshot(menu, "e2e_user_menu_moderator.png");
  ASSERT_NO_FATAL_FAILURE(key(main_, "k"));
  std::string box = question_after(menu);
  ASSERT_FALSE(box.empty()) << "Kick asked nothing";
  EXPECT_TRUE(shows(kQuestionTitle, "label: Kick bob out of Arena/Xbox?"));
  EXPECT_TRUE(shows(kQuestionTitle, "button: Kick"));
  screenshot(box, "e2e_user_menu_kick_question.png");
  ASSERT_NO_FATAL_FAILURE(key(box, "Escape"));
  ASSERT_TRUE(gone(box)) << "Escape did not answer the question";
  // A kick would go out before the line typed next.
  ASSERT_NO_FATAL_FAILURE(say("nobody kicked"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_CHAT;nobody kicked;"));
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_ARENA_KICK;"), std::vector<std::string>{});

  ASSERT_NO_FATAL_FAILURE(right_click(main_, arena_row(1)));
  menu = menu_up();
  ASSERT_FALSE(menu.empty()) << "no menu on bob the second time";
  ASSERT_NO_FATAL_FAILURE(key(main_, "k"));
  box = question_after(menu);
  ASSERT_FALSE(box.empty()) << "Kick asked nothing the second time";
  ASSERT_TRUE(shows(kQuestionTitle, "label: Kick bob out of Arena/Xbox?"));
  ASSERT_NO_FATAL_FAILURE(key(box, "alt+k"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_ARENA_KICK;bob;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_STATUS;bob was kicked;"));
  EXPECT_TRUE(gone(box));
  EXPECT_TRUE(shows(kMainTitle, "text: alice: nobody kicked\\n*** bob was kicked\\n*** bob left the room\\n"));
  EXPECT_TRUE(shows(kMainTitle, "label: Status: bob was kicked"));
  EXPECT_TRUE(rows_become(kArenaUsers, {"||alice|30||"}));
  EXPECT_EQ(sim_->count('<', "WEX_CLIENT_ARENA_KICK;bob;"), 1u);
  settle(main_);
  screenshot(main_, "e2e_user_menu_kicked.png");

  program_->signal(SIGTERM);
  expect_clean_end();
}

// Without the mouse on the menu: the row picked with the arrows, the menu
// opened by the Menu key on the arena's users and by Shift+F10 on the
// contacts, each on the row the arrows reached.
TEST_F(E2EUserMenu, TheMenuKeyAndShiftF10OpenTheMenuOfTheSelectedRow) {
  ASSERT_NO_FATAL_FAILURE(log_in_with_contacts());
  ASSERT_NO_FATAL_FAILURE(enter_xbox());
  ASSERT_NO_FATAL_FAILURE(click(main_, arena_row(0)));
  ASSERT_NO_FATAL_FAILURE(key(main_, "Down"));
  ASSERT_NO_FATAL_FAILURE(key(main_, "Menu"));
  std::string menu = menu_up();
  ASSERT_FALSE(menu.empty()) << "the Menu key opened no menu";
  EXPECT_EQ(menu_items(), kBobsMenuInXbox);
  ASSERT_NO_FATAL_FAILURE(key(main_, "o"));
  EXPECT_TRUE(gone(menu));
  // His location holds the field separator, and comes whole.
  ASSERT_NO_FATAL_FAILURE(expect_profile(
      "bob", profile_labels("bob", "36", "DSL", "Seattle; WA", "1, 2, 3", "Plays every evening"), ""));

  ASSERT_NO_FATAL_FAILURE(click(main_, kMessengerTab));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;", 2));
  settle(main_);
  ASSERT_NO_FATAL_FAILURE(click(main_, contact_row(0)));
  ASSERT_NO_FATAL_FAILURE(key(main_, "Down"));
  ASSERT_NO_FATAL_FAILURE(key(main_, "shift+F10"));
  menu = menu_up();
  ASSERT_FALSE(menu.empty()) << "Shift+F10 opened no menu";
  EXPECT_EQ(menu_items(), kDavesMenu);
  screenshot(menu, "e2e_user_menu_keyboard.png");
  ASSERT_NO_FATAL_FAILURE(key(main_, "p"));
  EXPECT_TRUE(gone(menu));
  // Private message leaves the conversation's entry ready for the reply.
  ASSERT_TRUE(rows_become(kConversations, {"dave|0"}));
  ASSERT_NO_FATAL_FAILURE(type(main_, "see you later"));
  ASSERT_NO_FATAL_FAILURE(key(main_, "Return"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_PM;dave;see you later;"));
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_CHAT;"), std::vector<std::string>{});

  program_->signal(SIGTERM);
  expect_clean_end();
}

// A talking user has a mark in the talking cell of both user lists of the
// arena.  Picture cells read as their sizes: the status icon before a name
// is 18x18 whatever the user does, the mark 16x16.
TEST_F(E2EVoice, TalkingMarksRingsAndTheVoiceStateShowInTheWindow) {
  ASSERT_NO_FATAL_FAILURE(log_in_with_contacts());
  ASSERT_NO_FATAL_FAILURE(enter_xbox());
  const std::string quiet = "18x18||bob|80||", talking = "18x18||bob|80|16x16|";
  ASSERT_TRUE(rows_become(kArenaUsers, {"18x18||alice|30||", quiet}, Pictures::sized));

  sim_->control("voice-on bob");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_SPEEX_ON;bob;"));
  EXPECT_TRUE(rows_become(kArenaUsers, {"18x18||alice|30||", talking}, Pictures::sized));
  EXPECT_TRUE(rows_become(kChatUsers, {"|alice (Mod)|", "|bob|16x16"}, Pictures::sized));
  settle(main_);
  screenshot(main_, "e2e_voice_talking.png");
  sim_->control("voice-off bob");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_SPEEX_OFF;bob;"));
  EXPECT_TRUE(rows_become(kArenaUsers, {"18x18||alice|30||", quiet}, Pictures::sized));
  EXPECT_TRUE(rows_become(kChatUsers, {"|alice (Mod)|", "|bob|"}, Pictures::sized));

  sim_->control("ring bob");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_SPEEX_RING;bob;"));
  EXPECT_TRUE(shows(kMainTitle, "text: *** bob is calling you\\n"));
  sim_->control("voice-start");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_SPEEX_START;"));
  EXPECT_TRUE(shows(kMainTitle, "label: Voice is on"));
  sim_->control("voice-stop");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_SPEEX_STOP;"));
  EXPECT_TRUE(shows(kMainTitle, "label: Voice is off"));
  // The ring and the voice's state leave the pane as it was.
  EXPECT_TRUE(shows(kMainTitle, "text: *** bob is calling you\\n"));

  program_->signal(SIGTERM);
  expect_clean_end();
}

// doru-sim names pictures on the test's server: carol's in answer to the
// request her coming online makes the library send, dave's when he comes
// online later, bob's when the control line gives him one while he is
// listed.  The test's pictures are twice as wide as high, so a user's own
// picture reads as 18x9 in the contacts list and 16x8 in the users lists,
// where the default reads 18x18 and an empty cell.  What the program makes
// of each address it fetched is on its standard error.
class E2EAvatars : public UserMenu {
 protected:
  E2EAvatars() {
    manual_start_ = true;
    setenv("ZIRUZA_TRACE_AVATARS", "1", 1);
    for (const char *proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(proxy);
  }
  ~E2EAvatars() override { unsetenv("ZIRUZA_TRACE_AVATARS"); }

  // Once the program has given up the picture at `path`.
  bool refused(const std::string &path) {
    const std::string line = "ziruza: avatar " + pictures_.url(path) + ": ";
    return eventually([&] { return program_->stderr_text().find(line) != std::string::npos; });
  }

  PictureServer pictures_;
};

TEST_F(E2EAvatars, TheListsShowUsersPicturesAndANonImageLeavesTheDefault) {
  const std::string wide = HttpOk("image/png", SolidPng(40, 20, 0x3366cc));
  const std::string not_a_picture = HttpOk("text/html", "<html><body>no picture here</body></html>");
  pictures_.serve("/carol.png", wide);
  pictures_.serve("/bob.png", wide);
  pictures_.serve("/dave.png", not_a_picture);
  pictures_.serve("/moved.png", not_a_picture);
  ASSERT_NO_FATAL_FAILURE(start({"--avatar-base", pictures_.url("/")}));
  ASSERT_NO_FATAL_FAILURE(log_in_with_contacts());
  EXPECT_TRUE(rows_become(kContacts, {"18x9|carol|120|Full House", "18x18|dave|0|"}, Pictures::sized));

  sim_->control("contact-online dave");
  ASSERT_TRUE(sim_->saw_part('>', "WEX_CLIENT_AVATAR;dave;"));
  ASSERT_TRUE(refused("/dave.png"));
  EXPECT_TRUE(rows_become(kContacts, {"18x9|carol|120|Full House", "18x18|dave|60|Messenger Mode"},
                          Pictures::sized));

  // bob's row is there before his picture, and takes it when it comes.
  ASSERT_NO_FATAL_FAILURE(enter_xbox());
  sim_->control("avatar bob");
  ASSERT_TRUE(sim_->saw_part('>', "WEX_CLIENT_AVATAR;bob;"));
  EXPECT_TRUE(rows_become(kArenaUsers, {"18x18||alice|30||", "18x18|16x8|bob|80||"}, Pictures::sized));
  EXPECT_TRUE(rows_become(kChatUsers, {"|alice (Mod)|", "16x8|bob|"}, Pictures::sized));
  settle(main_);
  screenshot(main_, "e2e_avatars_arena.png");

  // A new address is not his picture until it has come, and this one never does.
  sim_->control("avatar bob " + pictures_.url("/moved.png"));
  ASSERT_TRUE(refused("/moved.png"));
  EXPECT_TRUE(rows_become(kArenaUsers, {"18x18||alice|30||", "18x18||bob|80||"}, Pictures::sized));
  EXPECT_TRUE(rows_become(kChatUsers, {"|alice (Mod)|", "|bob|"}, Pictures::sized));
  EXPECT_EQ(pictures_.requests("/carol.png") + pictures_.requests("/bob.png"), 2);

  program_->signal(SIGTERM);
  expect_clean_end();
}

}  // namespace
