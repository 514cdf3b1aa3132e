// SPDX-License-Identifier: GPL-2.0-or-later
// The decoder, driven the way it runs: the test engine sends each datagram
// over the real socket, and the test checks the events it caused, the
// requests it made the client send and the state it left behind.  A few
// tests call the decoder by hand for inputs that the receive loop never
// passes on.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "errors.h"
#include "wexui_priv.h"

namespace {

using Lines = std::vector<std::string>;

const std::string W = "WEX_CLIENT_";

// Test texts write the wire escape byte 0x02 as '^': a literal such as
// "\x02b" would be read as the one hex escape \x02b.
std::string wire(std::string text) {
  for (char &c : text)
    if (c == '^') c = '\x02';
  return text;
}

// A datagram as a failure message shows it: unprintable bytes in hex, long
// ones cut.
std::string shown(const std::string &datagram) {
  std::string out;
  for (unsigned char c : datagram.substr(0, 120)) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return datagram.size() > 120 ? out + "... (" + std::to_string(datagram.size()) + " bytes)" : out;
}

Lines names(const ADM_LIST *list) {
  Lines out;
  for (; list; list = list->next) out.push_back(list->nick);
  return out;
}

// One datagram from the engine, the events it must cause and the datagrams
// the client must send because of it.
struct Case {
  std::string datagram;
  Lines events;
  Lines requests = {};
};

// Texts that events lend from the library's own state rather than from the
// datagram: counts the events whose text is not that state itself, then
// records the event as usual.
std::atomic<int> lent_elsewhere{0};

void check_lent_state(WEXEVENT id, void *data, int data_size) {
  const void *text = nullptr, *state = nullptr;
  switch (id) {
    case WEX_USER_DATA: text = data; state = nickname; break;
    case WEX_CHATMODE: text = data; state = current_chat_room; break;
    case WEX_CHAT: text = static_cast<CHAT *>(data)->chatroom; state = current_chat_room; break;
    case WEX_JOINS_CHAT: text = static_cast<JOINS_CHAT *>(data)->chatroom; state = current_chat_room; break;
    case WEX_LEAVES_CHAT: text = static_cast<LEAVES_CHAT *>(data)->chatroom; state = current_chat_room; break;
    default: break;
  }
  if (text != state) ++lent_elsewhere;
  Events::callback(id, data, data_size);
}

// The library logged in to the test engine.
class Decoder : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(login());
  }

  // Feeds the cases in order; state carries over from one to the next.
  void run(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(shown(c.datagram));
      EXPECT_EQ(feed(c.datagram), c.events);
      EXPECT_EQ(sent(), c.requests);
    }
  }

  // What the client had sent before each event `id` reached the callback:
  // a reply must be on its way before the event.  Written on the receive
  // thread while the test reads it, hence the lock.
  struct SentBefore {
    std::mutex mutex;
    Lines lines;
    Lines get() {
      std::lock_guard<std::mutex> lock(mutex);
      return lines;
    }
  };
  std::shared_ptr<SentBefore> record_sent_before(WEXEVENT id) {
    auto seen = std::make_shared<SentBefore>();
    events.on(id, [this, seen] {
      Lines got = engine.drain(200);
      std::lock_guard<std::mutex> lock(seen->mutex);
      seen->lines = std::move(got);
    });
    return seen;
  }
};

using DecoderLink = Decoder;
using DecoderArena = Decoder;
using DecoderChat = Decoder;
using DecoderPrivileges = Decoder;
using DecoderContacts = Decoder;
using DecoderVoice = Decoder;
using DecoderRules = Decoder;

// The library before it is attached, for the link messages that look at the
// connection state.
class DecoderLinkState : public LibraryTest {};

// The decoder called by hand, with no receive thread: for what the receive
// loop filters out before the decoder sees it.
class DecoderDirect : public ::testing::Test {
 protected:
  void SetUp() override {
    events.reset();
    ReInit(Events::callback);
  }
  void TearDown() override { events.reset(); }

  Lines decode(const std::string &datagram) {
    std::vector<char> buf(datagram.begin(), datagram.end());
    buf.push_back('\0');
    parsePackets(buf.data());
    Lines got;
    while (auto e = events.next(0)) got.push_back(*e);
    return got;
  }

  Events &events = Events::get();
};

// Link and login.

TEST_F(DecoderLink, LinkAndLoginMessages) {
  run({
      {W + "AUTHENTICATION_FAILED;", {"9"}},
      {W + "CONNECTED_ARENA;", {"13"}},
      {W + "CONNECTED_MESSENGER;", {"14"}},
      {W + "DHCP_FAILURE;00:0d:3a:11:22:33;", {"19 00:0d:3a:11:22:33"}},
      {W + "DHCP_FAILURE;", {}},
      {W + "LOCAL_DEVICE;00:50:f2:aa:bb:cc;", {"27 00:50:f2:aa:bb:cc"}},
      {W + "LOCAL_DEVICE;", {}},
      {W + "REMOTE_ARENA_DEVICE;bob;00:50:f2:01:02:03;", {"33 bob|00:50:f2:01:02:03"}},
      {W + "REMOTE_ARENA_DEVICE;bob;", {}},
      {W + "STATUS;Connecting to server;", {"37 Connecting to server"}},
      {W + "STATUS;", {}},
      {W + "METRICS;orb1;yes;10.0.0.2;3074;7.0;linux;wex;eth0;no;100;200;300;400;3000000000;600;upnp;",
       {"29 orb1|yes|10.0.0.2|3074|7.0|linux|wex|eth0|no|100|200|300|400|3000000000|600|upnp"}},
      {W + "METRICS;orb1;yes;10.0.0.2;3074;7.0;linux;wex;eth0;no;100;200;300;400;500;600;", {}},
      {W + "USER_PROFILE;bob;31;DSL;Berlin;yes;No;YES;hello;", {"41 bob|31|DSL|Berlin|5|hello"}},
      {W + "USER_PROFILE;bob;31;DSL;Berlin;yes;No;YES;", {}},
      // Already found, already attached: the engine stays as chosen.
      {W + "ENGINE_HERE;", {}},
      {W + "ATTACH;", {}},
      {W + "ENGINE_IN_USE;", {}},
      {W + "LOGGED_IN;", {"28"}},
  });
  // A refused login leaves the link as it was.
  EXPECT_EQ(discovered, 1);
  EXPECT_EQ(attached, 1);
  EXPECT_EQ(Logged_in, 1);
}

TEST_F(DecoderLink, NotLoggedInLogsInAutomaticallyOnlyOnFlagOne) {
  StdoutCapture out;
  run({
      {W + "NOT_LOGGED_IN;bob;secret;1;", {}, {"WEX_CLIENT_LOGIN;bob;secret;"}},
      // The credentials are in wire form already: they go back unchanged.
      {W + wire("NOT_LOGGED_IN;b^b;p^ss;1;"), {}, {wire("WEX_CLIENT_LOGIN;b^b;p^ss;")}},
      {W + "NOT_LOGGED_IN;bob;secret;01;", {}, {"WEX_CLIENT_LOGIN;bob;secret;"}},
      {W + "NOT_LOGGED_IN;bob;secret;0;", {"31 bob|secret"}},
      {W + "NOT_LOGGED_IN;bob;secret;2;", {"31 bob|secret"}},
      {W + "NOT_LOGGED_IN;bob;secret;", {"31 bob|secret"}},
      {W + "NOT_LOGGED_IN;bob;", {"31 bob|"}},
      {W + "NOT_LOGGED_IN;", {"31 |"}},
      {W + "NOT_LOGGED_IN", {"31 |"}},
      // An empty user collapses: the second field is read as the user and
      // the flag as the password, and no flag is left.
      {W + "NOT_LOGGED_IN;;bob;1;", {"31 bob|1"}},
  });
  // Neither the offer nor the reply shows the password in the trace.
  EXPECT_EQ(out.text().find("secret"), std::string::npos);
}

TEST_F(DecoderLink, UserProfileSetsABitPerYes) {
  struct Answers {
    const char *first, *second, *third;
    unsigned consoles;
  };
  const Answers table[] = {
      {"yes", "No", "YES", 5}, {"Yes", "yes", "yes", 7}, {"No", "Yes", "no", 2},
      {"no", "no", "no", 0},   {"Y", "Yes!", "1", 0},    {"yEs", "YeS", "true", 3},
  };
  for (const Answers &a : table) {
    std::string datagram = W + "USER_PROFILE;bob;31;DSL;Berlin;" + a.first + ";" + a.second + ";" + a.third + ";hi;";
    SCOPED_TRACE(datagram);
    EXPECT_EQ(feed(datagram), Lines{"41 bob|31|DSL|Berlin|" + std::to_string(a.consoles) + "|hi"});
  }
}

TEST_F(DecoderLink, UserDataKeepsSixteenCharacters) {
  struct Name {
    std::string sent, kept;
  };
  const Name table[] = {
      {"bob", "bob"},
      {"abcdefghijklmnop", "abcdefghijklmnop"},
      {"abcdefghijklmnopq", "abcdefghijklmnop"},
      {"abcdefghijklmnopqrst", "abcdefghijklmnop"},
  };
  for (const Name &n : table) {
    SCOPED_TRACE(n.sent);
    EXPECT_EQ(feed(W + "USER_DATA;" + n.sent + ";"), Lines{"40 " + n.kept});
    EXPECT_EQ(std::string(nickname), n.kept);
  }
  EXPECT_EQ(feed(W + "USER_DATA;"), Lines{});
  EXPECT_EQ(std::string(nickname), "abcdefghijklmnop");
}

TEST_F(DecoderLinkState, FollowsAttachLoginAndDetach) {
  ASSERT_NO_FATAL_FAILURE(discover());
  struct Step {
    std::string datagram;
    Lines events, requests;
    int discovered, attached, logged_in;
  };
  const Step steps[] = {
      {W + "ENGINE_IN_USE;", {"21"}, {}, 1, 0, 0},
      {W + "ATTACH;", {"8"}, {"WEX_CLIENT_GETSTATE;"}, 1, 1, 0},
      {W + "ATTACH;", {}, {}, 1, 1, 0},
      {W + "ENGINE_IN_USE;", {}, {}, 1, 1, 0},
      {W + "ENGINE_HERE;", {}, {}, 1, 1, 0},
      {W + "USER_DATA;abcdefghijklmnopqrst;", {"40 abcdefghijklmnop"}, {}, 1, 1, 1},
      {W + "DETACH;", {"18"}, {}, 1, 0, 0},
      // The engine is still known, so it may attach again.
      {W + "ATTACH;", {"8"}, {"WEX_CLIENT_GETSTATE;"}, 1, 1, 0},
      {W + "LOGGED_IN;", {"28"}, {}, 1, 1, 1},
      {W + "DETACH;", {"18"}, {}, 1, 0, 0},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.datagram);
    EXPECT_EQ(feed(s.datagram), s.events);
    EXPECT_EQ(sent(), s.requests);
    EXPECT_EQ(discovered, s.discovered);
    EXPECT_EQ(attached, s.attached);
    EXPECT_EQ(Logged_in, s.logged_in);
  }
  // A DETACH leaves the own name alone.
  EXPECT_EQ(std::string(nickname), "abcdefghijklmnop");
}

// Arena tree.

TEST_F(DecoderArena, ArenaTreeMessages) {
  run({
      {W + "SUB_VECTOR;Arena/Halo 2;12;3;1;16;", {"38 Arena/Halo 2|12|3|1|16"}},
      {W + "SUB_VECTOR;Arena/Halo 2;12;3;1;", {}},
      {W + "USER_SUB_VECTOR;Arena/Halo 2/bob;2;0;1;8;friday night;", {"42 Arena/Halo 2/bob|2|0|1|8|friday night"}},
      {W + "USER_SUB_VECTOR;Arena/Halo 2/bob;2;0;1;8;", {"42 Arena/Halo 2/bob|2|0|1|8|"}},
      {W + "USER_SUB_VECTOR;Arena/Halo 2/bob;2;0;1;", {}},
      {W + "SUB_VECTOR_UPDATE;Arena/Halo 2;13;3;", {"39 Arena/Halo 2|13|3"}},
      {W + "SUB_VECTOR_UPDATE;Arena/Halo 2;13;", {}},
      {W + "SPECIFIC_COUNT;Arena/Halo 2;13;3;", {"36 Arena/Halo 2|13|3"}},
      {W + "SPECIFIC_COUNT;Arena/Halo 2;13;", {}},
      {W + "REMOVE_SUB_VECTOR;Arena/Halo 2/bob;", {"35 Arena/Halo 2/bob"}},
      {W + "REMOVE_SUB_VECTOR;", {}},
      {W + "VECTOR_DISALLOWED;Arena/Locked;Wrong password;", {"44 Arena/Locked|Wrong password"}},
      {W + "VECTOR_DISALLOWED;Arena/Locked;", {}},
  });
}

TEST_F(DecoderArena, VectorSetsTheCurrentArena) {
  struct Step {
    std::string datagram;
    Lines events;
    std::string arena_after;
  };
  const Step steps[] = {
      {W + "VECTOR;Arena/Halo 2;1;", {"43 Arena/Halo 2|1"}, "Arena/Halo 2"},
      {W + "VECTOR;", {}, "Arena/Halo 2"},
      {W + "VECTOR;Arena;", {"43 Arena|0"}, "Arena"},
      // An empty path collapses, so the flag in its place says "no arena"
      // and is used up; a creation flag may follow it.
      {W + "VECTOR;;1;", {"43 |0"}, ""},
      {W + "VECTOR;Arena;0;", {"43 Arena|0"}, "Arena"},
      {W + "VECTOR;;0;", {"43 |0"}, ""},
      {W + "VECTOR;Arena;1;", {"43 Arena|1"}, "Arena"},
      {W + "VECTOR;;1;1;", {"43 |1"}, ""},
      {W + "VECTOR;1;", {"43 |0"}, ""},
      {W + "VECTOR;Arena/Halo 2;7;extra;", {"43 Arena/Halo 2|7"}, "Arena/Halo 2"},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.datagram);
    EXPECT_EQ(feed(s.datagram), s.events);
    // Outside chat mode a VECTOR asks for nothing.
    EXPECT_EQ(sent(), Lines{});
    EXPECT_EQ(std::string(current_arena), s.arena_after);
  }
}

TEST_F(DecoderArena, VectorInChatModeAsksForTheArenasRoomFirst) {
  ASSERT_EQ(feed(W + "CHATMODE;Arena/Halo 2;"), Lines{"12 Arena/Halo 2"});
  auto before = record_sent_before(WEX_VECTOR);

  EXPECT_EQ(feed(W + "VECTOR;Arena/Halo 2/bob;1;"), Lines{"43 Arena/Halo 2/bob|1"});
  EXPECT_EQ(before->get(), Lines{"WEX_CLIENT_CHATMODE;Arena/Halo 2/bob;"});

  EXPECT_EQ(feed(W + "VECTOR;;1;"), Lines{"43 |0"});
  EXPECT_EQ(before->get(), Lines{"WEX_CLIENT_CHATMODE;General Chat;"});
  EXPECT_EQ(sent(), Lines{});
  // Only the engine's CHATMODE answer moves the room.
  EXPECT_EQ(std::string(current_chat_room), "Arena/Halo 2");

  // Logged out, the request is not allowed; the event still comes.
  ASSERT_EQ(feed(W + "DETACH;"), Lines{"18"});
  EXPECT_EQ(feed(W + "VECTOR;Arena;0;"), Lines{"43 Arena|0"});
  EXPECT_EQ(before->get(), Lines{});
  EXPECT_EQ(sent(), Lines{});
}

// Users and chat.

TEST_F(DecoderChat, UsersInTheArena) {
  run({
      {W + "JOINS_VECTOR;bob;", {"24 bob"}},
      {W + "JOINS_VECTOR;", {}},
      {W + "LEAVES_VECTOR;bob;", {"26 bob"}},
      {W + "LEAVES_VECTOR;", {}},
      {W + "ARENA_PING;bob;45;2;3;04;", {"5 bob|45|2|3|1|0|0|0|1|04"}},
      {W + "ARENA_PING;bob;45;2;3;", {"5 bob|45|2|3|0|0|0|0|0|"}},
      {W + "ARENA_PING;bob;45;2;", {}},
      {W + "ARENA_PING;bob;45;2;3;x1y3z;", {"5 bob|45|2|3|0|1|0|1|0|x1y3z"}},
      {W + "ARENA_PING;bob;45;2;3;56789;", {"5 bob|45|2|3|0|0|0|0|0|56789"}},
      {W + "ARENA_PING;bob;45;2;3;43210;", {"5 bob|45|2|3|1|1|1|1|1|43210"}},
      {W + "ARENA_PING;bob;45;2;3;11;", {"5 bob|45|2|3|0|1|0|0|0|11"}},
      {W + "ARENA_STATUS;2;1;", {"7 2|1"}},
      {W + "ARENA_STATUS;-1;0;", {"7 -1|0"}},
      {W + "ARENA_STATUS;2;", {}},
      {W + "ARENA_PM;bob;gg;", {"6 bob|gg"}},
      {W + "ARENA_PM;bob;", {}},
  });
}

TEST_F(DecoderChat, ChatmodeSetsTheRoom) {
  struct Step {
    std::string datagram;
    Lines events;
    std::string room_after;
  };
  const Step steps[] = {
      {W + "CHATMODE;Arena/Halo 2;", {"12 Arena/Halo 2"}, "Arena/Halo 2"},
      {W + "CHATMODE;", {"12 "}, ""},
      {W + "CHATMODE;General Chat;extra;", {"12 General Chat"}, "General Chat"},
      {W + "CHATMODE;;;", {"12 "}, ""},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.datagram);
    EXPECT_EQ(feed(s.datagram), s.events);
    EXPECT_EQ(std::string(current_chat_room), s.room_after);
  }
}

TEST_F(DecoderChat, OnlyTheCurrentRoomIsHeard) {
  run({
      {W + "CHATMODE;Lobby;", {"12 Lobby"}},
      {W + "CHAT;Lobby;bob;hello;", {"11 Lobby|bob|hello"}},
      {W + "CHAT;lobby;bob;hello;", {"11 Lobby|bob|hello"}},
      {W + "CHAT;LOBBY;bob;hello;", {"11 Lobby|bob|hello"}},
      {W + "CHAT;Other;bob;hello;", {}},
      {W + "CHAT;Lobby2;bob;hello;", {}},
      {W + "CHAT;Lobb;bob;hello;", {}},
      {W + "CHAT;Lobby;bob;", {}},
      {W + "CHAT;Lobby;", {}},
      {W + "CHAT;;bob;hello;", {}},
      {W + "JOINS_CHAT;lObBy;bob;", {"23 Lobby|bob|0|0"}},
      {W + "JOINS_CHAT;Other;bob;", {}},
      {W + "JOINS_CHAT;Lobby;", {}},
      {W + "LEAVES_CHAT;LOBBY;bob;", {"25 Lobby|bob"}},
      {W + "LEAVES_CHAT;Other;bob;", {}},
      {W + "LEAVES_CHAT;Lobby;", {}},
      // Out of chat mode no room matches.
      {W + "CHATMODE;", {"12 "}},
      {W + "CHAT;Lobby;bob;hello;", {}},
      {W + "JOINS_CHAT;Lobby;bob;", {}},
      {W + "LEAVES_CHAT;Lobby;bob;", {}},
  });
}

// Privileges.

TEST_F(DecoderPrivileges, AdminPrivilegesReplaceTheListNewestFirst) {
  struct Step {
    std::string datagram;
    Lines events, admins_after;
  };
  const Lines replaced = {std::to_string(WEX_ADMINS_REPLACED)};
  const Step steps[] = {
      {W + "ADMIN_PRIVILEGES;a/b/a;", replaced, {"b", "a"}},
      // Without its list field the message leaves the list alone, and says nothing.
      {W + "ADMIN_PRIVILEGES;", {}, {"b", "a"}},
      {W + "ADMIN_PRIVILEGES;;;", {}, {"b", "a"}},
      {W + "ADMIN_PRIVILEGES;x;", replaced, {"x"}},
      {W + "ADMIN_PRIVILEGES;//c///d//;", replaced, {"d", "c"}},
      {W + "ADMIN_PRIVILEGES;Bob/bob/BOB;", replaced, {"Bob"}},
      {W + "ADMIN_PRIVILEGES;/;", replaced, {}},
      {W + "ADMIN_PRIVILEGES;abcdefghijklmnopqrst/abcdefghijklmnopXY/e;", replaced, {"e", "abcdefghijklmnop"}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.datagram);
    EXPECT_EQ(feed(s.datagram), s.events);
    EXPECT_EQ(sent(), Lines{});
    EXPECT_EQ(names(admins), s.admins_after);
  }
}

TEST_F(DecoderPrivileges, ModeratorPrivilegesReplaceTheListAndReportIt) {
  struct Step {
    std::string datagram;
    Lines events, mods_after;
  };
  const Step steps[] = {
      {W + "MODERATOR_PRIVILEGES;;x/y;", {"30 |x/y"}, {"y", "x"}},
      {W + "MODERATOR_PRIVILEGES;Arena/Halo 2;p/q/p;", {"30 Arena/Halo 2|p/q/p"}, {"q", "p"}},
      {W + "MODERATOR_PRIVILEGES;Arena/Halo 2;", {}, {"q", "p"}},
      {W + "MODERATOR_PRIVILEGES;;", {}, {"q", "p"}},
      {W + "MODERATOR_PRIVILEGES;", {}, {"q", "p"}},
      {W + "MODERATOR_PRIVILEGES", {}, {"q", "p"}},
      {W + "MODERATOR_PRIVILEGES;;;;z;", {"30 |z"}, {"z"}},
      {W + "MODERATOR_PRIVILEGES;Arena;//m//n//;", {"30 Arena|//m//n//"}, {"n", "m"}},
      {W + "MODERATOR_PRIVILEGES;Arena;abcdefghijklmnopqrst;", {"30 Arena|abcdefghijklmnopqrst"}, {"abcdefghijklmnop"}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.datagram);
    EXPECT_EQ(feed(s.datagram), s.events);
    EXPECT_EQ(names(mods), s.mods_after);
  }
}

// A list as long as an arena's can get, then a shorter one: every name of
// the list in force is found in any case, and no name of the one before.
TEST_F(DecoderPrivileges, LongListsAreFoundWholeAndReplacedWhole) {
  const auto names_from = [](int first, int count) {
    std::vector<std::string> names;
    for (int i = first; i < first + count; ++i) names.push_back("Player" + std::to_string(i));
    return names;
  };
  const auto joined = [](const std::vector<std::string> &names) {
    std::string list;
    for (const std::string &n : names) list += n + "/";
    return list;
  };
  const auto upper = [](std::string n) {
    for (char &c : n) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return n;
  };
  const std::vector<std::string> big = names_from(0, 1000), small = names_from(5000, 40);
  struct Step {
    const std::vector<std::string> &now;
    const std::vector<std::string> &gone;
  } steps[] = {{big, small}, {small, big}, {big, small}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.now.size());
    ASSERT_EQ(feed(W + "ADMIN_PRIVILEGES;" + joined(s.now) + ";"), Lines{std::to_string(WEX_ADMINS_REPLACED)});
    EXPECT_EQ(names(admins), Lines(s.now.rbegin(), s.now.rend()));
    for (const std::string &n : s.now) {
      ADM_LIST *found = Search_adm(upper(n).c_str());
      ASSERT_NE(found, nullptr) << n;
      EXPECT_EQ(found->nick, n);
    }
    for (const std::string &n : s.gone) EXPECT_EQ(Search_adm(n.c_str()), nullptr) << n;
  }
  // Names added one at a time after a refill grow the same index.
  for (const std::string &n : small) ASSERT_NE(Insert_admin(n.c_str()), nullptr);
  for (const std::vector<std::string> *list : {&big, &small})
    for (const std::string &n : *list) ASSERT_NE(Search_adm(n.c_str()), nullptr) << n;
  EXPECT_EQ(names(admins).size(), big.size() + small.size());
}

TEST_F(DecoderPrivileges, JoinsChatMarksPrivilegedUsers) {
  ASSERT_EQ(feed(W + "ADMIN_PRIVILEGES;ann/both/abcdefghijklmnopqrst;"), Lines{std::to_string(WEX_ADMINS_REPLACED)});
  ASSERT_EQ(feed(W + "MODERATOR_PRIVILEGES;Arena;mo/BOTH;"), Lines{"30 Arena|mo/BOTH"});
  run({
      {W + "CHATMODE;Lobby;", {"12 Lobby"}},
      {W + "JOINS_CHAT;Lobby;both;", {"23 Lobby|both|1|1"}},
      {W + "JOINS_CHAT;Lobby;ann;", {"23 Lobby|ann|1|0"}},
      {W + "JOINS_CHAT;Lobby;MO;", {"23 Lobby|MO|0|1"}},
      {W + "JOINS_CHAT;Lobby;nobody;", {"23 Lobby|nobody|0|0"}},
      // Stored cut to 16, the long name still finds itself.
      {W + "JOINS_CHAT;Lobby;abcdefghijklmnopqrst;", {"23 Lobby|abcdefghijklmnopqrst|1|0"}},
      {W + "JOINS_CHAT;Lobby;abcdefghijklmnopXYZ;", {"23 Lobby|abcdefghijklmnopXYZ|1|0"}},
      {W + "JOINS_CHAT;Lobby;abcdefghijklmno;", {"23 Lobby|abcdefghijklmno|0|0"}},
  });
  EXPECT_NE(Search_adm("ABCDEFGHIJKLMNOPQRST"), nullptr);
  EXPECT_NE(Search_adm("abcdefghijklmnop"), nullptr);

  // The lists hold until the next privilege message, across a DETACH.
  ASSERT_EQ(feed(W + "DETACH;"), Lines{"18"});
  EXPECT_EQ(names(admins), (Lines{"abcdefghijklmnop", "both", "ann"}));
  EXPECT_EQ(names(mods), (Lines{"BOTH", "mo"}));
}

// Who may kick or ban: anyone in either list, found as the lists find
// names, and only while in an arena.  Each step's messages, then everyone
// of `asked` for whom the answer is 1.
TEST_F(DecoderPrivileges, MayModerateHoldsInAnArenaForEitherList) {
  const Lines asked = {"root", "alice", "ALICE", "bob", "abcdefghijklmnopXYZ", ""};
  struct Step {
    const char *what;
    Lines datagrams, may;
  };
  const Step steps[] = {
      {"no arena, no lists", {W + "VECTOR;0;"}, {}},
      {"lists, but no arena",
       {W + "ADMIN_PRIVILEGES;root/abcdefghijklmnopqrst;", W + "MODERATOR_PRIVILEGES;Arena/Xbox;alice;"},
       {}},
      {"in an arena", {W + "VECTOR;Arena/Xbox;1;"}, {"root", "alice", "ALICE", "abcdefghijklmnopXYZ"}},
      {"the moderator list emptied", {W + "MODERATOR_PRIVILEGES;Arena/Xbox;/;"}, {"root", "abcdefghijklmnopXYZ"}},
      {"the admin list emptied", {W + "ADMIN_PRIVILEGES;/;"}, {}},
      {"a moderator list with no arena named", {W + "MODERATOR_PRIVILEGES;;bob;"}, {"bob"}},
      {"out to the messenger, the list kept", {W + "VECTOR;0;"}, {}},
      {"back in an arena", {W + "VECTOR;Arena/Lounge;0;"}, {"bob"}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    for (const std::string &d : s.datagrams) ASSERT_EQ(feed(d).size(), 1u) << d;
    Lines may;
    for (const std::string &user : asked)
      if (MayModerate(user.c_str()) == 1) may.push_back(user);
    EXPECT_EQ(may, s.may);
    EXPECT_EQ(MayModerate(nullptr), 0);
  }
}

// The front end asks on its own thread while the receive thread refills
// the lists and moves from arena to arena: the race detector watches the
// two, and once the engine is quiet the answer is its last word.
TEST_F(DecoderPrivileges, MayModerateIsAskedSafelyBesideTheDecoder) {
  std::atomic<bool> done{false};
  std::atomic<int> odd{0};
  std::thread asker([&] {
    while (!done) {
      const int answer = MayModerate("alice");
      if (answer != 0 && answer != 1) ++odd;
    }
  });
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(feed(W + "VECTOR;Arena/Xbox;1;").size(), 1u);
    EXPECT_EQ(feed(W + (i % 2 ? "ADMIN_PRIVILEGES;x/alice/y;" : "MODERATOR_PRIVILEGES;Arena/Xbox;alice/z;")).size(),
              1u);
    EXPECT_EQ(feed(W + "ADMIN_PRIVILEGES;x;").size(), 1u);
    EXPECT_EQ(feed(W + "MODERATOR_PRIVILEGES;Arena/Xbox;z;").size(), 1u);
    EXPECT_EQ(feed(W + "VECTOR;0;").size(), 1u);
  }
  EXPECT_EQ(feed(W + "VECTOR;Arena/Xbox;1;").size(), 1u);
  done = true;
  asker.join();
  EXPECT_EQ(odd, 0);
  EXPECT_EQ(MayModerate("alice"), 0);
  EXPECT_EQ(MayModerate("x"), 1);
}

// Contacts and messenger.

TEST_F(DecoderContacts, ContactAndMessengerMessages) {
  run({
      {W + "ADD_CONTACT;bob;", {"1 bob"}},
      {W + "ADD_CONTACT;", {}},
      {W + "REMOVE_CONTACT;bob;", {"34 bob"}},
      {W + "REMOVE_CONTACT;", {}},
      {W + "CONTACT_ONLINE;bob;", {"16 bob"}, {"WEX_CLIENT_AVATAR;bob;"}},
      {W + "CONTACT_ONLINE;", {}},
      {W + "CONTACT_OFFLINE;bob;", {"15 bob"}},
      {W + "CONTACT_OFFLINE;", {}},
      {W + "PM;bob;hi there;", {"32 bob|hi there"}},
      {W + "PM;bob;", {}},
      {W + "INVITE;bob;Arena/Halo 2;20:15;join us;", {"22 bob|Arena/Halo 2|20:15|join us"}},
      {W + "INVITE;bob;Arena/Halo 2;20:15;", {"22 bob|Arena/Halo 2|20:15|"}},
      {W + "INVITE;bob;Arena/Halo 2;", {}},
      {W + "AVATAR;bob;http://avatars.example/bob.png;", {"10 bob|http://avatars.example/bob.png"}},
      {W + "AVATAR;bob;", {}},
      {W + "APP_SPECIFIC;favourite map?;Lockout;", {"3 favourite map?|Lockout"}},
      {W + "APP_SPECIFIC;favourite map?;", {}},
  });
}

TEST_F(DecoderContacts, ContactPingReadsAPingOrAState) {
  run({
      {W + "CONTACT_PING;bob;120;13;", {"17 bob||120|0|1|0|1|0|13"}},
      {W + "CONTACT_PING;bob;120;", {"17 bob||120|0|0|0|0|0|"}},
      {W + "CONTACT_PING;bob;Away;80;", {"17 bob|Away|80|0|0|0|0|0|"}},
      {W + "CONTACT_PING;bob;Away;80;024;", {"17 bob|Away|80|1|0|1|0|1|024"}},
      // A number 0 is no ping: it is the state text, and the ping follows.
      {W + "CONTACT_PING;bob;0;80;", {"17 bob|0|80|0|0|0|0|0|"}},
      {W + "CONTACT_PING;bob;In Game;0;", {"17 bob|In Game|0|0|0|0|0|0|"}},
      {W + "CONTACT_PING;bob;12abc;3;", {"17 bob||12|0|0|0|1|0|3"}},
      {W + "CONTACT_PING;bob;Away;", {}},
      {W + "CONTACT_PING;bob;", {}},
      {W + "CONTACT_PING;", {}},
  });
}

TEST_F(DecoderContacts, ContactOnlineAsksForTheAvatarBeforeTheEvent) {
  auto before = record_sent_before(WEX_CONTACT_ONLINE);
  EXPECT_EQ(feed(W + "CONTACT_ONLINE;bob;"), Lines{"16 bob"});
  EXPECT_EQ(before->get(), Lines{"WEX_CLIENT_AVATAR;bob;"});

  // The name goes out exactly as it came, escape bytes and all.
  EXPECT_EQ(feed(W + wire("CONTACT_ONLINE;b^b;")), Lines{wire("16 b^b")});
  EXPECT_EQ(before->get(), Lines{wire("WEX_CLIENT_AVATAR;b^b;")});

  // Logged out, no request is allowed; the contact is still reported.
  ASSERT_EQ(feed(W + "DETACH;"), Lines{"18"});
  EXPECT_EQ(feed(W + "CONTACT_ONLINE;bob;"), Lines{"16 bob"});
  EXPECT_EQ(before->get(), Lines{});
  EXPECT_EQ(sent(), Lines{});
}

// Voice.

TEST_F(DecoderVoice, VoiceSignalling) {
  run({
      {W + "SPEEX;", {}},
      {W + "SPEEX", {}},
      {W + "SPEEX;bob;\x01\x7f\x80\xff voice bytes;", {}},
      {W + "SPEEX_ON;bob;", {"47 bob"}},
      {W + "SPEEX_ON;", {}},
      {W + "SPEEX_OFF;bob;", {"46 bob"}},
      {W + "SPEEX_OFF;", {}},
      {W + "SPEEX_START;", {"48"}},
      {W + "SPEEX_STOP;", {"49"}},
      {W + "SPEEX_RING;bob;", {"50 bob"}},
      {W + "SPEEX_RING;", {}},
  });
}

// Rules every message follows.

// For each message, every count of fields from none to one more than it
// takes, with and without the final ';': too few required fields give no
// event, an absent optional field its default, an extra field is ignored.
TEST_F(DecoderRules, EveryFieldCountFromNoneToOneTooMany) {
  struct Shape {
    std::string opcode;
    Lines fields;
    size_t required;
    // The event for each count of fields from `required` up to all of them;
    // none at all for a message that never gives one.
    Lines outcomes;
  };
  const Shape shapes[] = {
      {"AUTHENTICATION_FAILED", {}, 0, {"9"}},
      {"CONNECTED_ARENA", {}, 0, {"13"}},
      {"CONNECTED_MESSENGER", {}, 0, {"14"}},
      {"LOGGED_IN", {}, 0, {"28"}},
      {"DHCP_FAILURE", {"dev"}, 1, {"19 dev"}},
      {"LOCAL_DEVICE", {"dev"}, 1, {"27 dev"}},
      {"METRICS",
       {"orb", "yes", "1.2.3.4", "3074", "1.0", "linux", "wex", "eth0", "no", "1", "2", "3", "4", "5", "6", "cap"},
       16,
       {"29 orb|yes|1.2.3.4|3074|1.0|linux|wex|eth0|no|1|2|3|4|5|6|cap"}},
      {"NOT_LOGGED_IN", {"bob", "pw", "0"}, 0, {"31 |", "31 bob|", "31 bob|pw", "31 bob|pw"}},
      {"REMOTE_ARENA_DEVICE", {"bob", "dev"}, 2, {"33 bob|dev"}},
      {"STATUS", {"ready"}, 1, {"37 ready"}},
      {"USER_DATA", {"bob"}, 1, {"40 bob"}},
      {"USER_PROFILE", {"bob", "30", "DSL", "Here", "Yes", "No", "Yes", "hi"}, 8, {"41 bob|30|DSL|Here|5|hi"}},
      {"VECTOR", {"Arena/A", "1"}, 1, {"43 Arena/A|0", "43 Arena/A|1"}},
      {"SUB_VECTOR", {"Arena/A", "3", "1", "1", "8"}, 5, {"38 Arena/A|3|1|1|8"}},
      {"USER_SUB_VECTOR", {"Arena/A", "3", "1", "1", "8", "desc"}, 5,
       {"42 Arena/A|3|1|1|8|", "42 Arena/A|3|1|1|8|desc"}},
      {"SUB_VECTOR_UPDATE", {"Arena/A", "3", "1"}, 3, {"39 Arena/A|3|1"}},
      {"SPECIFIC_COUNT", {"Arena/A", "3", "1"}, 3, {"36 Arena/A|3|1"}},
      {"REMOVE_SUB_VECTOR", {"Arena/A"}, 1, {"35 Arena/A"}},
      {"VECTOR_DISALLOWED", {"Arena/A", "full"}, 2, {"44 Arena/A|full"}},
      {"JOINS_VECTOR", {"bob"}, 1, {"24 bob"}},
      {"LEAVES_VECTOR", {"bob"}, 1, {"26 bob"}},
      {"ARENA_PING", {"bob", "45", "2", "3", "04"}, 4, {"5 bob|45|2|3|0|0|0|0|0|", "5 bob|45|2|3|1|0|0|0|1|04"}},
      {"ARENA_STATUS", {"2", "1"}, 2, {"7 2|1"}},
      {"ARENA_PM", {"bob", "gg"}, 2, {"6 bob|gg"}},
      // Leaves the client in the room "Lobby" for the chat messages below.
      {"CHATMODE", {"Lobby"}, 0, {"12 ", "12 Lobby"}},
      {"CHAT", {"Lobby", "bob", "hi"}, 3, {"11 Lobby|bob|hi"}},
      {"JOINS_CHAT", {"Lobby", "bob"}, 2, {"23 Lobby|bob|0|0"}},
      {"LEAVES_CHAT", {"Lobby", "bob"}, 2, {"25 Lobby|bob"}},
      {"MODERATOR_PRIVILEGES", {"Arena/A", "x/y"}, 2, {"30 Arena/A|x/y"}},
      {"ADD_CONTACT", {"bob"}, 1, {"1 bob"}},
      {"REMOVE_CONTACT", {"bob"}, 1, {"34 bob"}},
      {"CONTACT_ONLINE", {"bob"}, 1, {"16 bob"}},
      {"CONTACT_OFFLINE", {"bob"}, 1, {"15 bob"}},
      {"CONTACT_PING", {"bob", "Away", "80", "13"}, 3, {"17 bob|Away|80|0|0|0|0|0|", "17 bob|Away|80|0|1|0|1|0|13"}},
      {"PM", {"bob", "hi"}, 2, {"32 bob|hi"}},
      {"INVITE", {"bob", "Arena/A", "noon", "come"}, 3, {"22 bob|Arena/A|noon|", "22 bob|Arena/A|noon|come"}},
      {"AVATAR", {"bob", "url"}, 2, {"10 bob|url"}},
      {"APP_SPECIFIC", {"q", "r"}, 2, {"3 q|r"}},
      {"SPEEX", {"bob", "data"}, 0, {}},
      {"SPEEX_ON", {"bob"}, 1, {"47 bob"}},
      {"SPEEX_OFF", {"bob"}, 1, {"46 bob"}},
      {"SPEEX_START", {}, 0, {"48"}},
      {"SPEEX_STOP", {}, 0, {"49"}},
      {"SPEEX_RING", {"bob"}, 1, {"50 bob"}},
  };
  // Discovery in a namespace without broadcast leaves its own error.
  const lib_error error_before = error_nr;
  for (const Shape &s : shapes) {
    const size_t all = s.fields.size();
    for (size_t count = 0; count <= all + 1; ++count) {
      std::string body;
      for (size_t i = 0; i < count; ++i) body += ";" + (i < all ? s.fields[i] : std::string("extra"));
      Lines expected;
      if (count >= s.required && !s.outcomes.empty())
        expected.push_back(s.outcomes[std::min(count, all) - s.required]);
      for (const std::string &datagram : {W + s.opcode + body, W + s.opcode + body + ";"}) {
        SCOPED_TRACE(datagram);
        EXPECT_EQ(feed(datagram), expected);
      }
    }
  }
  // Short or long, no message is an error of the library.
  EXPECT_EQ(error_nr, error_before);
}

// The library's state that a message can move, as one line.
std::string shared_state() {
  std::lock_guard<std::mutex> lock(state_mutex);
  std::string line = std::string("nick=") + nickname + " arena=" + current_arena + " room=" + current_chat_room;
  line += " admins=";
  for (const std::string &n : names(admins)) line += n + "/";
  line += " mods=";
  for (const std::string &n : names(mods)) line += n + "/";
  return line + " link=" + std::to_string(discovered) + std::to_string(attached) + std::to_string(Logged_in);
}

// The datagram of `opcode` with the fields of `fields` up to and including
// the `count`th that is not empty; empty ones on the way stay in as they are
// on the wire.  With `blank_last`, that last one is sent empty.
std::string with_fields(const std::string &opcode, const Lines &fields, unsigned count, bool blank_last = false) {
  std::string datagram = W + opcode + ";";
  unsigned taken = 0;
  for (size_t i = 0; i < fields.size() && taken < count; ++i) {
    if (!fields[i].empty()) ++taken;
    datagram += (blank_last && taken == count && !fields[i].empty() ? std::string() : fields[i]) + ";";
  }
  return datagram;
}

// Each message of the decoder's table with exactly the fields its row says it
// needs does what it does with no more, and one needed field fewer, left out
// or sent empty, does nothing at all: no event, no request, no state moved.
// The fields given are all a message reads, so a row that claimed fewer than
// its decoder needs would raise an event with a field missing, and one that
// claimed more would raise one with a field to spare.
TEST_F(DecoderRules, EachMessageNeedsExactlyTheFieldsItsRowDeclares) {
  struct Need {
    std::string opcode;
    Lines fields;
    Lines events;
    Lines requests = {};
    bool moves_state = false;
  };
  // In the order the state they need and move allows: the chat messages in
  // the room made current below before CHATMODE leaves it, DETACH last.
  const Need table[] = {
      {"AUTHENTICATION_FAILED", {}, {"9"}},
      {"CONNECTED_ARENA", {}, {"13"}},
      {"CONNECTED_MESSENGER", {}, {"14"}},
      {"LOGGED_IN", {}, {"28"}},
      // Logged in already: the engine stays as chosen.
      {"ATTACH", {}, {}},
      {"ENGINE_HERE", {}, {}},
      {"ENGINE_IN_USE", {}, {}},
      {"DHCP_FAILURE", {"dev"}, {"19 dev"}},
      {"LOCAL_DEVICE", {"dev"}, {"27 dev"}},
      {"METRICS",
       {"orb", "yes", "1.2.3.4", "3074", "1.0", "linux", "wex", "eth0", "no", "1", "2", "3", "4", "5", "6", "cap"},
       {"29 orb|yes|1.2.3.4|3074|1.0|linux|wex|eth0|no|1|2|3|4|5|6|cap"}},
      {"NOT_LOGGED_IN", {"bob", "pw", "1"}, {"31 |"}},
      {"REMOTE_ARENA_DEVICE", {"bob", "dev"}, {"33 bob|dev"}},
      {"STATUS", {"ready"}, {"37 ready"}},
      {"USER_DATA", {"carol"}, {"40 carol"}, {}, true},
      {"USER_PROFILE", {"bob", "30", "DSL", "Here", "Yes", "No", "Yes", "hi"}, {"41 bob|30|DSL|Here|5|hi"}},
      {"VECTOR", {"Arena/A", "1"}, {"43 Arena/A|0"}, {"WEX_CLIENT_CHATMODE;Arena/A;"}, true},
      {"SUB_VECTOR", {"Arena/A", "3", "1", "1", "8"}, {"38 Arena/A|3|1|1|8"}},
      {"USER_SUB_VECTOR", {"Arena/A", "3", "1", "1", "8", "desc"}, {"42 Arena/A|3|1|1|8|"}},
      {"SUB_VECTOR_UPDATE", {"Arena/A", "3", "1"}, {"39 Arena/A|3|1"}},
      {"SPECIFIC_COUNT", {"Arena/A", "3", "1"}, {"36 Arena/A|3|1"}},
      {"REMOVE_SUB_VECTOR", {"Arena/A"}, {"35 Arena/A"}},
      {"VECTOR_DISALLOWED", {"Arena/A", "full"}, {"44 Arena/A|full"}},
      {"JOINS_VECTOR", {"bob"}, {"24 bob"}},
      {"LEAVES_VECTOR", {"bob"}, {"26 bob"}},
      {"ARENA_PING", {"bob", "45", "2", "3", "04"}, {"5 bob|45|2|3|0|0|0|0|0|"}},
      {"ARENA_STATUS", {"2", "1"}, {"7 2|1"}},
      {"ARENA_PM", {"bob", "gg"}, {"6 bob|gg"}},
      {"CHAT", {"Lobby", "bob", "hi"}, {"11 Lobby|bob|hi"}},
      {"JOINS_CHAT", {"Lobby", "bob"}, {"23 Lobby|bob|0|0"}},
      {"LEAVES_CHAT", {"Lobby", "bob"}, {"25 Lobby|bob"}},
      {"CHATMODE", {"Lobby"}, {"12 "}, {}, true},
      {"ADMIN_PRIVILEGES", {"ann/cy"}, {std::to_string(WEX_ADMINS_REPLACED)}, {}, true},
      // An arena empty on the wire leaves the list as the one needed field.
      {"MODERATOR_PRIVILEGES", {"", "x/y"}, {"30 |x/y"}, {}, true},
      // A ping in the second field: no state, so no third field is needed.
      {"CONTACT_PING", {"bob", "120", "13"}, {"17 bob||120|0|0|0|0|0|"}},
      {"ADD_CONTACT", {"bob"}, {"1 bob"}},
      {"REMOVE_CONTACT", {"bob"}, {"34 bob"}},
      {"CONTACT_ONLINE", {"bob"}, {"16 bob"}, {"WEX_CLIENT_AVATAR;bob;"}},
      {"CONTACT_OFFLINE", {"bob"}, {"15 bob"}},
      {"PM", {"bob", "hi"}, {"32 bob|hi"}},
      {"INVITE", {"bob", "Arena/A", "noon", "come"}, {"22 bob|Arena/A|noon|"}},
      {"AVATAR", {"bob", "url"}, {"10 bob|url"}},
      {"APP_SPECIFIC", {"q", "r"}, {"3 q|r"}},
      {"SPEEX", {"bob", "data"}, {}},
      {"SPEEX_ON", {"bob"}, {"47 bob"}},
      {"SPEEX_OFF", {"bob"}, {"46 bob"}},
      {"SPEEX_START", {}, {"48"}},
      {"SPEEX_STOP", {}, {"49"}},
      {"SPEEX_RING", {"bob"}, {"50 bob"}},
      {"DETACH", {}, {"18"}, {}, true},
  };
  std::map<std::string, decoder_message> declared;
  for (const decoder_message &m : decoder_messages()) declared.emplace(std::string(m.opcode), m);
  std::set<std::string> checked;

  // The rows start from a known room and arena, whatever the tests before
  // this one left in the library.
  ASSERT_EQ(feed(W + "CHATMODE;Lobby;"), Lines{"12 Lobby"});
  ASSERT_FALSE(feed(W + "VECTOR;Arena;").empty());
  sent();
  for (const Need &n : table) {
    SCOPED_TRACE(n.opcode);
    auto row = declared.find(W + n.opcode);
    if (row == declared.end()) {
      ADD_FAILURE() << "not in the decoder's table";
      continue;
    }
    EXPECT_TRUE(checked.insert(row->first).second) << "listed twice";
    const decoder_message &m = row->second;
    const auto given = std::count_if(n.fields.begin(), n.fields.end(), [](const std::string &f) { return !f.empty(); });
    if (m.needs > static_cast<unsigned>(given)) {
      ADD_FAILURE() << "needs " << m.needs << " fields, the message reads " << given;
      continue;
    }
    // Each message raises its own event, but the admin list, whose message
    // has none, raises the library's notice.
    if (!n.events.empty()) {
      const WEXEVENT raised = m.number == WEX_ADMIN_PRIVILEGES ? WEX_ADMINS_REPLACED : m.number;
      EXPECT_EQ(n.events.front().substr(0, n.events.front().find(' ')), std::to_string(raised));
    }

    if (m.needs > 0) {
      for (const std::string &fewer : {with_fields(n.opcode, n.fields, m.needs - 1),
                                       with_fields(n.opcode, n.fields, m.needs, true)}) {
        SCOPED_TRACE(shown(fewer));
        const std::string before = shared_state();
        EXPECT_EQ(feed(fewer), Lines{});
        EXPECT_EQ(sent(), Lines{});
        EXPECT_EQ(shared_state(), before);
      }
    }
    const std::string exact = with_fields(n.opcode, n.fields, m.needs);
    SCOPED_TRACE(shown(exact));
    const std::string before = shared_state();
    EXPECT_EQ(feed(exact), n.events);
    EXPECT_EQ(sent(), n.requests);
    EXPECT_EQ(shared_state() != before, n.moves_state) << shared_state();
  }
  // Every message of the decoder's table is listed above.
  for (const auto &[opcode, m] : declared) EXPECT_EQ(checked.count(opcode), 1u) << opcode;
}

TEST_F(DecoderRules, SeparatorsCollapseAndTheFinalOneIsOptional) {
  run({
      {W + "STATUS;;ready;", {"37 ready"}},
      {W + "STATUS;;;;;ready;;;;", {"37 ready"}},
      {W + "STATUS;ready", {"37 ready"}},
      {W + "STATUS;ready;extra;", {"37 ready"}},
      {W + "STATUS", {}},
      {W + "STATUS;;;", {}},
      // Blanks belong to the text.
      {W + "STATUS; ready ;", {"37  ready "}},
      {W + "REMOTE_ARENA_DEVICE;;;bob;;;dev;;;", {"33 bob|dev"}},
      {W + "REMOTE_ARENA_DEVICE;bob", {}},
      {W + "LOGGED_IN", {"28"}},
      {W + "LOGGED_IN;;;", {"28"}},
      {W + "LOGGED_IN;ignored;", {"28"}},
      // The receive loop drops these before the decoder; nothing comes of
      // them either way.
      {"", {}},
      {";;;", {}},
  });
}

TEST_F(DecoderRules, OpcodesMatchInAnyLetterCase) {
  run({
      {"WEX_client_status;mixed;", {"37 mixed"}},
      {"WEX_CLIENT_Pm;bob;hi;", {"32 bob|hi"}},
      {"Wex_Client_Logged_In;", {"28"}},
  });
}

// Number fields convert like atoi(): leading blanks and a sign, then digits;
// nothing numeric is 0.  Out of range, the value saturates at 64 bits and
// keeps its low 32 bits, as glibc's atoi() does, with no undefined
// behaviour: huge positives read as all ones, huge negatives as 0.
TEST_F(DecoderRules, NumbersConvertLikeAtoi) {
  struct Number {
    std::string field, as_unsigned, as_signed;
  };
  const Number table[] = {
      {"42", "42", "42"},
      {"  42", "42", "42"},
      {"\t\n 42", "42", "42"},
      {"+42", "42", "42"},
      {"-42", "4294967254", "-42"},
      {"007", "7", "7"},
      {"42abc", "42", "42"},
      {"4 2", "4", "4"},
      {"abc", "0", "0"},
      {"-", "0", "0"},
      {"+", "0", "0"},
      {" ", "0", "0"},
      {"- 5", "0", "0"},
      {"0x1F", "0", "0"},
      {"2147483647", "2147483647", "2147483647"},
      {"2147483648", "2147483648", "-2147483648"},
      {"4294967295", "4294967295", "-1"},
      {"4294967296", "0", "0"},
      {"-2147483649", "2147483647", "2147483647"},
      {"9223372036854775807", "4294967295", "-1"},
      {"99999999999999999999", "4294967295", "-1"},
      {"-99999999999999999999", "0", "0"},
  };
  for (const Number &n : table) {
    SCOPED_TRACE(shown(n.field));
    // user_count is unsigned, ispass signed.
    EXPECT_EQ(feed(W + "SUB_VECTOR;A;" + n.field + ";0;" + n.field + ";0;"),
              Lines{"38 A|" + n.as_unsigned + "|0|" + n.as_signed + "|0"});
    EXPECT_EQ(feed(W + "ARENA_STATUS;" + n.field + ";0;"), Lines{"7 " + n.as_signed + "|0"});
  }
}

// The escape byte becomes ';' in the texts that are read decoded: the
// messages' unescaped texts, and every arena path and room name.  Every
// other text keeps it.
TEST_F(DecoderRules, EscapeBytesAreDecodedExactlyWhereTextsAreHeldDecoded) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"CHATMODE;r^m;", "12 r;m"},
      {"CHAT;r^m;u^v;x^y;", "11 r;m|u^v|x;y"},
      {"JOINS_CHAT;R^M;u^v;", "23 r;m|u^v|0|0"},
      {"LEAVES_CHAT;r^m;u^v;", "25 r;m|u^v"},
      {"SUB_VECTOR;A^B;1;2;0;8;", "38 A;B|1|2|0|8"},
      {"USER_SUB_VECTOR;A^B;1;2;0;8;d^e;", "42 A;B|1|2|0|8|d;e"},
      {"SUB_VECTOR_UPDATE;A^B;1;2;", "39 A;B|1|2"},
      {"SPECIFIC_COUNT;A^B;1;2;", "36 A;B|1|2"},
      {"REMOVE_SUB_VECTOR;A^B;", "35 A;B"},
      {"VECTOR_DISALLOWED;A^B;r^s;", "44 A;B|r^s"},
      {"MODERATOR_PRIVILEGES;A^B;x^y/z;", "30 A;B|x^y/z"},
      {"CONTACT_PING;u^v;a^b;80;0^;", "17 u^v|a;b|80|1|0|0|0|0|0^"},
      {"INVITE;u^v;A^B;t^t;m^m;", "22 u^v|A;B|t^t|m^m"},
      {"PM;u^v;m^m;", "32 u^v|m;m"},
      {"ARENA_PM;u^v;m^m;", "6 u^v|m;m"},
      {"APP_SPECIFIC;q^q;r^r;", "3 q;q|r;r"},
      {"USER_PROFILE;n^n;30;b^b;l^l;Yes;No;No;b^i;", "41 n^n|30|b;b|l;l|1|b;i"},
      {"STATUS;s^s;", "37 s^s"},
      {"METRICS;o^;r^;i^;1;v^;p^;a^;d^;l^;1;2;3;4;5;6;c^;", "29 o^|r^|i^|1|v^|p^|a^|d^|l^|1|2|3|4|5|6|c^"},
      {"NOT_LOGGED_IN;u^u;p^p;", "31 u^u|p^p"},
      {"REMOTE_ARENA_DEVICE;u^u;d^d;", "33 u^u|d^d"},
      {"DHCP_FAILURE;d^d;", "19 d^d"},
      {"LOCAL_DEVICE;d^d;", "27 d^d"},
      {"JOINS_VECTOR;u^u;", "24 u^u"},
      {"LEAVES_VECTOR;u^u;", "26 u^u"},
      {"ARENA_PING;u^u;1;0;1;0^;", "5 u^u|1|0|1|1|0|0|0|0|0^"},
      {"AVATAR;u^u;h^h;", "10 u^u|h^h"},
      {"ADD_CONTACT;u^u;", "1 u^u"},
      {"REMOVE_CONTACT;u^u;", "34 u^u"},
      {"CONTACT_OFFLINE;u^u;", "15 u^u"},
      {"SPEEX_ON;u^u;", "47 u^u"},
      {"SPEEX_OFF;u^u;", "46 u^u"},
      {"SPEEX_RING;u^u;", "50 u^u"},
      {"USER_DATA;u^u;", "40 u^u"},
  };
  for (const auto &[datagram, event] : table) {
    SCOPED_TRACE(datagram);
    EXPECT_EQ(feed(W + wire(datagram)), Lines{wire(event)});
    EXPECT_EQ(sent(), Lines{});
  }
  EXPECT_EQ(std::string(current_chat_room), "r;m");
  EXPECT_EQ(std::string(nickname), wire("u^u"));

  // An arena path held decoded goes out escaped once, in the room request
  // that VECTOR makes in chat mode.
  EXPECT_EQ(feed(W + wire("VECTOR;A^B;1;")), Lines{"43 A;B|1"});
  EXPECT_EQ(std::string(current_arena), "A;B");
  EXPECT_EQ(sent(), Lines{wire("WEX_CLIENT_CHATMODE;A^B;")});
}

TEST_F(DecoderRules, RoomAndOwnNameAreLentFromTheLibraryState) {
  lent_elsewhere = 0;
  ReInit(check_lent_state);
  run({
      {W + "USER_DATA;bob;", {"40 bob"}},
      {W + "CHATMODE;Lobby;", {"12 Lobby"}},
      {W + "CHAT;lobby;bob;hi;", {"11 Lobby|bob|hi"}},
      {W + "JOINS_CHAT;LOBBY;ann;", {"23 Lobby|ann|0|0"}},
      {W + "LEAVES_CHAT;Lobby;ann;", {"25 Lobby|ann"}},
      {W + "CHATMODE;", {"12 "}},
  });
  ReInit(Events::callback);
  EXPECT_EQ(lent_elsewhere, 0);
}

TEST_F(DecoderRules, BinaryAndNonAsciiBytesPassThrough) {
  std::string every_byte;
  for (int c = 1; c < 256; ++c)
    if (c != ';') every_byte += static_cast<char>(c);
  std::string decoded = every_byte;
  decoded[1] = ';';  // the byte 0x02
  run({
      {W + "STATUS;" + every_byte + ";", {"37 " + every_byte}},
      {W + "PM;bob;" + every_byte + ";", {"32 bob|" + decoded}},
      {W + "PM;j\xc3\xbcrgen;gr\xc3\xbc\xc3\x9f" "e;", {"32 j\xc3\xbcrgen|gr\xc3\xbc\xc3\x9f" "e"}},
      {W + "STATUS;\xff\xfe\x80 not UTF-8;", {"37 \xff\xfe\x80 not UTF-8"}},
  });
}

TEST_F(DecoderRules, AFieldFillingTheLargestDatagramIsKeptWhole) {
  const std::string status = W + "STATUS;";
  const std::string field(max_datagram - status.size(), 'x');
  EXPECT_EQ(feed(status + field), Lines{"37 " + field});

  const std::string chatmode = W + "CHATMODE;";
  const std::string room(max_datagram - chatmode.size(), 'r');
  EXPECT_EQ(feed(chatmode + room), Lines{"12 " + room});
  EXPECT_EQ(std::string(current_chat_room), room);
}

TEST_F(DecoderRules, UnknownOpcodeIsReportedByNameAlone) {
  StdoutCapture out;
  run({
      {W + "BOGUS;secret;", {}},
      {W + "CHATX;Lobby;bob;hi;", {}},
      {W + "CHA;Lobby;", {}},
      {W + "SPEEX_;", {}},
      {W + ";", {}},
      {"W", {}},
  });
  // The lines the decoder writes for an opcode it does not know.
  EXPECT_EQ(lines_after(out.text(), "Whats this?!?: "),
            (Lines{"WEX_CLIENT_BOGUS", "WEX_CLIENT_CHATX", "WEX_CLIENT_CHA", "WEX_CLIENT_SPEEX_", "WEX_CLIENT_", "W"}));
}

// The opcode table, each opcode in any letter case; anything that is not a
// whole opcode is 0.
TEST(DecoderOpcodes, ParseopcodeKnowsEveryOpcodeInAnyCase) {
  struct Opcode {
    const char *name;
    int number;
  };
  const Opcode table[] = {
      {"WEX_CLIENT_ADD_CONTACT", 1},       {"WEX_CLIENT_ADMIN_PRIVILEGES", 2},
      {"WEX_CLIENT_APP_SPECIFIC", 3},      {"WEX_CLIENT_ARENA_PING", 5},
      {"WEX_CLIENT_ARENA_PM", 6},          {"WEX_CLIENT_ARENA_STATUS", 7},
      {"WEX_CLIENT_ATTACH", 8},            {"WEX_CLIENT_AUTHENTICATION_FAILED", 9},
      {"WEX_CLIENT_AVATAR", 10},           {"WEX_CLIENT_CHAT", 11},
      {"WEX_CLIENT_CHATMODE", 12},         {"WEX_CLIENT_CONNECTED_ARENA", 13},
      {"WEX_CLIENT_CONNECTED_MESSENGER", 14}, {"WEX_CLIENT_CONTACT_OFFLINE", 15},
      {"WEX_CLIENT_CONTACT_ONLINE", 16},   {"WEX_CLIENT_CONTACT_PING", 17},
      {"WEX_CLIENT_DETACH", 18},           {"WEX_CLIENT_DHCP_FAILURE", 19},
      {"WEX_CLIENT_ENGINE_HERE", 20},      {"WEX_CLIENT_ENGINE_IN_USE", 21},
      {"WEX_CLIENT_INVITE", 22},           {"WEX_CLIENT_JOINS_CHAT", 23},
      {"WEX_CLIENT_JOINS_VECTOR", 24},     {"WEX_CLIENT_LEAVES_CHAT", 25},
      {"WEX_CLIENT_LEAVES_VECTOR", 26},    {"WEX_CLIENT_LOCAL_DEVICE", 27},
      {"WEX_CLIENT_LOGGED_IN", 28},        {"WEX_CLIENT_METRICS", 29},
      {"WEX_CLIENT_MODERATOR_PRIVILEGES", 30}, {"WEX_CLIENT_NOT_LOGGED_IN", 31},
      {"WEX_CLIENT_PM", 32},               {"WEX_CLIENT_REMOTE_ARENA_DEVICE", 33},
      {"WEX_CLIENT_REMOVE_CONTACT", 34},   {"WEX_CLIENT_REMOVE_SUB_VECTOR", 35},
      {"WEX_CLIENT_SPECIFIC_COUNT", 36},   {"WEX_CLIENT_STATUS", 37},
      {"WEX_CLIENT_SUB_VECTOR", 38},       {"WEX_CLIENT_SUB_VECTOR_UPDATE", 39},
      {"WEX_CLIENT_USER_DATA", 40},        {"WEX_CLIENT_USER_PROFILE", 41},
      {"WEX_CLIENT_USER_SUB_VECTOR", 42},  {"WEX_CLIENT_VECTOR", 43},
      {"WEX_CLIENT_VECTOR_DISALLOWED", 44}, {"WEX_CLIENT_SPEEX", 45},
      {"WEX_CLIENT_SPEEX_OFF", 46},        {"WEX_CLIENT_SPEEX_ON", 47},
      {"WEX_CLIENT_SPEEX_START", 48},      {"WEX_CLIENT_SPEEX_STOP", 49},
      {"WEX_CLIENT_SPEEX_RING", 50},
  };
  for (const Opcode &o : table) {
    std::string upper = o.name, lower = o.name, mixed = o.name;
    for (size_t i = 0; i < upper.size(); ++i) {
      lower[i] = static_cast<char>(tolower(static_cast<unsigned char>(upper[i])));
      if (i % 2) mixed[i] = lower[i];
    }
    SCOPED_TRACE(upper);
    EXPECT_EQ(parseopcode(upper.c_str()), o.number);
    EXPECT_EQ(parseopcode(lower.c_str()), o.number);
    EXPECT_EQ(parseopcode(mixed.c_str()), o.number);
    EXPECT_EQ(parseopcode((upper + "X").c_str()), 0);
    EXPECT_EQ(parseopcode((upper + ";").c_str()), 0);
    EXPECT_EQ(parseopcode((upper + " ").c_str()), 0);
    EXPECT_EQ(parseopcode((" " + upper).c_str()), 0);
    EXPECT_EQ(parseopcode(upper.substr(0, upper.size() - 1).c_str()), 0);
    EXPECT_EQ(parseopcode(upper.substr(11).c_str()), 0);
  }
  EXPECT_EQ(parseopcode("wex_client_logged_in"), 28);
  EXPECT_EQ(parseopcode(""), 0);
  EXPECT_EQ(parseopcode("WEX_CLIENT_"), 0);
  EXPECT_EQ(parseopcode("WEX_CLIENT_DISCOVER"), 0);
}

TEST_F(DecoderDirect, DatagramsWithoutAnOpcodeAreIgnored) {
  StdoutCapture out;
  for (const std::string &datagram : Lines{"", ";", ";;;;", std::string(max_datagram, ';')}) {
    SCOPED_TRACE(shown(datagram));
    EXPECT_EQ(decode(datagram), Lines{});
  }
  EXPECT_EQ(out.text(), "");
}

TEST_F(DecoderDirect, LeadingSemicolonsAreSkipped) {
  EXPECT_EQ(decode(";" + W + "STATUS;ready;"), Lines{"37 ready"});
  EXPECT_EQ(decode(";;;" + W + "REMOTE_ARENA_DEVICE;;bob;;dev"), Lines{"33 bob|dev"});
}

// Fields as long as a whole datagram, the longest the receive loop can hand
// over, and the longest the shared state can hold.
TEST_F(DecoderDirect, FieldsOfTheLargestDatagramSize) {
  const std::string big(max_datagram, 'x');
  EXPECT_EQ(decode(W + "STATUS;" + big + ";"), Lines{"37 " + big});
  EXPECT_EQ(decode(W + "PM;" + big + ";" + big + ";"), Lines{"32 " + big + "|" + big});

  EXPECT_EQ(decode(W + "CHATMODE;" + big + ";"), Lines{"12 " + big});
  EXPECT_EQ(std::string(current_chat_room), big);

  ASSERT_EQ(decode(W + "CHATMODE;"), Lines{"12 "});
  const std::string path(max_datagram, 'A');
  EXPECT_EQ(decode(W + "VECTOR;" + path + ";"), Lines{"43 " + path + "|0"});
  EXPECT_EQ(std::string(current_arena), path);

  EXPECT_EQ(decode(W + "USER_DATA;" + big + ";"), Lines{"40 xxxxxxxxxxxxxxxx"});
}

}  // namespace
