// SPDX-License-Identifier: GPL-2.0-or-later
// Outbound commands, the field escape, arena navigation, passwords in trace
// lines and the error numbers, checked against the datagrams a test engine
// receives on loopback.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "errors.h"
#include "wexui_priv.h"

namespace {

using datagrams = std::vector<std::string>;

// Standard output written while `action` runs.  Kept apart from the checks,
// so a failure message is never swallowed by the capture.
std::string traced(const std::function<void()> &action) {
  // The text is read while the capture object still exists; its destructor runs after the return
  // value has been built.
  StdoutCapture capture;
  action();
  return capture.text();
}

const std::string to_engine = "SendingToServer(127.0.0.1:34522):";
const std::string from_engine = "Receiving(127.0.0.1:34522):";

// Which connection state lets a command go out.
enum class needs { login, fresh_engine, nothing };

// One row of the guard test. The datagram is a std::string and not a C string because the voice
// row contains a zero byte, which must take part in the comparison.
struct command_case {
  const char *name;
  needs guard;
  std::function<void()> call;
  std::string datagram;
};

// Every outbound command with typical arguments and the exact bytes it sends.
const std::vector<command_case> &command_table() {
  // The voice bytes include a zero, a ';' and 0x02, so the row fails if voice is cut at a
  // terminator or passed through the field escape. The array is static so that the captureless
  // lambda in the table can name it.
  static const char voice[] = {'\x7f', '\0', ';', '\x02', 'v'};
  // Rows give the order on the wire, which is not always that of the parameters:
  // CreateVector("pw", 8, "Halo night") sends 8, then the description, then the password. Rows run
  // from top to bottom on one connection, so a new row must not depend on a state that an earlier
  // command might bring about.
  static const std::vector<command_case> table = {
      {"AddContact", needs::login, [] { AddContact("alice"); }, "WEX_CLIENT_ADD_CONTACT;alice;"},
      {"AppSpecific", needs::login, [] { AppSpecific("ready?"); }, "WEX_CLIENT_APP_SPECIFIC;ready?;"},
      {"ArenaBan", needs::login, [] { ArenaBan("carol"); }, "WEX_CLIENT_ARENA_BAN;carol;"},
      {"ArenaBreakStream", needs::login, [] { ArenaBreakStream("dave"); }, "WEX_CLIENT_ARENA_BREAK_STREAM;dave;"},
      {"ArenaKick", needs::login, [] { ArenaKick("erin"); }, "WEX_CLIENT_ARENA_KICK;erin;"},
      {"ArenaPM", needs::login, [] { ArenaPM("frank", "see you"); }, "WEX_CLIENT_ARENA_PM;frank;see you;"},
      {"ArenaStatus", needs::login, [] { ArenaStatus(3, 1); }, "WEX_CLIENT_ARENA_STATUS;3;1;"},
      {"Attach", needs::fresh_engine, [] { Attach(); }, "WEX_CLIENT_ATTACH;"},
      {"Avatar", needs::login, [] { Avatar("gina"); }, "WEX_CLIENT_AVATAR;gina;"},
      {"Chat", needs::login, [] { Chat("hello all"); }, "WEX_CLIENT_CHAT;hello all;"},
      {"Chatmode", needs::login, [] { Chatmode("General Chat"); }, "WEX_CLIENT_CHATMODE;General Chat;"},
      {"CreateVector", needs::login, [] { CreateVector("pw", 8, "Halo night"); },
       "WEX_CLIENT_CREATE_VECTOR;8;Halo night;pw;"},
      {"CreateVectorBare", needs::login, [] { CreateVector("pw", 0, ""); }, "WEX_CLIENT_CREATE_VECTOR;0;;pw;"},
      {"GetMetrics", needs::login, [] { GetMetrics(); }, "WEX_CLIENT_GET_METRICS;"},
      {"GetProfile", needs::login, [] { GetProfile("hank"); }, "WEX_CLIENT_GET_PROFILE;hank;"},
      {"GetVectors", needs::login, [] { GetVectors("Arena/A"); }, "WEX_CLIENT_GET_VECTORS;Arena/A;"},
      {"GetState", needs::nothing, [] { GetState(); }, "WEX_CLIENT_GETSTATE;"},
      {"Invite", needs::login, [] { Invite("ivan", "Arena/A", "join us"); }, "WEX_CLIENT_INVITE;ivan;Arena/A;join us;"},
      {"Login", needs::nothing, [] { Login("bob", "s3cret"); }, "WEX_CLIENT_LOGIN;bob;s3cret;"},
      {"SendClientCapabilities", needs::login, [] { SendClientCapabilities(1, 0, 0, 1, 0); }, "WEX_CLIENT_CAPS;03;"},
      {"SendPrivateMsg", needs::login, [] { SendPrivateMsg("judy", "hi"); }, "WEX_CLIENT_PM;judy;hi;"},
      {"RemoveContact", needs::login, [] { RemoveContact("karl"); }, "WEX_CLIENT_REMOVE_CONTACT;karl;"},
      {"SpecificCount", needs::login, [] { SpecificCount("Arena/B"); }, "WEX_CLIENT_SPECIFIC_COUNT;Arena/B;"},
      {"Takeover", needs::nothing, [] { Takeover(); }, "WEX_CLIENT_TAKEOVER;"},
      {"Vector", needs::login, [] { Vector("Arena/A", "pw"); }, "WEX_CLIENT_VECTOR;Arena/A;pw;"},
      {"SpeexOff", needs::login, [] { SpeexOff("lena"); }, "WEX_CLIENT_SPEEX;lena;OFF;"},
      {"SpeexOn", needs::login, [] { SpeexOn("lena"); }, "WEX_CLIENT_SPEEX;lena;ON;"},
      {"Speex", needs::login, [] { Speex("lena", voice, sizeof voice); }, std::string(voice, sizeof voice)},
  };
  return table;
}

// The connection states a test can bring the library to.
// The last is reached when the engine reports a login again after it
// detached the client: logged in, but not attached.
enum class link_state { no_engine, engine_known, attached, logged_in, detached_by_engine, logged_in_unattached };

// The names become the suffixes of the parameterized tests, and GoogleTest accepts only letters,
// digits and underscores there, each name once. The "?" after the switch would be reached only by
// a value outside the enum and would not make a valid suffix.
const char *state_name(link_state s) {
  switch (s) {
    case link_state::no_engine: return "NoEngine";
    case link_state::engine_known: return "EngineKnown";
    case link_state::attached: return "Attached";
    case link_state::logged_in: return "LoggedIn";
    case link_state::detached_by_engine: return "DetachedByEngine";
    case link_state::logged_in_unattached: return "LoggedInUnattached";
  }
  return "?";
}

// The expected guard, written out apart from the library. Being logged in is enough for the login
// commands, even after the engine has detached the client. Attach, in contrast, goes out only when
// an engine is known and the client is neither attached nor logged in, so it is refused in
// logged_in_unattached as well.
bool allowed(needs guard, link_state s) {
  switch (guard) {
    case needs::nothing: return true;
    case needs::login: return s == link_state::logged_in || s == link_state::logged_in_unattached;
    case needs::fresh_engine: return s == link_state::engine_known || s == link_state::detached_by_engine;
  }
  return false;
}

class Commands : public LibraryTest {
 protected:
  // Brings a fresh library to the wanted state by the same messages an engine would send. A failed
  // ASSERT leaves only the function it stands in, so callers must wrap this in
  // ASSERT_NO_FATAL_FAILURE, as the nested calls here do; otherwise a test would go on in the
  // wrong state.
  void reach(link_state s) {
    switch (s) {
      case link_state::no_engine: break;
      case link_state::engine_known: ASSERT_NO_FATAL_FAILURE(discover()); break;
      case link_state::attached: ASSERT_NO_FATAL_FAILURE(attach()); break;
      case link_state::logged_in: ASSERT_NO_FATAL_FAILURE(login()); break;
      case link_state::detached_by_engine:
        ASSERT_NO_FATAL_FAILURE(login());
        // The detach has to follow a complete login. Comparing the whole list of events also makes
        // sure that the engine's message caused event 18 and nothing else.
        ASSERT_EQ(feed("WEX_CLIENT_DETACH;"), datagrams{"18"});
        break;
      case link_state::logged_in_unattached:
        ASSERT_NO_FATAL_FAILURE(reach(link_state::detached_by_engine));
        // The login is reported with no attach before it, which is what separates this state from
        // logged_in.
        ASSERT_EQ(feed("WEX_CLIENT_LOGGED_IN;"), datagrams{"28"});
        break;
    }
  }
};

// GoogleTest finds this overload through the namespace of the type, so it has to stay next to
// link_state. Failure messages then show the state's name instead of a number.
void PrintTo(link_state s, std::ostream *out) { *out << state_name(s); }

class CommandGuards : public Commands, public ::testing::WithParamInterface<link_state> {};

// Each command sends exactly its request in the states its guard allows,
// and nothing in the others.
TEST_P(CommandGuards, SendOnlyInTheirConnectionState) {
  const link_state state = GetParam();
  ASSERT_NO_FATAL_FAILURE(reach(state));
  // All commands share one connection, so the expectations also require that sending a request
  // does not change the state by itself. In EngineKnown, for instance, Attach is sent, and the
  // login commands after it must still send nothing until the engine answers.
  for (const command_case &c : command_table()) {
    SCOPED_TRACE(c.name);
    const bool goes = allowed(c.guard, state);
    if (state != link_state::no_engine) {
      c.call();
      // The full list is compared, so a second datagram fails the row just as a missing or altered
      // one does. A refused command must leave the list empty.
      EXPECT_EQ(sent(), goes ? datagrams{c.datagram} : datagrams{});
      continue;
    }
    // With no engine known the address is all zero and every send fails:
    // an attempt shows as its trace line and as error 7, a refusal as neither.
    error_nr = lib_error::none;
    std::string trace = traced(c.call);
    // The prefix stops before the address, because no engine address is set in this state and
    // to_engine would match no line.
    EXPECT_EQ(lines_after(trace, "SendingToServer(").size(), goes ? 1u : 0u) << trace;
    // This works only because the number is cleared for every row. GetState is attempted here and
    // leaves engine_send behind, and without the reset Invite, the next row, would seem to have
    // tried a send although it was refused.
    EXPECT_EQ(error_nr.load(), goes ? lib_error::engine_send : lib_error::none);
  }
}

// Each state becomes a test of its own with a new fixture object, so no state is reached from what
// another one left behind.
INSTANTIATE_TEST_SUITE_P(States, CommandGuards,
                         ::testing::Values(link_state::no_engine, link_state::engine_known, link_state::attached,
                                           link_state::logged_in, link_state::detached_by_engine,
                                           link_state::logged_in_unattached),
                         [](const ::testing::TestParamInfo<link_state> &p) { return state_name(p.param); });

TEST_F(Commands, EscapeEveryTextFieldOnACopy) {
  ASSERT_NO_FATAL_FAILURE(login());
  // The literals are split because a hex escape takes in every hex digit that follows: "\x02c"
  // would be the single byte 0x2c, not 0x02 and 'c'. The texts are writable arrays, so a command
  // that escaped its argument in place would show as a changed array.
  char one[] = "a;b\x02" "c";
  char two[] = "\x02" "d;";
  char three[] = ";e\x02" "\x02";
  // The escape swaps ';' and 0x02 in both directions. The bytes a ; b 0x02 c therefore travel as a
  // 0x02 b ; c, which means that a 0x02 in a caller's text reaches the wire as a ';'.
  const std::string one_wire = "a\x02" "b;c";
  const std::string two_wire = ";d\x02";
  const std::string three_wire = "\x02" "e;;";
  // Copies taken before the first call, in the order one, two, three, for comparison after each
  // command.
  const std::string originals[] = {one, two, three};

  struct escape_case {
    const char *name;
    std::function<void()> call;
    std::string datagram;
  };
  // The lambdas capture by reference so that the commands receive the arrays themselves and not
  // copies. Fields that differ from one another also show their order: CreateVector(one, 2, two)
  // must send two before one.
  const escape_case cases[] = {
      {"AddContact", [&] { AddContact(one); }, "WEX_CLIENT_ADD_CONTACT;" + one_wire + ";"},
      {"AppSpecific", [&] { AppSpecific(one); }, "WEX_CLIENT_APP_SPECIFIC;" + one_wire + ";"},
      {"ArenaBan", [&] { ArenaBan(one); }, "WEX_CLIENT_ARENA_BAN;" + one_wire + ";"},
      {"ArenaBreakStream", [&] { ArenaBreakStream(one); }, "WEX_CLIENT_ARENA_BREAK_STREAM;" + one_wire + ";"},
      {"ArenaKick", [&] { ArenaKick(one); }, "WEX_CLIENT_ARENA_KICK;" + one_wire + ";"},
      {"ArenaPM", [&] { ArenaPM(one, two); }, "WEX_CLIENT_ARENA_PM;" + one_wire + ";" + two_wire + ";"},
      {"Avatar", [&] { Avatar(one); }, "WEX_CLIENT_AVATAR;" + one_wire + ";"},
      {"Chat", [&] { Chat(one); }, "WEX_CLIENT_CHAT;" + one_wire + ";"},
      {"Chatmode", [&] { Chatmode(one); }, "WEX_CLIENT_CHATMODE;" + one_wire + ";"},
      {"CreateVector", [&] { CreateVector(one, 2, two); },
       "WEX_CLIENT_CREATE_VECTOR;2;" + two_wire + ";" + one_wire + ";"},
      {"GetProfile", [&] { GetProfile(one); }, "WEX_CLIENT_GET_PROFILE;" + one_wire + ";"},
      {"GetVectors", [&] { GetVectors(one); }, "WEX_CLIENT_GET_VECTORS;" + one_wire + ";"},
      {"Invite", [&] { Invite(one, two, three); },
       "WEX_CLIENT_INVITE;" + one_wire + ";" + two_wire + ";" + three_wire + ";"},
      {"Login", [&] { Login(one, two); }, "WEX_CLIENT_LOGIN;" + one_wire + ";" + two_wire + ";"},
      {"SendPrivateMsg", [&] { SendPrivateMsg(one, two); }, "WEX_CLIENT_PM;" + one_wire + ";" + two_wire + ";"},
      {"RemoveContact", [&] { RemoveContact(one); }, "WEX_CLIENT_REMOVE_CONTACT;" + one_wire + ";"},
      {"SpecificCount", [&] { SpecificCount(one); }, "WEX_CLIENT_SPECIFIC_COUNT;" + one_wire + ";"},
      // The password too: raw, its ';' would split the request, and an arena
      // created with it by CreateVector could never be entered.
      {"Vector", [&] { Vector(one, two); }, "WEX_CLIENT_VECTOR;" + one_wire + ";" + two_wire + ";"},
      {"SpeexOff", [&] { SpeexOff(one); }, "WEX_CLIENT_SPEEX;" + one_wire + ";OFF;"},
      {"SpeexOn", [&] { SpeexOn(one); }, "WEX_CLIENT_SPEEX;" + one_wire + ";ON;"},
  };
  for (const escape_case &c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    EXPECT_EQ(sent(), datagrams{c.datagram});
    // Checked after every call because the next row uses the same arrays. Since the swap undoes
    // itself, an array escaped in place by one command would be sent in plain form by the next,
    // and the failure would appear under the wrong name.
    EXPECT_EQ(one, originals[0]);
    EXPECT_EQ(two, originals[1]);
    EXPECT_EQ(three, originals[2]);
  }
}

// A null text counts as an empty field and keeps its ';', so the number of fields stays the same:
// Invite with three nulls sends the opcode's ';' and three more. The fixture is logged in first,
// because otherwise the guard would refuse most rows before any null was looked at.
TEST_F(Commands, SendNullTextsAsEmptyFields) {
  ASSERT_NO_FATAL_FAILURE(login());
  struct null_case {
    const char *name;
    std::function<void()> call;
    // A list, so that a row can also say that nothing is sent, as {}.
    datagrams sent;
  };
  // The last rows are not plain text fields. Speex does not put the user on the wire, so a null
  // user still sends the four voice bytes, while null voice sends nothing even with a length of 4.
  // GoArena without an arena sends neither of its requests.
  const null_case cases[] = {
      {"AddContact", [] { AddContact(nullptr); }, {"WEX_CLIENT_ADD_CONTACT;;"}},
      {"AppSpecific", [] { AppSpecific(nullptr); }, {"WEX_CLIENT_APP_SPECIFIC;;"}},
      {"ArenaBan", [] { ArenaBan(nullptr); }, {"WEX_CLIENT_ARENA_BAN;;"}},
      {"ArenaBreakStream", [] { ArenaBreakStream(nullptr); }, {"WEX_CLIENT_ARENA_BREAK_STREAM;;"}},
      {"ArenaKick", [] { ArenaKick(nullptr); }, {"WEX_CLIENT_ARENA_KICK;;"}},
      {"ArenaPM", [] { ArenaPM(nullptr, nullptr); }, {"WEX_CLIENT_ARENA_PM;;;"}},
      {"Avatar", [] { Avatar(nullptr); }, {"WEX_CLIENT_AVATAR;;"}},
      {"Chat", [] { Chat(nullptr); }, {"WEX_CLIENT_CHAT;;"}},
      {"Chatmode", [] { Chatmode(nullptr); }, {"WEX_CLIENT_CHATMODE;;"}},
      {"CreateVector", [] { CreateVector(nullptr, 0, nullptr); }, {"WEX_CLIENT_CREATE_VECTOR;0;;;"}},
      {"GetProfile", [] { GetProfile(nullptr); }, {"WEX_CLIENT_GET_PROFILE;;"}},
      {"GetVectors", [] { GetVectors(nullptr); }, {"WEX_CLIENT_GET_VECTORS;;"}},
      {"Invite", [] { Invite(nullptr, nullptr, nullptr); }, {"WEX_CLIENT_INVITE;;;;"}},
      {"Login", [] { Login(nullptr, nullptr); }, {"WEX_CLIENT_LOGIN;;;"}},
      {"SendPrivateMsg", [] { SendPrivateMsg(nullptr, nullptr); }, {"WEX_CLIENT_PM;;;"}},
      {"RemoveContact", [] { RemoveContact(nullptr); }, {"WEX_CLIENT_REMOVE_CONTACT;;"}},
      {"SpecificCount", [] { SpecificCount(nullptr); }, {"WEX_CLIENT_SPECIFIC_COUNT;;"}},
      {"Vector", [] { Vector(nullptr, nullptr); }, {"WEX_CLIENT_VECTOR;;;"}},
      {"SpeexOff", [] { SpeexOff(nullptr); }, {"WEX_CLIENT_SPEEX;;OFF;"}},
      {"SpeexOn", [] { SpeexOn(nullptr); }, {"WEX_CLIENT_SPEEX;;ON;"}},
      {"SpeexNoUser", [] { Speex(nullptr, "abcd", 4); }, {"abcd"}},
      {"SpeexNoVoice", [] { Speex("lena", nullptr, 4); }, {}},
      {"GoArenaNoArena", [] { GoArena(nullptr, "pw"); }, {}},
  };
  for (const null_case &c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    EXPECT_EQ(sent(), c.sent);
  }
}

TEST_F(Commands, CapabilitiesTravelAsAscendingDigits) {
  ASSERT_NO_FATAL_FAILURE(login());
  struct caps_case {
    // The position of a flag is the digit that stands for it: ui is 0, xbox_ui 1, console_and_chat
    // 2, text_chat 3 and bot 4.
    int ui, xbox_ui, console_and_chat, text_chat, bot;
    const char *field;
  };
  // Only a flag equal to 1 adds its digit; other non-zero values count as off. Thus 2, 1, 2, 1, 2
  // gives "13" and -1, 0, 1, 0, 0 gives "2". With no flag set the field is empty but its ';' is
  // still sent.
  const caps_case cases[] = {
      {1, 0, 0, 1, 0, "03"}, {0, 0, 0, 0, 0, ""},  {1, 1, 1, 1, 1, "01234"},
      {2, 1, 2, 1, 2, "13"}, {-1, 0, 1, 0, 0, "2"}, {0, 0, 0, 0, 1, "4"},
  };
  for (const caps_case &c : cases) {
    SCOPED_TRACE(c.field);
    SendClientCapabilities(c.ui, c.xbox_ui, c.console_and_chat, c.text_chat, c.bot);
    EXPECT_EQ(sent(), datagrams{std::string("WEX_CLIENT_CAPS;") + c.field + ";"});
  }
}

TEST_F(Commands, CutDatagramsAt16383Bytes) {
  ASSERT_NO_FATAL_FAILURE(login());
  const std::string chat = "WEX_CLIENT_CHAT;";
  // The opcode with its ';' takes 16 bytes, which leaves 16367 for the text and the closing ';'
  // together.
  const size_t room = 16383 - chat.size();  // field bytes that fit in a chat request
  struct cut_case {
    const char *name;
    std::string text;
    std::function<void(const char *)> call;
    std::string datagram;
  };
  // A text of 16366 bytes and its ';' fill the datagram exactly. One byte more and the ';' is what
  // gets cut off. The escape replaces one byte by one, so 20000 separators are cut at the same
  // place as 20000 letters. Where an early field uses up the room, as in Invite, the fields after
  // it do not appear at all. The 24 and 18 are the lengths of "WEX_CLIENT_ARENA_PM;bob;" and
  // "WEX_CLIENT_INVITE;".
  const cut_case cases[] = {
      {"LongChat", std::string(20000, 'x'), Chat, chat + std::string(room, 'x')},
      {"ChatEndingAtTheLimit", std::string(room - 1, 'x'), Chat, chat + std::string(room - 1, 'x') + ";"},
      {"ChatOneByteOver", std::string(room, 'x'), Chat, chat + std::string(room, 'x')},
      {"LongEscapedChat", std::string(20000, ';'), Chat, chat + std::string(room, '\x02')},
      {"LongArenaPM", std::string(20000, 'm'), [](const char *t) { ArenaPM("bob", t); },
       "WEX_CLIENT_ARENA_PM;bob;" + std::string(16383 - 24, 'm')},
      {"InviteWhoseFirstFieldFills", std::string(20000, 'u'), [](const char *t) { Invite(t, "Arena/A", "hi"); },
       "WEX_CLIENT_INVITE;" + std::string(16383 - 18, 'u')},
  };
  for (const cut_case &c : cases) {
    SCOPED_TRACE(c.name);
    c.call(c.text.c_str());
    datagrams got = sent();
    // Fatal, because the checks below read got[0]. It also requires that a long request is cut and
    // not spread over several datagrams.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), c.datagram.size());
    // A plain truth check keeps two strings of up to 16383 bytes out of a failure message; the
    // comparison of sizes above gives the useful number.
    EXPECT_TRUE(got[0] == c.datagram);
  }
}

TEST_F(Commands, SpeexSendsTheVoiceBytesAlone) {
  ASSERT_NO_FATAL_FAILURE(login());
  std::string voice(20000, '\0');
  // Multiplying by 7, which is odd, runs through all 256 byte values before repeating, so zero,
  // ';' and 0x02 all occur. The first byte is already zero: the five bytes of the first case are
  // 0, 7, 14, 21 and 28, and code that treated voice as a C string would send none of them.
  for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<char>(i * 7);
  struct speex_case {
    const char *name;
    int len;
    datagrams sent;
  };
  // A length of zero or below sends no datagram at all, not an empty one. Above 16383 the rest is
  // dropped: of 20000 bytes the first 16383 go out, once.
  const speex_case cases[] = {
      {"FewBytes", 5, {voice.substr(0, 5)}},
      {"Nothing", 0, {}},
      {"NegativeLength", -3, {}},
      {"FillsADatagram", 16383, {voice.substr(0, 16383)}},
      {"LongerThanADatagram", 20000, {voice.substr(0, 16383)}},
  };
  for (const speex_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string trace = traced([&] { Speex("lena", voice.data(), c.len); });
    EXPECT_EQ(sent(), c.sent);
    // Voice leaves no trace line, unlike the text requests, which are each shown with their bytes.
    EXPECT_EQ(trace, "");
  }
}

// Needs no fixture, since the function is given nothing but a buffer. The bytes 0x01 and 0x03 on
// either side of 0x02, and 0xff, must come through unchanged.
TEST(CommandEscapeSwap, SwapsBothWaysAndUndoesItself) {
  struct swap_case {
    std::string in, out;
  };
  const swap_case cases[] = {
      {"a;b", "a\x02" "b"},
      {"a\x02" "b", "a;b"},
      {";\x02;;", "\x02;\x02\x02"},
      {"", ""},
      {"no separators here", "no separators here"},
      {"\x01\x03\xff", "\x01\x03\xff"},
  };
  for (const swap_case &c : cases) {
    SCOPED_TRACE(c.in);
    // EscapeUIMsg changes the text in place and is told no length, so it gets a writable copy with
    // a terminator added. For the empty text the buffer is just that one zero byte.
    std::vector<char> text(c.in.begin(), c.in.end());
    text.push_back('\0');
    EscapeUIMsg(text.data());
    EXPECT_EQ(std::string(text.data()), c.out);
    // The second call works on the output of the first. One function can serve both for sending
    // and for decoding only as long as this returns the input, for example a;b to a 0x02 b and
    // back.
    EscapeUIMsg(text.data());
    EXPECT_EQ(std::string(text.data()), c.in);
  }
}

// Arena navigation.  The current arena is set the way the engine sets it,
// by its VECTOR message; `arena` is in wire form, empty for no arena.
struct navigation_case {
  const char *name;
  // False stops at the attached state. The arena is set there too, so those cases show that the
  // missing login alone keeps GoUp and GoArena from sending.
  bool logged_in;
  std::string arena;
  std::function<void()> call;
  datagrams sent;
};

// Without this overload GoogleTest would print the parameter as a dump of its bytes.
void PrintTo(const navigation_case &c, std::ostream *out) { *out << c.name; }

class NavigationMoves : public LibraryTest, public ::testing::WithParamInterface<navigation_case> {
 protected:
  void place(const std::string &arena) {
    // Out of chat mode, or each VECTOR would also ask for the arena's room.
    ASSERT_EQ(feed("WEX_CLIENT_CHATMODE;"), datagrams{"12 "});
    // On the wire "0" in the place of the arena means no arena, so an empty name is replaced by
    // it. An empty field would be a different message.
    std::string vector = "WEX_CLIENT_VECTOR;" + (arena.empty() ? std::string("0") : arena) + ";";
    // One event must come back, which also shows that the message has been handled before the test
    // goes on. Its text is left open here, as this message carries no creation flag.
    ASSERT_EQ(feed(vector).size(), 1u);
  }
};

TEST_P(NavigationMoves, SendTheRequestsInOrder) {
  const navigation_case &c = GetParam();
  if (c.logged_in)
    ASSERT_NO_FATAL_FAILURE(login());
  else
    ASSERT_NO_FATAL_FAILURE(attach());
  ASSERT_NO_FATAL_FAILURE(place(c.arena));
  // Placing the client must not have caused a request of its own, so that whatever is received
  // after the call comes from the call.
  ASSERT_EQ(sent(), datagrams{});
  c.call();
  // The lists are compared in order: the requests to enter arenas must arrive before the request
  // for the list of the last one.
  EXPECT_EQ(sent(), c.sent);
}

// The start of what Vector() sends. In the cases below vec + "Arena/A;;" therefore enters Arena/A
// with an empty password, and the second ';' must stay even when there is none.
const std::string vec = "WEX_CLIENT_VECTOR;";
const std::string list = "WEX_CLIENT_GET_VECTORS;";

// GoUp drops the last part of the current arena, enters what remains and asks for its list; at
// "Arena" or in no arena it sends nothing. For GoArena a leading '/' marks a full path and is not
// sent, while any other name is added to the current arena: "B" in Arena/A becomes Arena/A/B. From
// no arena the root is entered first with an empty password, and a relative "B" then means
// Arena/B. The caller's password goes only with the target.
INSTANTIATE_TEST_SUITE_P(
    Cases, NavigationMoves,
    ::testing::Values(
        navigation_case{"GoUpFromArenaAB", true, "Arena/A/B", GoUp, {vec + "Arena/A;;", list + "Arena/A;"}},
        navigation_case{"GoUpFromArenaA", true, "Arena/A", GoUp, {vec + "Arena;;", list + "Arena;"}},
        navigation_case{"GoUpAtTheRoot", true, "Arena", GoUp, {}},
        navigation_case{"GoUpInNoArena", true, "", GoUp, {}},
        navigation_case{"GoUpBeforeLogin", false, "Arena/A/B", GoUp, {}},
        navigation_case{"GoArenaAbsoluteFromNoArena", true, "", [] { GoArena("/Arena/A", ""); },
                        {vec + "Arena;;", vec + "Arena/A;;", list + "Arena/A;"}},
        navigation_case{"GoArenaAbsoluteWithPassword", true, "Arena/E", [] { GoArena("/Arena/A", "pw"); },
                        {vec + "Arena/A;pw;", list + "Arena/A;"}},
        navigation_case{"GoArenaNullPassword", true, "Arena/E", [] { GoArena("/Arena/A", nullptr); },
                        {vec + "Arena/A;;", list + "Arena/A;"}},
        navigation_case{"GoArenaRelative", true, "Arena/A", [] { GoArena("B", ""); },
                        {vec + "Arena/A/B;;", list + "Arena/A/B;"}},
        navigation_case{"GoArenaRelativeFromNoArena", true, "", [] { GoArena("B", ""); },
                        {vec + "Arena;;", vec + "Arena/B;;", list + "Arena/B;"}},
        navigation_case{"GoArenaBeforeLogin", false, "Arena/E", [] { GoArena("/Arena/A", ""); }, {}},
        // A ';' in an arena name: held as ';', sent as 0x02 exactly once.
        navigation_case{"GoUpBelowEscapedName", true, "Arena/x\x02y/C", GoUp,
                        {vec + "Arena/x\x02y;;", list + "Arena/x\x02y;"}},
        navigation_case{"GoArenaRelativeBelowEscapedName", true, "Arena/x\x02y", [] { GoArena("D", ""); },
                        {vec + "Arena/x\x02y/D;;", list + "Arena/x\x02y/D;"}},
        navigation_case{"GoArenaAbsoluteEscapedName", true, "Arena/E", [] { GoArena("/Arena/p;q", "k;y"); },
                        {vec + "Arena/p\x02q;k\x02y;", list + "Arena/p\x02q;"}}),
    [](const ::testing::TestParamInfo<navigation_case> &p) { return std::string(p.param.name); });

class Navigation : public LibraryTest {};

TEST_F(Navigation, CurrentArenaIsHeldDecoded) {
  ASSERT_NO_FATAL_FAILURE(login());
  ASSERT_EQ(feed("WEX_CLIENT_CHATMODE;"), datagrams{"12 "});
  struct arena_case {
    std::string vector;
    std::string event;
    std::string current;
  };
  // The event and the stored name both hold the decoded form: x 0x02 y arrives and x;y is kept, so
  // a later request has to escape it again. The third case follows an arena that was set, and so
  // shows that "0" clears it.
  const arena_case cases[] = {
      {"WEX_CLIENT_VECTOR;Arena/A/B;0;", "43 Arena/A/B|0", "Arena/A/B"},
      {"WEX_CLIENT_VECTOR;Arena/x\x02y;1;", "43 Arena/x;y|1", "Arena/x;y"},
      {"WEX_CLIENT_VECTOR;0;", "43 |0", ""},
  };
  for (const arena_case &c : cases) {
    SCOPED_TRACE(c.current);
    EXPECT_EQ(feed(c.vector), datagrams{c.event});
    // Filled with 'Z' so that a missing terminator, or a buffer left untouched, shows. This
    // matters most for the last case, where the empty name must actually be written.
    std::vector<char> arena(16384, 'Z');
    GetCurrentArena(arena.data());
    EXPECT_EQ(std::string(arena.data()), c.current);
  }
  // None of the arena messages was answered with a request. That depends on chat mode having been
  // switched off at the start.
  EXPECT_EQ(sent(), datagrams{});
}

// The mode comes from the engine's message, without any call to Chatmode(): a named room sets it
// to 1 and an empty room to 0. The empty room still raises event 12, with empty data.
TEST_F(Navigation, ChatmodeFollowsTheEnginesRoom) {
  ASSERT_NO_FATAL_FAILURE(login());
  EXPECT_EQ(feed("WEX_CLIENT_CHATMODE;General Chat;"), datagrams{"12 General Chat"});
  EXPECT_EQ(GetChatmode(), 1);
  EXPECT_EQ(feed("WEX_CLIENT_CHATMODE;"), datagrams{"12 "});
  EXPECT_EQ(GetChatmode(), 0);
}

// Passwords in trace lines.
class Trace : public LibraryTest {};

TEST_F(Trace, OutboundPasswordsAreMasked) {
  ASSERT_NO_FATAL_FAILURE(login());
  struct outbound_case {
    const char *name;
    std::function<void()> call;
    // The three strings keep apart what must go out unchanged, what the trace may show, and the
    // piece of the password to look for. For "s3;cret" the piece is "cret", the part that a mask
    // ending at the first separator would leave visible.
    std::string wire;
    std::string line;
    std::string secret;
  };
  // The mask starts at the field where the password belongs and runs to the end of the request. A
  // user "b\x02ob" goes out as b;ob and pushes the password one field further, yet everything
  // after "b;" is covered by one mask. Its eight stars do not depend on the length, and an empty
  // password gets them too. Opcodes are recognized in lower case as well.
  const outbound_case cases[] = {
      {"Login", [] { Login("bob", "s3cret"); }, "WEX_CLIENT_LOGIN;bob;s3cret;", "WEX_CLIENT_LOGIN;bob;********;",
       "s3cret"},
      {"LoginEscapedPassword", [] { Login("bob", "s3;cret"); }, "WEX_CLIENT_LOGIN;bob;s3\x02" "cret;",
       "WEX_CLIENT_LOGIN;bob;********;", "cret"},
      {"LoginPasswordHoldingTheEscapeByte", [] { Login("bob", "s3\x02" "cret"); }, "WEX_CLIENT_LOGIN;bob;s3;cret;",
       "WEX_CLIENT_LOGIN;bob;********;", "cret"},
      {"LoginUserHoldingTheEscapeByte", [] { Login("b\x02ob", "s3cret"); }, "WEX_CLIENT_LOGIN;b;ob;s3cret;",
       "WEX_CLIENT_LOGIN;b;********;", "s3cret"},
      {"CreateVectorDescriptionHoldingTheEscapeByte", [] { CreateVector("s3cret", 4, "Ha\x02lo"); },
       "WEX_CLIENT_CREATE_VECTOR;4;Ha;lo;s3cret;", "WEX_CLIENT_CREATE_VECTOR;4;Ha;********;", "s3cret"},
      {"LoginEmptyPassword", [] { Login("bob", ""); }, "WEX_CLIENT_LOGIN;bob;;", "WEX_CLIENT_LOGIN;bob;********;",
       ""},
      {"LoginEmptyUser", [] { Login("", "s3cret"); }, "WEX_CLIENT_LOGIN;;s3cret;", "WEX_CLIENT_LOGIN;;********;",
       "s3cret"},
      {"LowerCaseOpcode", [] { SendToEngine("wex_client_login;bob;s3cret;"); }, "wex_client_login;bob;s3cret;",
       "wex_client_login;bob;********;", "s3cret"},
      {"Vector", [] { Vector("Arena/A", "s3cret"); }, "WEX_CLIENT_VECTOR;Arena/A;s3cret;",
       "WEX_CLIENT_VECTOR;Arena/A;********;", "s3cret"},
      {"CreateVector", [] { CreateVector("s3cret", 4, "Halo"); }, "WEX_CLIENT_CREATE_VECTOR;4;Halo;s3cret;",
       "WEX_CLIENT_CREATE_VECTOR;4;Halo;********;", "s3cret"},
  };
  for (const outbound_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string trace = traced(c.call);
    EXPECT_EQ(sent(), datagrams{c.wire});
    EXPECT_EQ(lines_after(trace, to_engine), datagrams{c.line});
    // An empty string is found at position 0 of any text, so the search would always fail for the
    // empty password.
    if (!c.secret.empty()) {
      EXPECT_EQ(trace.find(c.secret), std::string::npos) << trace;
    }
  }
}

// The field masked is the one the decoder takes as the password, however
// many empty fields come before it.
TEST_F(Trace, InboundPasswordsAreMasked) {
  // Attached but not logged in, the state in which an engine asks for credentials.
  ASSERT_NO_FATAL_FAILURE(attach());
  struct inbound_case {
    const char *name;
    std::string datagram;
    datagrams events;
    std::string received;  // the Receiving line
    datagrams replies;     // on the wire
    datagrams replied;     // their SendingToServer lines
    std::string secret;    // the password the decoder took
  };
  const std::string nli = "WEX_CLIENT_NOT_LOGGED_IN;";
  // The decoder skips empty fields, so in ";;bob;pw;" the user is bob and the password pw, and the
  // mask has to count in the same way. A 1 after the password makes the library log in by itself
  // without an event; with 0 or no flag it raises event 31 with user and password. A password
  // decoded from the wire is escaped again in the reply. Where there is no password, no stars are
  // added.
  const inbound_case cases[] = {
      {"AskForLogin", nli + "bob;s3cret;0;", {"31 bob|s3cret"}, nli + "bob;********;0;", {}, {}, "s3cret"},
      {"AutomaticLogin", nli + "bob;s3cret;1;", {}, nli + "bob;********;1;", {"WEX_CLIENT_LOGIN;bob;s3cret;"},
       {"WEX_CLIENT_LOGIN;bob;********;"}, "s3cret"},
      {"EmptyFieldBeforeThePassword", nli + "bob;;pw;", {"31 bob|pw"}, nli + "bob;;********;", {}, {}, "pw"},
      {"EmptyFieldsBeforeTheUser", nli + ";;bob;pw;", {"31 bob|pw"}, nli + ";;bob;********;", {}, {}, "pw"},
      {"EmptyFieldsBeforeAnAutomaticLogin", nli + ";;;bob;;;LEAKME1;1;", {}, nli + ";;;bob;;;********;1;",
       {"WEX_CLIENT_LOGIN;bob;LEAKME1;"}, {"WEX_CLIENT_LOGIN;bob;********;"}, "LEAKME1"},
      // The empty user collapses: the decoder reads the second field as the
      // user and the flag as the password.
      {"EmptyUserOnTheWire", nli + ";s3cret;1;", {"31 s3cret|1"}, nli + ";s3cret;********;", {}, {}, "1"},
      {"LowerCaseOpcode", "WEX_client_not_logged_in;bob;s3cret;0;", {"31 bob|s3cret"},
       "WEX_client_not_logged_in;bob;********;0;", {}, {}, "s3cret"},
      {"EscapedPassword", nli + "bob;s3\x02" "cret;1;", {}, nli + "bob;********;1;",
       {"WEX_CLIENT_LOGIN;bob;s3\x02" "cret;"}, {"WEX_CLIENT_LOGIN;bob;********;"}, "cret"},
      {"NoPassword", nli + "bob;;", {"31 bob|"}, nli + "bob;;", {}, {}, ""},
      {"NoCredentials", nli, {"31 |"}, nli, {}, {}, ""},
      // The second field of an inbound VECTOR is the creation flag.
      {"VectorFlagShown", "WEX_CLIENT_VECTOR;Arena/A;1;", {"43 Arena/A|1"}, "WEX_CLIENT_VECTOR;Arena/A;1;", {}, {}, ""},
  };
  for (const inbound_case &c : cases) {
    SCOPED_TRACE(c.name);
    datagrams caused;
    std::string trace = traced([&] { caused = feed(c.datagram); });
    EXPECT_EQ(caused, c.events);
    datagrams received;
    // Status lines that start with "marker-" are not the datagram of the case. Left in, they would
    // make the list longer than the one line expected.
    for (const std::string &line : lines_after(trace, from_engine))
      if (line.rfind("WEX_CLIENT_STATUS;marker-", 0) != 0) received.push_back(line);
    EXPECT_EQ(received, datagrams{c.received});
    const datagrams replied = lines_after(trace, to_engine);
    EXPECT_EQ(replied, c.replied);
    // The reply itself must carry the real password; only its trace line is masked.
    EXPECT_EQ(sent(), c.replies);
    if (c.secret.empty()) continue;
    // The search covers the lines without their prefix and not the whole trace. The secret "1" of
    // EmptyUserOnTheWire would otherwise be found in the address 127.0.0.1.
    for (const std::string &line : received) EXPECT_EQ(line.find(c.secret), std::string::npos) << line;
    for (const std::string &line : replied) EXPECT_EQ(line.find(c.secret), std::string::npos) << line;
  }
}

// Bytes below 0x20 and 0x7f reach the terminal as "\xNN": an engine can
// neither send escape sequences to it nor start a trace line of its own.
// Every other byte, the backslash included, is shown as it came.
TEST_F(Trace, ControlBytesAreShownAsHex) {
  ASSERT_NO_FATAL_FAILURE(login());
  struct shown_case {
    const char *name;
    std::string datagram;
    std::string received;
  };
  const std::string status = "WEX_CLIENT_STATUS;";
  // A doubled backslash in an expected text stands for one printed character, so "\\x1b" is four
  // characters. In FakeLine the carriage return and line feed become text, and the whole datagram
  // stays one trace line. As a backslash is not changed itself, a shown "\x41" may be just those
  // four characters as they were received. A password is replaced by stars whatever bytes it
  // holds.
  const shown_case cases[] = {
      {"EscapeSequence", status + "\x1b[31mred\x1b[0m;", status + "\\x1b[31mred\\x1b[0m;"},
      {"FakeLine", status + "ok\r\nReceiving(10.0.0.1:34522):WEX_CLIENT_STATUS;x;",
       status + "ok\\x0d\\x0aReceiving(10.0.0.1:34522):WEX_CLIENT_STATUS;x;"},
      {"FirstAndLastControlBytes", status + "\x01\x1f\x7f;", status + "\\x01\\x1f\\x7f;"},
      {"TheWireEscape", status + "a\x02" "b;", status + "a\\x02b;"},
      {"Tab", status + "a\tb;", status + "a\\x09b;"},
      {"PrintableAndHighBytes", status + " ~\\x41 gr\xc3\xbc\xc3\x9f" "e \x80\xff;",
       status + " ~\\x41 gr\xc3\xbc\xc3\x9f" "e \x80\xff;"},
      {"MaskedPasswordAmongControlBytes", "WEX_CLIENT_NOT_LOGGED_IN;b\x1bob;p\x1bw;0;",
       "WEX_CLIENT_NOT_LOGGED_IN;b\\x1bob;********;0;"},
  };
  for (const shown_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string trace = traced([&] { feed(c.datagram); });
    datagrams received;
    for (const std::string &line : lines_after(trace, from_engine))
      if (line.rfind("WEX_CLIENT_STATUS;marker-", 0) != 0) received.push_back(line);
    EXPECT_EQ(received, datagrams{c.received});
  }
}

// The same holds for what the client sends and for the name of an opcode
// the decoder does not know.
TEST_F(Trace, ControlBytesOfRequestsAndUnknownOpcodesAreShownAsHex) {
  ASSERT_NO_FATAL_FAILURE(login());
  std::string trace = traced([] { Chat("\x1b]0;title\x07\r\n"); });
  // Only the trace is rewritten: the engine receives the control bytes raw. The ';' in the text
  // has become 0x02 by the field escape, and the trace line below shows that byte in hex as well.
  EXPECT_EQ(sent(), datagrams{"WEX_CLIENT_CHAT;\x1b]0\x02title\x07\r\n;"});
  EXPECT_EQ(lines_after(trace, to_engine), datagrams{"WEX_CLIENT_CHAT;\\x1b]0\\x02title\\x07\\x0d\\x0a;"});

  // The opcode ends at the first ';', so its name holds both an escape and a carriage return.
  trace = traced([&] { feed("W\x1b[2J\r;x;"); });
  // The newline at the end of the expected text checks that the reported name stops there and that
  // its carriage return was written as hex.
  EXPECT_NE(trace.find("Whats this?!?: W\\x1b[2J\\x0d\n"), std::string::npos) << trace;
  // Searches the whole trace, and so covers the line for the received datagram too.
  EXPECT_EQ(trace.find('\x1b'), std::string::npos) << trace;
}

TEST_F(Trace, MasksBeforeTheEngineIsKnown) {
  // Declared outside the lambda so that the checks can wait until the capture is over. An ASSERT
  // inside would leave only the lambda, not the test.
  std::optional<std::string> probe, found;
  std::string trace = traced([&] {
    Discover();
    probe = engine.receive();
    engine.reply("wex_client_not_logged_in;bob;s3cret;0;");
    engine.reply(";WEX_CLIENT_LOGIN;bob;s3cret;");
    engine.reply("WEX_CLIENT_ENGINE_HERE;");
    // The loop reads in order: once the engine is known, both were traced.
    found = events.next();
  });
  ASSERT_EQ(probe, "WEX_CLIENT_DISCOVER;");
  ASSERT_EQ(found, "20 127.0.0.1|34522");
  // Masking must already work before the engine is accepted, when datagrams are traced under a
  // different prefix. It has to recognize a lower case opcode and one that comes after an empty
  // first field.
  EXPECT_EQ(lines_after(trace, "ENGINE HERE EXPECTED: "),
            (datagrams{"wex_client_not_logged_in;bob;********;0;", ";WEX_CLIENT_LOGIN;bob;********;",
                       "WEX_CLIENT_ENGINE_HERE;"}));
  EXPECT_EQ(trace.find("s3cret"), std::string::npos) << trace;
}

// Error numbers.
class ErrorNumbers : public LibraryTest {};

TEST_F(ErrorNumbers, NoErrorAfterInit) {
  char text[75];
  EXPECT_EQ(LibError(text), 0);
  EXPECT_STREQ(text, "No Error");
}

// Every number LibError() can give has a row of its own: numbered in order
// from 0, with a text no other number shares, which comes back whole in the
// 75 bytes a caller is told to provide.
TEST_F(ErrorNumbers, EveryNumberHasItsOwnTextThatFitsTheCallersBuffer) {
  const size_t count = static_cast<size_t>(lib_error::count);
  // Fatal, because the loop uses count to index the table and would read past a shorter one.
  ASSERT_EQ(std::size(error_table), count);
  std::set<std::string> texts;
  for (size_t n = 0; n < count; ++n) {
    SCOPED_TRACE(n);
    const error_row &row = error_table[n];
    // The position of a row must equal its number, so the order of the enum and that of the table
    // have to be changed together.
    EXPECT_EQ(static_cast<size_t>(row.number), n);
    ASSERT_NE(row.text, nullptr);
    EXPECT_NE(row.text[0], '\0');
    // Inserting into the set reports false when the text was already there, which is how two
    // numbers with the same text are found.
    EXPECT_TRUE(texts.insert(row.text).second) << row.text;
    // Exactly the documented room, on the heap so an overrun is caught; a
    // text too long for it would come back cut.
    std::vector<char> text(75, 'Z');
    error_nr = row.number;
    EXPECT_EQ(LibError(text.data()), static_cast<int>(n));
    EXPECT_STREQ(text.data(), row.text);
    // Reading the error does not clear it, so a caller may ask again and get the same number.
    EXPECT_EQ(error_nr.load(), row.number);
  }
  // Puts the number back so that the last row of the table does not stay behind as an error.
  error_nr = lib_error::none;
}

TEST_F(ErrorNumbers, FailedSendRecordsSevenUntilInit) {
  // No engine yet: the engine address is all zero, which no send can reach.
  std::string trace = traced(GetState);
  // The search prefix ends before the address, so the rest of the line shows the zero address and
  // port. It also proves that the send was attempted and not refused.
  EXPECT_EQ(lines_after(trace, "SendingToServer("), datagrams{"0.0.0.0:0):WEX_CLIENT_GETSTATE;"});
  char text[75];
  EXPECT_EQ(LibError(text), 7);
  EXPECT_STREQ(text, "Error in sendto() - SendToEngine");

  // A later send that succeeds leaves the number alone.  The engine is found
  // by a directed probe, which records no error (a sweep's broadcast probe
  // fails here, with only loopback up, and would record 6).
  ASSERT_EQ(Connect("127.0.0.1"), 0);
  ASSERT_EQ(engine.receive(), "WEX_CLIENT_DISCOVER;");
  engine.reply("WEX_CLIENT_ENGINE_HERE;");
  ASSERT_EQ(events.next(), "20 127.0.0.1|34522");
  GetState();
  EXPECT_EQ(sent(), datagrams{"WEX_CLIENT_GETSTATE;"});
  // The number records the last failure and not the result of the last call, so it cannot tell
  // whether GetState just worked.
  EXPECT_EQ(LibError(text), 7);

  End();
  Init(Events::callback);
  EXPECT_EQ(LibError(text), 0);
}

// A second callback, to see where events go after ReInit.
class OtherRecipient {
 public:
  // Static, because the library is given a plain function. The data is turned into a string before
  // the callback returns, so no pointer to it is kept; the lock protects the queue against a test
  // waiting in next().
  static void callback(WEXEVENT id, void *data, int data_size) {
    std::lock_guard<std::mutex> lock(mutex_);
    got_.push_back(describe(id, data, data_size));
    arrived_.notify_all();
  }
  static std::optional<std::string> next() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before waiting, so an event that came earlier is found at once, and
    // a wake-up without an event does not end the wait. After three seconds with an empty queue
    // the result is nullopt. On success the lock is still held, so front() has an element.
    if (!arrived_.wait_for(lock, std::chrono::seconds(3), [] { return !got_.empty(); })) return std::nullopt;
    std::string e = got_.front();
    got_.pop_front();
    return e;
  }

 private:
  // Shared by the whole class and never emptied except by next(), so an event that is not fetched
  // would turn up in the next read.
  static inline std::mutex mutex_;
  static inline std::condition_variable arrived_;
  static inline std::deque<std::string> got_;
};

TEST_F(ErrorNumbers, ReInitMovesEventsAndKeepsTheState) {
  ASSERT_NO_FATAL_FAILURE(login());
  ASSERT_EQ(feed("WEX_CLIENT_CHATMODE;"), datagrams{"12 "});
  ASSERT_EQ(feed("WEX_CLIENT_VECTOR;Arena/A;0;"), datagrams{"43 Arena/A|0"});
  // Sets a number other than none, so that the check for 11 at the end can tell a kept error from
  // a cleared one.
  error_nr = lib_error::select;

  ReInit(OtherRecipient::callback);
  engine.reply("WEX_CLIENT_STATUS;for the other one;");
  EXPECT_EQ(OtherRecipient::next(), "37 for the other one");
  // Asked only after the new callback has received the event, so the message has been handled by
  // then and a copy to the old callback would show.
  EXPECT_EQ(events.next(200), std::nullopt);

  // Still logged in, attached, in the same arena, with the same error.
  EXPECT_EQ(discovered + attached + Logged_in, 3);
  Chat("still here");
  Attach();
  // Both calls test the kept state: Chat is sent because the login still holds, and Attach is
  // refused for the same reason. A ReInit that reset the state would change this list.
  EXPECT_EQ(sent(), datagrams{"WEX_CLIENT_CHAT;still here;"});
  std::vector<char> arena(16384);
  GetCurrentArena(arena.data());
  EXPECT_STREQ(arena.data(), "Arena/A");
  char text[75];
  EXPECT_EQ(LibError(text), 11);

  // Gives the events back to the recipient that feed() and events.next() read from; the status
  // message after it proves that they arrive there again.
  ReInit(Events::callback);
  EXPECT_EQ(feed("WEX_CLIENT_STATUS;back;"), datagrams{"37 back"});
  error_nr = lib_error::none;
}

}  // namespace
