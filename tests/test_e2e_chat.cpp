// SPDX-License-Identifier: GPL-2.0-or-later
// The chat pane of the whole program against doru-sim, read over the
// accessibility bus: each place's chat kept across moves with the room's
// joins and leaves, private conversations kept across moves and answered
// from their own entry, time stamps kept across a restart, a saved chat
// and the log of a session.
#include <algorithm>
#include <cstddef>
#include <regex>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using namespace testing_support;

const char kConversations[] = "Name|Unread";
// The chat pane's tool bar, right of the time-stamp toggle.
constexpr Spot kSaveChat{kTimestamp.x + 52, kTimestamp.y};
// The tab beside "Chat" under the pane, the first row of its list and the
// entry under the conversation shown.
constexpr Spot kMessagesTab{506, 637}, kFirstConversation{463, 97};

// The chat pane's text as the accessibility tree shows it: the text view
// whose text holds `part`, or "" when none does.
std::string pane_holding(const std::string &tree, const std::string &part) {
  size_t at = tree.find(part);
  if (at == std::string::npos) return "";
  size_t start = tree.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  size_t end = tree.find('\n', at);
  std::string line = tree.substr(start, end == std::string::npos ? std::string::npos : end - start);
  line = line.substr(line.find_first_not_of(' '));
  return line;
}

class E2EChat : public EndToEnd {
 protected:
  // A move as the user makes one: into the arenas and back out.
  void two_moves() {
    ASSERT_NO_FATAL_FAILURE(click(main_, kArenaTab));
    ASSERT_TRUE(sim_->got("WEX_CLIENT_GET_VECTORS;Arena;"));
    ASSERT_NO_FATAL_FAILURE(click(main_, kMessengerTab));
    ASSERT_TRUE(sim_->got("WEX_CLIENT_VECTOR;;;"));
    settle(main_);
  }
};

TEST_F(E2EChat, PrivateMessagesAreKeptAcrossTwoMovesWithTheirUnreadCounts) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  sim_->control("pm bob hello there");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_PM;bob;hello there;"));
  ASSERT_NO_FATAL_FAILURE(say("/pm bob hi back"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_PM;bob;hi back;"));
  ASSERT_NO_FATAL_FAILURE(say("/msg carol in the arena"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_ARENA_PM;carol;in the arena;"));
  sim_->control("arena-pm carol got it");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_ARENA_PM;carol;got it;"));
  EXPECT_TRUE(
      shows(kMainTitle,
            "text: PVT[bob]: hello there\\nPVT[you -> bob]: hi back\\nArenaPM[you -> carol]: in the arena\\n"
            // The engine's answer to the arena message, in the pane.
            "*** carol is not in this arena\\n"
            "ArenaPM[carol]: got it\\n"));

  ASSERT_NO_FATAL_FAILURE(two_moves());
  ASSERT_NO_FATAL_FAILURE(two_moves());
  // Back in General Chat, its pane shows its lines again.
  EXPECT_TRUE(shows(kMainTitle,
                    "text: PVT[bob]: hello there\\nPVT[you -> bob]: hi back\\nArenaPM[you -> carol]: in the arena\\n"
                    "*** carol is not in this arena\\nArenaPM[carol]: got it\\n"
                    "\u2014 you left General Chat \u2014\\n\u2014 you left General Chat \u2014\\n"));
  EXPECT_EQ(table_rows(shown(kMainTitle), kConversations), (std::vector<std::string>{"bob|1", "carol|1"}));
  EXPECT_TRUE(shows(kMainTitle, "page tab: Messages (2)"));

  // The tab in front and bob's conversation picked: his lines, read.
  ASSERT_NO_FATAL_FAILURE(click(main_, kMessagesTab));
  ASSERT_NO_FATAL_FAILURE(click(main_, kFirstConversation));
  EXPECT_TRUE(shows(kMainTitle, "text: PVT[bob]: hello there\\nPVT[you -> bob]: hi back\\n"));
  EXPECT_TRUE(eventually([&] {
    return table_rows(shown(kMainTitle), kConversations) == std::vector<std::string>{"bob|0", "carol|1"};
  }));
  EXPECT_TRUE(shows(kMainTitle, "page tab: Messages (1)"));
  settle(main_);
  screenshot(main_, "e2e_conversations.png");

  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  expect_clean_end();
}

// Each place keeps its chat: what was said in General Chat and in an arena
// is there again after a move away and back, with the line of the move out
// of it.  The arena's members named on entering get no line; a join and a
// leave after them do.
TEST_F(E2EChat, EachPlaceKeepsItsChatAcrossMovesWithTheJoinsAndLeavesOfItsRoom) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_TRUE(shows(kMainTitle, "label: Current Arena: General Chat"));
  ASSERT_NO_FATAL_FAILURE(say("hello general"));
  ASSERT_TRUE(shows(kMainTitle, "text: alice: hello general\\n"));

  ASSERT_NO_FATAL_FAILURE(say("/join /Arena/Xbox"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;Arena/Xbox;bob;"));
  ASSERT_TRUE(shows(kMainTitle, "label: Current Arena: Arena/Xbox"));
  ASSERT_NO_FATAL_FAILURE(say("hello xbox"));
  ASSERT_TRUE(shows(kMainTitle, "text: alice: hello xbox\\n"));
  sim_->control("join carol Arena/Xbox");
  sim_->control("leave bob");
  const std::string xbox = "text: alice: hello xbox\\n*** carol joined the room\\n*** bob left the room\\n";
  ASSERT_TRUE(shows(kMainTitle, xbox));

  // The Messenger tab leaves the arena.
  ASSERT_NO_FATAL_FAILURE(click(main_, kMessengerTab));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_VECTOR;;;"));
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: General Chat"));
  EXPECT_TRUE(shows(kMainTitle, "text: alice: hello general\\n\u2014 you left General Chat \u2014\\n"));

  ASSERT_NO_FATAL_FAILURE(say("/join /Arena/Xbox"));
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: Arena/Xbox"));
  EXPECT_TRUE(shows(kMainTitle, xbox + "\u2014 you left Arena/Xbox \u2014\\n"));
  settle(main_);
  screenshot(main_, "e2e_histories.png");

  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  expect_clean_end();
}

TEST_F(E2EChat, AReplyTypedInTheConversationGoesToItsPersonAloneAndNotToTheRoom) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_TRUE(shows(kMainTitle, "label: Current Arena: General Chat"));
  sim_->control("pm carol are you there");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_PM;carol;are you there;"));
  ASSERT_TRUE(shows(kMainTitle, "text: PVT[carol]: are you there\\n"));

  // A double-click on carol in the contacts opens her conversation with its
  // entry ready: a Return that reached the chat entry instead would say the
  // reply to the whole room.
  ASSERT_NO_FATAL_FAILURE(double_click(main_, contact_row(0)));
  ASSERT_TRUE(eventually([&] {
    return table_rows(shown(kMainTitle), kConversations) == std::vector<std::string>{"carol|0"};
  })) << "carol's conversation was not opened";
  const size_t before = sim_->received().size();
  ASSERT_NO_FATAL_FAILURE(type(main_, "on my way"));
  ASSERT_NO_FATAL_FAILURE(key(main_, "Return"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_PM;carol;on my way;"));
  // The status the Joining button sends comes after anything the reply
  // made the program send.
  ASSERT_NO_FATAL_FAILURE(click(main_, kJoining));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_ARENA_STATUS;1;1;"));
  std::vector<std::string> after = sim_->received();
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(std::min(before, after.size())));
  EXPECT_EQ(starting_with(after, "WEX_CLIENT_CHAT;"), std::vector<std::string>{});
  EXPECT_EQ(sim_->count('<', "WEX_CLIENT_PM;carol;on my way;"), 1u);
  EXPECT_TRUE(shows(kMainTitle, "text: PVT[carol]: are you there\\nPVT[you -> carol]: on my way\\n"));
  settle(main_);
  screenshot(main_, "e2e_conversation_reply.png");

  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  expect_clean_end();
}

TEST_F(E2EChat, TimeStampsFollowTheToggleAndAreRememberedAcrossARestart) {
  const std::regex stamped(R"(text: .*\[[0-2][0-9]:[0-5][0-9]\] PVT\[bob\]: stamped\\n)");
  ASSERT_NO_FATAL_FAILURE(log_in());
  sim_->control("pm bob plain");
  ASSERT_TRUE(shows(kMainTitle, "text: PVT[bob]: plain\\n"));
  ASSERT_NO_FATAL_FAILURE(click(main_, kTimestamp));
  settle(main_);
  sim_->control("pm bob stamped");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_PM;bob;stamped;"));
  std::string line;
  EXPECT_TRUE(eventually([&] {
    return std::regex_match(line = pane_holding(shown(kMainTitle), "stamped"), stamped);
  })) << line;
  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  expect_clean_end();

  // doru-sim still has alice logged in: no login dialog this time.
  start_program();
  main_ = titled(kMainTitle);
  ASSERT_FALSE(main_.empty());
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;", 2));
  sim_->control("pm bob stamped");
  EXPECT_TRUE(eventually([&] {
    return std::regex_match(line = pane_holding(shown(kMainTitle), "stamped"), stamped);
  })) << "the time stamps were not on after the restart: "
      << line;
  ASSERT_NO_FATAL_FAILURE(click(main_, kTimestamp));
  settle(main_);
  sim_->control("pm bob off again");
  EXPECT_TRUE(eventually([&] {
    line = pane_holding(shown(kMainTitle), "off again");
    return line.find("\\nPVT[bob]: off again\\n") != std::string::npos;
  })) << line;
  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  expect_clean_end();
}

TEST_F(E2EChat, TheSavedChatHoldsExactlyThePanesText) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  // The text beyond ASCII comes from the engine: typing it would go through
  // a keyboard map that xdotool changes on the fly, which a loaded machine
  // can miss.
  sim_->control("pm bob 'save me; saved \xc3\xa9t\xc3\xa9'");
  ASSERT_NO_FATAL_FAILURE(say("/pm bob saved too"));
  std::string pane;
  ASSERT_TRUE(eventually([&] {
    pane = pane_holding(shown(kMainTitle), "saved too");
    return pane.find("saved \xc3\xa9t\xc3\xa9") != std::string::npos;
  }));
  ASSERT_NO_FATAL_FAILURE(click(main_, kSaveChat));
  std::string chooser = titled("Save the chat");
  ASSERT_FALSE(chooser.empty()) << "no file chooser";
  settle(chooser);
  screenshot(chooser, "e2e_save_chat.png");
  const std::string path = home_ + "/saved.txt";
  ASSERT_NO_FATAL_FAILURE(key(chooser, "ctrl+a"));
  ASSERT_NO_FATAL_FAILURE(type(chooser, path));
  ASSERT_NO_FATAL_FAILURE(key(chooser, "Return"));
  ASSERT_TRUE(eventually([&] { return !slurp(path).empty(); })) << "nothing saved";
  std::string text = slurp(path);
  std::string escaped;
  for (char c : text)
    escaped += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ("text: " + escaped, pane);
  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  expect_clean_end();
}

TEST_F(E2EChat, TheLogOfTheRoomHoldsTheSessionsLinesAndNoPassword) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_TRUE(shows(kMainTitle, "label: Current Arena: General Chat"));
  ASSERT_NO_FATAL_FAILURE(say("gg all"));
  ASSERT_TRUE(eventually([&] { return sim_->text().find(";alice;gg all;") != std::string::npos; }));
  sim_->control("pm bob psst");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_PM;bob;psst;"));
  ASSERT_TRUE(shows(kMainTitle, "text: alice: gg all\\nPVT[bob]: psst\\n"));
  ASSERT_NO_FATAL_FAILURE(say("/join /Arena/Xbox/Locked Room,open;sesame"));
  ASSERT_TRUE(sim_->saw_part('<', "WEX_CLIENT_VECTOR;/Arena/Xbox/Locked Room;"));
  ASSERT_TRUE(sim_->saw_part('>', "WEX_CLIENT_VECTOR;Arena/Xbox/Locked Room;"));
  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  expect_clean_end();

  const std::string log = slurp(home_ + "/.ziruza/logs/General Chat.log");
  const std::regex line(R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\] (.*))");
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = log.find('\n', from)) != std::string::npos; from = at + 1) {
    std::smatch m;
    std::string one = log.substr(from, at - from);
    ASSERT_TRUE(std::regex_match(one, m, line)) << one;
    lines.push_back(m[1]);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"alice: gg all", "PVT[bob]: psst"})) << log;
  for (const char *password : {"secret", "sesame"})
    EXPECT_EQ(log.find(password), std::string::npos) << password;
}

}  // namespace
