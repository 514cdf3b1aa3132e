// SPDX-License-Identifier: GPL-2.0-or-later
// The text front end's two outputs of every event it prints: each JSON line
// is parsed back by a reader of our own and must hold the event's name,
// number and fields, and is held to the schema users are given; each
// readable line is compared whole.
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "event_text.h"
#include "json_reader.h"
#include "json_schema.h"
#include "line_output.h"

namespace {

using testing_support::JsonObject;
using testing_support::JsonValue;
using testing_support::MatchesTheSchema;
using testing_support::parsed;
using testing_support::SchemaEvents;

// --- one case per event ---------------------------------------------------------

char *t(const char *text) { return const_cast<char *>(text); }

// One row of the table below: an event as the engine would hand it over, and what both outputs
// must make of it. The rows feed two tests, one comparing the outputs exactly and one holding the
// JSON lines to the schema.
struct Case {
  WEXEVENT id;
  // Left empty for an event without data, which copy_of() turns into a null pointer and size 0.
  // That differs from text(""), which is one byte, the NUL.
  std::string data;  // the record's bytes, or the text with its NUL
  std::string readable;
  JsonObject json;   // besides "time", "event" and "id"
  std::string name;
};

// Takes the raw bytes of a record, so the copy holds the record's pointers and not the strings
// they point to. That works because the records below point at string literals, which live as long
// as the program.
template <class Record>
std::string bytes(const Record &r) {
  return std::string(reinterpret_cast<const char *>(&r), sizeof r);
}
// Counts the terminating NUL in the length, so text("dave") is 5 bytes long and text("") is 1.
std::string text(const char *s) { return std::string(s, strlen(s) + 1); }

const APP_SPECIFIC kApp{t("q?"), t("yes")};
const ARENA_PM kArenaPm{t("bob"), t("psst")};
// The 80, 2 and 3 come out as ping, status and players. The readable line puts status 2 into
// words: "ping 80 ms, hosting, 3 players".
const ARENA_CONTACT_PING kArenaPing{t("bob"), 80, 2, 3, 1, 0, 0, 1, 0, t("03")};
const ARENA_STATUS kArenaStatus{1, 2};
const AVATAR kAvatar{t("carol"), t("http://a/c.png")};
const CHAT kChat{t("General Chat"), t("madfox"), t("gg")};
const CONTACT_PING kContactPing{t("carol"), t("Arena/Xbox"), 120, 1, 0, 0, 1, 0, t("03")};
// The empty place is what makes the readable line say "messenger mode", where the record above
// says "in Arena/Xbox".
const CONTACT_PING kContactPingHome{t("dave"), t(""), 60, 1, 0, 0, 1, 0, t("")};
const ENGINE_HERE kHere{t("127.0.0.1"), 34522};
const INVITE kInvite{t("bob"), t("Arena/Xbox"), t("12:00"), t("come")};
const JOINS_CHAT kJoins{t("Arena/Xbox/Halo 2"), t("darkwolf"), 0, 1};
const LEAVES_CHAT kLeaves{t("General Chat"), t("bob")};
// The six rates all differ so that a swapped pair shows. The record and the JSON put up before
// down, engine 10 then 20, while the readable line puts down first: "engine 20/10 B/s". The text
// "1" before them becomes the JSON's true for "locked".
const METRICS kMetrics{t("orb1"), t("Yes"), t("10.0.0.2"), 3074, t("1.2"), t("Linux"), t("Devurod"),
                       t("eth0"), t("1"), 10, 20, 30, 40, 50, 60, t("UPnP")};
const MODERATOR_PRIVILEGES kMods{t("Arena/Xbox"), t("alice/bob")};
// Carries a password on purpose: the tests look for "hunter2" in what is made of this record and
// must not find it.
const NOT_LOGGED_IN kNotLoggedIn{t("alice"), t("hunter2")};
const PM kPm{t("bob"), t("hi; there")};
// The user here equals kOwnName, so "me" must be true. The same goes for the chat record after it,
// while bob and madfox above give false.
const PM kOwnPm{t("alice"), t("note to self")};
const CHAT kOwnChat{t("General Chat"), t("alice"), t("hi all")};
const REMOTE_ARENA_DEVICE kRemote{t("bob"), t("XBOX-1")};
// Serves two events, WEX_SPECIFIC_COUNT and WEX_SUB_VECTOR_UPDATE. Their readable lines are the
// same, and only the name and id in the JSON tell them apart.
const SPECIFIC_COUNT kCount{t("Arena/Xbox"), 3, 1};
// Gives "users: 3/16, locked": the first number and the last make the fraction, and the 1 between
// them is the lock. The count of private arenas, 0, goes into the JSON alone.
const SUB_VECTOR kSub{t("Arena/Xbox/Halo 2"), 3, 0, 1, 16};
const USER_PROFILE kProfile{t("bob"), 30, t("DSL"), t("Oslo"), 5, t("hi")};
const USER_SUB_VECTOR kUserSub{t("Arena/Xbox/bob's game"), 1, 0, 0, 8, t("fun")};
const VECTOR kVector{t("Arena/Xbox"), 1};
// An empty arena name means the user has left the arenas, and the readable line becomes "Out of
// the arenas" instead of naming one.
const VECTOR kNoVector{t(""), 0};
const VECTOR_DISALLOWED kDisallowed{t("Arena/Xbox/Full House"), t("full")};
const DATAGRAMS_LOST kLost{3};
const ENGINE_LOST kEngineLost{t("127.0.0.1"), 34522};

using S = std::string;
// An event has two rows where its wording or a flag depends on the data: own and foreign messages,
// an empty room, an empty place, an empty arena. A newly printed event needs a row here, or the
// check at the end of the first test fails.
const Case kCases[] = {
    {WEX_ADD_CONTACT, text("dave"), "-- Contact dave", {{"user", S("dave")}}, "add_contact"},
    {WEX_APP_SPECIFIC, bytes(kApp), "-- Engine answer to q?: yes", {{"question", S("q?")}, {"response", S("yes")}},
     "app_specific"},
    {WEX_ARENA_PING, bytes(kArenaPing), "-- bob: ping 80 ms, hosting, 3 players",
     {{"user", S("bob")}, {"ping", 80LL}, {"status", 2LL}, {"players", 3LL}, {"caps", S("03")}}, "arena_ping"},
    {WEX_ARENA_PM, bytes(kArenaPm), "[12:03] ArenaPM[bob]: psst", {{"user", S("bob")}, {"text", S("psst")}, {"me", false}},
     "arena_pm"},
    {WEX_ARENA_STATUS, bytes(kArenaStatus), "-- Your status: joining a game, local users: 2",
     {{"status", 1LL}, {"local_users", 2LL}}, "arena_status"},
    {WEX_ATTACH, "", "-- Attached", {}, "attach"},
    {WEX_AUTHENTICATION_FAILED, "", "-- Your password is wrong", {}, "authentication_failed"},
    {WEX_AVATAR, bytes(kAvatar), "-- Avatar of carol: http://a/c.png", {{"user", S("carol")}, {"url", S("http://a/c.png")}},
     "avatar"},
    {WEX_CHAT, bytes(kChat), "[12:03] <madfox> gg",
     {{"room", S("General Chat")}, {"user", S("madfox")}, {"text", S("gg")}, {"me", false}}, "chat"},
    // The own lines are told by the name the engine logged the user in as.
    {WEX_CHAT, bytes(kOwnChat), "[12:03] <alice> hi all",
     {{"room", S("General Chat")}, {"user", S("alice")}, {"text", S("hi all")}, {"me", true}}, "chat"},
    {WEX_CHATMODE, text("General Chat"), "-- Chat room: General Chat", {{"room", S("General Chat")}}, "chatmode"},
    {WEX_CHATMODE, text(""), "-- Left the chat room", {{"room", S("")}}, "chatmode"},
    {WEX_CONNECTED_ARENA, "", "-- Arena mode", {}, "connected_arena"},
    {WEX_CONNECTED_MESSENGER, "", "-- Messenger mode", {}, "connected_messenger"},
    {WEX_CONTACT_OFFLINE, text("dave"), "* dave is offline", {{"user", S("dave")}}, "contact_offline"},
    {WEX_CONTACT_ONLINE, text("carol"), "* carol is online", {{"user", S("carol")}}, "contact_online"},
    {WEX_CONTACT_PING, bytes(kContactPing), "-- carol: ping 120 ms, in Arena/Xbox",
     {{"user", S("carol")}, {"where", S("Arena/Xbox")}, {"ping", 120LL}, {"caps", S("03")}}, "contact_ping"},
    {WEX_CONTACT_PING, bytes(kContactPingHome), "-- dave: ping 60 ms, messenger mode",
     {{"user", S("dave")}, {"where", S("")}, {"ping", 60LL}, {"caps", S("")}}, "contact_ping"},
    {WEX_DETACH, "", "-- Another UI has taken over", {}, "detach"},
    {WEX_DHCP_FAILURE, text("XBOX-2"), "-- DHCP failure of console XBOX-2", {{"console", S("XBOX-2")}}, "dhcp_failure"},
    {WEX_ENGINE_HERE, bytes(kHere), "-- Engine at 127.0.0.1:34522", {{"address", S("127.0.0.1")}, {"port", 34522LL}},
     "engine_here"},
    {WEX_ENGINE_IN_USE, "", "-- The engine is in use by another UI", {}, "engine_in_use"},
    {WEX_INVITE, bytes(kInvite), "[12:03] bob invites you to Arena/Xbox: come",
     {{"user", S("bob")}, {"arena", S("Arena/Xbox")}, {"when", S("12:00")}, {"text", S("come")}}, "invite"},
    {WEX_JOINS_CHAT, bytes(kJoins), "* darkwolf (Mod) joined Arena/Xbox/Halo 2",
     {{"room", S("Arena/Xbox/Halo 2")}, {"user", S("darkwolf")}, {"admin", false}, {"moderator", true}}, "joins_chat"},
    {WEX_JOINS_VECTOR, text("bob"), "* bob entered the arena", {{"user", S("bob")}}, "joins_arena"},
    {WEX_LEAVES_CHAT, bytes(kLeaves), "* bob left General Chat", {{"room", S("General Chat")}, {"user", S("bob")}},
     "leaves_chat"},
    {WEX_LEAVES_VECTOR, text("bob"), "* bob left the arena", {{"user", S("bob")}}, "leaves_arena"},
    {WEX_LOCAL_DEVICE, text("XBOX-1"), "-- Console XBOX-1", {{"console", S("XBOX-1")}}, "local_console"},
    {WEX_LOGGED_IN, "", "-- Logged in", {}, "logged_in"},
    {WEX_METRICS, bytes(kMetrics),
     "-- Engine 1.2 on Linux, signed Devurod; server orb1, reachable Yes, address 10.0.0.2:3074, card eth0, "
     "locked yes, technology UPnP; engine 20/10 B/s, chat 40/30 B/s, server 60/50 B/s",
     {{"server", S("orb1")}, {"reachable", S("Yes")}, {"address", S("10.0.0.2")}, {"port", 3074LL},
      {"version", S("1.2")}, {"platform", S("Linux")}, {"signed", S("Devurod")}, {"adapter", S("eth0")},
      {"locked", true}, {"technology", S("UPnP")}, {"engine_up", 10LL}, {"engine_down", 20LL}, {"chat_up", 30LL},
      {"chat_down", 40LL}, {"server_up", 50LL}, {"server_down", 60LL}},
     "metrics"},
    {WEX_MODERATOR_PRIVILEGES, bytes(kMods), "-- Moderators of Arena/Xbox: alice/bob",
     {{"arena", S("Arena/Xbox")}, {"moderators", S("alice/bob")}}, "moderators"},
    // The password the engine holds is in neither output.
    {WEX_NOT_LOGGED_IN, bytes(kNotLoggedIn), "-- Not logged in", {{"user", S("alice")}}, "not_logged_in"},
    {WEX_PM, bytes(kPm), "[12:03] PVT[bob]: hi; there", {{"user", S("bob")}, {"text", S("hi; there")}, {"me", false}},
     "pm"},
    {WEX_PM, bytes(kOwnPm), "[12:03] PVT[alice]: note to self",
     {{"user", S("alice")}, {"text", S("note to self")}, {"me", true}}, "pm"},
    {WEX_REMOTE_ARENA_DEVICE, bytes(kRemote), "-- Console XBOX-1 of bob", {{"user", S("bob")}, {"console", S("XBOX-1")}},
     "remote_console"},
    {WEX_REMOVE_CONTACT, text("dave"), "-- Contact removed: dave", {{"user", S("dave")}}, "remove_contact"},
    {WEX_REMOVE_SUB_VECTOR, text("Arena/Xbox/Halo 2"), "- Arena/Xbox/Halo 2", {{"arena", S("Arena/Xbox/Halo 2")}},
     "remove_sub_arena"},
    {WEX_SPECIFIC_COUNT, bytes(kCount), "-- Users: 3 in Arena/Xbox, private arenas: 1",
     {{"arena", S("Arena/Xbox")}, {"users", 3LL}, {"private_arenas", 1LL}}, "count"},
    {WEX_STATUS, text("Server busy"), "-- Status: Server busy", {{"text", S("Server busy")}}, "status"},
    {WEX_SUB_VECTOR, bytes(kSub), "+ Arena/Xbox/Halo 2  users: 3/16, locked",
     {{"arena", S("Arena/Xbox/Halo 2")}, {"users", 3LL}, {"private_arenas", 0LL}, {"locked", true},
      {"max_players", 16LL}},
     "sub_arena"},
    {WEX_SUB_VECTOR_UPDATE, bytes(kCount), "-- Users: 3 in Arena/Xbox, private arenas: 1",
     {{"arena", S("Arena/Xbox")}, {"users", 3LL}, {"private_arenas", 1LL}}, "count_update"},
    {WEX_USER_DATA, text("alice"), "-- Logged in as alice", {{"user", S("alice")}}, "user_data"},
    {WEX_USER_PROFILE, bytes(kProfile), "-- Profile of bob: age 30, bandwidth DSL, location Oslo, bio hi",
     {{"user", S("bob")}, {"age", 30LL}, {"bandwidth", S("DSL")}, {"location", S("Oslo")}, {"consoles", 5LL},
      {"bio", S("hi")}},
     "profile"},
    {WEX_USER_SUB_VECTOR, bytes(kUserSub), "+ Arena/Xbox/bob's game  users: 1/8  fun",
     {{"arena", S("Arena/Xbox/bob's game")}, {"users", 1LL}, {"private_arenas", 0LL}, {"locked", false},
      {"max_players", 8LL}, {"description", S("fun")}},
     "user_sub_arena"},
    {WEX_VECTOR, bytes(kVector), "-- Arena: Arena/Xbox", {{"arena", S("Arena/Xbox")}, {"can_create", true}}, "arena"},
    {WEX_VECTOR, bytes(kNoVector), "-- Out of the arenas", {{"arena", S("")}, {"can_create", false}}, "arena"},
    {WEX_VECTOR_DISALLOWED, bytes(kDisallowed), "-- Cannot enter Arena/Xbox/Full House: full",
     {{"arena", S("Arena/Xbox/Full House")}, {"reason", S("full")}}, "arena_disallowed"},
    {WEX_SPEEX_OFF, text("bob"), "* bob stops talking", {{"user", S("bob")}}, "voice_off"},
    {WEX_SPEEX_ON, text("bob"), "* bob starts talking", {{"user", S("bob")}}, "voice_on"},
    {WEX_SPEEX_START, "", "-- Voice is on", {}, "voice_start"},
    {WEX_SPEEX_STOP, "", "-- Voice is off", {}, "voice_stop"},
    {WEX_SPEEX_RING, text("bob"), "* bob is calling you", {{"user", S("bob")}}, "voice_ring"},
    {WEX_DATAGRAMS_LOST, bytes(kLost), "-- 3 datagrams from the engine lost", {{"count", 3LL}}, "datagrams_lost"},
    {WEX_ENGINE_LOST, bytes(kEngineLost), "-- Lost contact with the engine at 127.0.0.1:34522; looking for it again...",
     {{"address", S("127.0.0.1")}, {"port", 34522LL}}, "engine_lost"},
};

// The name the engine is taken to have logged the user in as. TextOf() gets it with each event, to
// tell own messages from those of others.
const char kOwnName[] = "alice";

// Works on a copy of the row's bytes because TextOf() is given a pointer that is not const. The
// copy is gone when this returns, so the event handed back must not point into it.
std::optional<TextEvent> copy_of(const Case &c) {
  std::string data = c.data;
  return TextOf(c.id, data.empty() ? nullptr : &data[0], static_cast<int>(data.size()), kOwnName);
}

TEST(TextLines, EveryEventKindParsesAndReads) {
  // Collects the ids that have a row, to be held against PrintedEvents() once the loop is done.
  std::set<WEXEVENT> covered;
  for (const Case &c : kCases) {
    SCOPED_TRACE("event " + std::to_string(c.id) + " " + c.name);
    covered.insert(c.id);
    std::optional<TextEvent> event = copy_of(c);
    ASSERT_TRUE(event);
    EXPECT_EQ(ReadableLine(*event, "12:03"), c.readable);
    // Parsing the line back, instead of comparing its text, tests that it is valid JSON and leaves
    // its spacing and escapes to the other tests.
    JsonObject json = parsed(JsonLine(*event, "2026-12-19T12:03:00+01:00"));
    // The three fields common to the events are added here so the rows need not repeat them. The
    // whole objects are then compared, so a field too many fails just as a wrong or missing one
    // does.
    JsonObject expected = c.json;
    expected["time"] = S("2026-12-19T12:03:00+01:00");
    expected["event"] = c.name;
    // Made a long long like the numbers in the rows, so that the id is compared as the same kind
    // of value.
    expected["id"] = static_cast<long long>(c.id);
    EXPECT_EQ(json, expected);
  }
  // Each event printed has its case here, so the schema's test below sees
  // them all.
  for (WEXEVENT id : PrintedEvents()) EXPECT_TRUE(covered.count(id)) << "no case for event " << id;
}

// data/ziruza-text.schema.json describes the line of every event printed
// and of the program's own lines, with their fields and types, also when
// the engine sent bytes that are no text, and no event that is never
// printed.
TEST(TextLines, TheSchemaDescribesEveryLineAndNoOther) {
  const std::string time = "2026-12-19T06:54:15+01:00";
  // Two collections run side by side: the lines themselves, which the schema must accept, and the
  // event names they stand for, which must be exactly the ones the schema lists.
  std::vector<std::string> lines;
  std::set<std::string> names;
  for (const Case &c : kCases) {
    std::optional<TextEvent> event = copy_of(c);
    ASSERT_TRUE(event) << c.name;
    lines.push_back(JsonLine(*event, time));
    // A set, so events with two rows, such as chat, count once, as they do in the schema.
    names.insert(event->name);
  }
  for (const char *own : {"notice", "error", "output"}) {
    lines.push_back(JsonLine(Notice(own, "Looking for an engine"), time));
    names.insert(own);
  }
  // Both numbers that the ready line is given here, 1 with a chat room and 2 with an arena, have
  // to pass the same schema entry.
  lines.push_back(JsonLine(Ready("alice", "General Chat", 1), time));
  lines.push_back(JsonLine(Ready("alice", "Arena/Xbox", 2), time));
  // The names of the program's own lines are written out here and not read from the events. A new
  // kind of own line needs both its line and its name added, or the last comparison has nothing to
  // hold the schema's entry against.
  names.insert("login");
  // The three kinds share one event name and differ in a field of the line, so the name is added
  // once after the loop.
  for (SentLine::Kind kind : {SentLine::kChat, SentLine::kPrivate, SentLine::kArena})
    lines.push_back(JsonLine(NotDelivered(SentLine{kind, "alice", "ok see you"}), time));
  names.insert("not_delivered");
  lines.push_back(JsonLine(Dropped(1234), time));
  names.insert("dropped");
  // Between them these hold a line feed, an escape character, a byte that is not UTF-8, a quote, a
  // backslash and DEL. They go in as chat, whose name the table has already added.
  for (const char *hostile : {"a\nb\x1b[2J", "bad \xff byte", "q\"\\\x7f"}) {
    CHAT chat{t("room"), t("x"), t(hostile)};
    std::optional<TextEvent> event = TextOf(WEX_CHAT, &chat, sizeof chat, kOwnName);
    ASSERT_TRUE(event);
    // A zero offset this time, so the schema's pattern for the time is tried with +00:00 as well
    // as +01:00.
    lines.push_back(JsonLine(*event, "2026-12-19T05:54:15+00:00"));
  }
  EXPECT_TRUE(MatchesTheSchema(lines));
  // Equality works both ways: it fails for a line whose event the schema lacks, and for a schema
  // entry that no line here stands for.
  EXPECT_EQ(SchemaEvents(), names);
}

TEST(TextLines, PasswordOfTheEngineIsNeverCopied) {
  std::optional<TextEvent> event = TextOf(WEX_NOT_LOGGED_IN, const_cast<NOT_LOGGED_IN *>(&kNotLoggedIn),
                                             sizeof kNotLoggedIn, kOwnName);
  ASSERT_TRUE(event);
  // Looks through the event's fields as well as the finished line, so a password that was copied
  // but then left out of the printing would still be caught.
  for (const TextField &f : event->fields) EXPECT_EQ(f.text.find("hunter2"), std::string::npos) << f.name;
  EXPECT_EQ(JsonLine(*event, "t").find("hunter2"), std::string::npos);
}

TEST(TextLines, RecordsOfTheWrongSizeAndUnknownEventsPrintNothing) {
  // An int is shorter than any of the records named below, since each holds at least a pointer and
  // a number or several pointers. Reading one of them from it would run past its end, so the size
  // must be checked before the data is touched.
  int small = 0;
  for (WEXEVENT id : {WEX_CHAT, WEX_PM, WEX_SUB_VECTOR, WEX_METRICS, WEX_ENGINE_HERE, WEX_ENGINE_LOST})
    EXPECT_FALSE(TextOf(id, &small, sizeof small, kOwnName)) << id;
  // A record event with no data at all is refused too, unlike events such as WEX_ATTACH, for which
  // null and 0 are the normal call.
  EXPECT_FALSE(TextOf(WEX_CHAT, nullptr, 0, kOwnName));
  // The admin list and voice data are never raised to a front end.
  EXPECT_FALSE(TextOf(WEX_ADMIN_PRIVILEGES, nullptr, 0, kOwnName));
  EXPECT_FALSE(TextOf(WEX_SPEEX, nullptr, 0, kOwnName));
  EXPECT_FALSE(TextOf(99, nullptr, 0, kOwnName));
}

// Whether `line` holds a character that a terminal or a reader of lines
// acts on, raw: a C0 byte, DEL, a C1 character, U+2028 or U+2029.
bool holds_raw_control(const std::string &line) {
  // Walks over bytes, not characters, and looks up to two bytes ahead, because the C1 characters
  // and the two separators take two and three bytes in UTF-8.
  for (size_t i = 0; i < line.size(); i++) {
    // Without the cast, where char is signed, every byte from 0x80 up would be negative and count
    // as below 0x20, so plain accented text would be reported.
    const unsigned char b = static_cast<unsigned char>(line[i]);
    // Past the end of the line the look-ahead gives 0, which fits none of the ranges below, so a
    // sequence cut off by the end is not counted.
    const unsigned char next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
    const unsigned char third = i + 2 < line.size() ? static_cast<unsigned char>(line[i + 2]) : 0;
    // LF is among these, so the lines tested must come without their line end.
    if (b < 0x20 || b == 0x7f) return true;
    // U+0080 to U+009F are written as c2 80 to c2 9f. The no-break space, c2 a0, lies just outside
    // and passes.
    if (b == 0xc2 && next >= 0x80 && next <= 0x9f) return true;
    // U+2028 and U+2029 are e2 80 a8 and e2 80 a9. The euro sign, e2 82 ac, starts with the same
    // byte but fails on the second.
    if (b == 0xe2 && next == 0x80 && (third == 0xa8 || third == 0xa9)) return true;
  }
  return false;
}

// What the engine passes on may hold any byte: neither output lets one move
// the terminal's cursor or end the line early, and the JSON stays valid
// UTF-8 text that says the same.
TEST(TextLines, HostileTextStaysOnItsLine) {
  // Some literals in the rows are split in two, as in "\x9b" "2J", because a hex escape takes in
  // every hex digit that follows it and would swallow the 2.
  const struct {
    const char *msg;
    const char *readable;
    const char *json_escaped;  // as the line writes it
    // Equals the message again after reading, except for the byte 0xff: it cannot stand in UTF-8
    // and comes back as U+FFFD, the bytes ef bf bd.
    const char *json_text;     // as a reader reads it
  } cases[] = {
      {"a\nb", "[12:03] <x> a\\x0ab", R"("a\nb")", "a\nb"},
      {"\x1b[2J", "[12:03] <x> \\x1b[2J", R"("\u001b[2J")", "\x1b[2J"},
      {"q\"\\", "[12:03] <x> q\"\\", R"("q\"\\")", "q\"\\"},
      {"del\x7f", "[12:03] <x> del\\x7f", R"("del\u007f")", "del\x7f"},
      {"csi\xc2\x9b" "2J", "[12:03] <x> csi\\u009b2J", R"("csi\u009b2J")", "csi\xc2\x9b" "2J"},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "[12:03] <x> a\\u2028b\\u2029", R"("a\u2028b\u2029")",
       "a\xe2\x80\xa8" "b\xe2\x80\xa9"},
      {"bad \xff byte", "[12:03] <x> bad \xef\xbf\xbd byte", "\"bad \xef\xbf\xbd byte\"", "bad \xef\xbf\xbd byte"},
      {"caf\xc3\xa9 \xe2\x82\xac", "[12:03] <x> caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\"",
       "caf\xc3\xa9 \xe2\x82\xac"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.readable);
    CHAT chat{t("room"), t("x"), t(c.msg)};
    std::optional<TextEvent> event = TextOf(WEX_CHAT, &chat, sizeof chat, kOwnName);
    ASSERT_TRUE(event);
    const std::string readable = ReadableLine(*event, "12:03");
    EXPECT_EQ(readable, c.readable);
    EXPECT_FALSE(holds_raw_control(readable));
    const std::string line = JsonLine(*event, "t");
    EXPECT_FALSE(holds_raw_control(line)) << line;
    EXPECT_NE(line.find(std::string("\"text\":") + c.json_escaped), std::string::npos) << line;
    JsonObject json = parsed(line);
    EXPECT_EQ(json["text"], JsonValue(S(c.json_text)));
  }
}

// The stamps of the two outputs at times on either side of noon, in zones
// east and west of UTC and off the hour: a 24-hour clock, and RFC 3339 with
// the zone's offset as +HH:MM.
TEST(TextLines, TimesAreOnA24HourClockAndRfc3339) {
  // Apart from UTC the zones are plain offsets, so the results depend neither on the zone of the
  // machine nor on summer time.
  const struct {
    const char *zone;
    int hour, minute, second;
    const char *clock;
    const char *rfc3339;
  } cases[] = {
      {"+01:00", 9, 15, 2, "09:15", "2027-01-04T09:15:02+01:00"},
      {"+01:00", 13, 0, 0, "13:00", "2027-01-04T13:00:00+01:00"},
      {"+01:00", 21, 15, 2, "21:15", "2027-01-04T21:15:02+01:00"},
      {"+01:00", 23, 59, 59, "23:59", "2027-01-04T23:59:59+01:00"},
      {"+01:00", 0, 5, 0, "00:05", "2027-01-04T00:05:00+01:00"},
      {"+01:00", 12, 0, 0, "12:00", "2027-01-04T12:00:00+01:00"},
      {"UTC", 17, 30, 0, "17:30", "2027-01-04T17:30:00+00:00"},
      {"-05:00", 18, 45, 1, "18:45", "2027-01-04T18:45:01-05:00"},
      {"+05:30", 14, 2, 3, "14:02", "2027-01-04T14:02:03+05:30"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rfc3339);
    // This call gives null for an identifier it cannot use, where g_time_zone_new() would fall
    // back to UTC, so a bad zone fails here and not as a puzzling wrong offset below.
    GTimeZone *zone = g_time_zone_new_identifier(c.zone);
    ASSERT_NE(zone, nullptr);
    GDateTime *time = g_date_time_new(zone, 2027, 1, 4, c.hour, c.minute, c.second);
    ASSERT_NE(time, nullptr);
    // The clock is that of the time's own zone: the +05:30 row must give 14:02, not the 08:32 it
    // is in UTC.
    EXPECT_EQ(ClockOf(time), c.clock);
    EXPECT_EQ(Rfc3339Of(time), c.rfc3339);
    // The line's time is the schema's.
    EXPECT_TRUE(MatchesTheSchema({JsonLine(Notice("notice", "x"), Rfc3339Of(time))}));
    // Both references belong to the test. The time keeps a reference of its own to its zone, so
    // the order of the two calls does not matter.
    g_date_time_unref(time);
    g_time_zone_unref(zone);
  }
}

// A line of standard input ends at LF only; a CR just before it goes.  What
// else a terminal, the engine or another program would act on refuses the
// whole line, which is never passed on cut or cleaned.
TEST(TextLines, InputLinesEndAtLfAndControlCharactersRefuseThem) {
  // The refusals are compared word for word, so the two reasons cannot be mixed up: a lone byte 9b
  // is invalid UTF-8, while c2 9b is a valid character that happens to be a control.
  const char kControl[] = "The line holds a control character and was not sent.";
  const char kNotUtf8[] = "The line is not valid UTF-8 and was not sent.";
  const struct {
    const char *name;
    // A std::string because one row holds a NUL. That row gives its length, 9, since a literal
    // alone would end at the NUL and lose "/quit".
    std::string read;
    const char *refusal;  // nullptr: the line runs
    // Compared only when the line is accepted; in the refused rows it is left empty.
    std::string runs;
  } cases[] = {
      {"LF", "hello\n", nullptr, "hello"},
      {"CR LF", "hello\r\n", nullptr, "hello"},
      {"no LF at the end of the input", "hello", nullptr, "hello"},
      {"an empty line", "\n", nullptr, ""},
      {"UTF-8", "gr\xc3\xbc\xc3\x9f dich \xe2\x82\xac\n", nullptr, "gr\xc3\xbc\xc3\x9f dich \xe2\x82\xac"},
      {"a CR inside", "hi\r/quit\n", kControl, ""},
      {"two CRs", "hi\r\r\n", kControl, ""},
      {"a CR at the end of the input", "hi\r", kControl, ""},
      {"NUL", std::string("hi\0/quit\n", 9), kControl, ""},
      {"TAB", "a\tb\n", kControl, ""},
      {"ESC", "\x1b[2Jhi\n", kControl, ""},
      {"DEL", "hi\x7f\n", kControl, ""},
      {"C1 NEL", "hi\xc2\x85/quit\n", kControl, ""},
      {"C1 CSI", "hi\xc2\x9b" "2J\n", kControl, ""},
      {"U+2028", "hi\xe2\x80\xa8/quit\n", kControl, ""},
      {"U+2029", "hi\xe2\x80\xa9/quit\n", kControl, ""},
      {"a byte that is not UTF-8", "hi \xff\n", kNotUtf8, ""},
      {"a lone C1 byte", "hi \x9b" "2J\n", kNotUtf8, ""},
      {"an overlong slash", "\xc0\xaf" "quit\n", kNotUtf8, ""},
      {"a cut sequence", "hi \xe2\x82\n", kNotUtf8, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = c.read;
    // Edits the line in place and returns null or the reason for refusing. For "hi\r\r\n" the LF
    // and one CR go, and the CR left over refuses the line. For "hi\r" there is no LF, so its CR
    // is not part of a line end and refuses it too.
    const char *refusal = TakeInputLine(&line);
    if (c.refusal) {
      ASSERT_NE(refusal, nullptr);
      EXPECT_STREQ(refusal, c.refusal);
    } else {
      // The message after << is evaluated only when the check fails, which is when the pointer is
      // not null, so null is never printed.
      EXPECT_EQ(refusal, nullptr) << refusal;
      // An empty line is accepted and runs as an empty string, so null from the call, not text in
      // the line, is the sign of success.
      EXPECT_EQ(line, c.runs);
    }
  }
}

TEST(TextLines, OwnLinesShareTheSchema) {
  // The text has two spaces in a row to show that neither output closes them up. Only "output"
  // goes without the leading dashes in the readable line.
  const struct {
    const char *name;
    const char *readable;
  } cases[] = {
      {"output", "/help  these lines"},
      {"notice", "-- /help  these lines"},
      {"error", "-- /help  these lines"},
  };
  for (const auto &c : cases) {
    TextEvent own = Notice(c.name, "/help  these lines");
    EXPECT_EQ(ReadableLine(own, "12:03"), c.readable);
    JsonObject json = parsed(JsonLine(own, "t"));
    // The outer parentheses keep the commas inside the braces from being taken as separators of
    // the macro's arguments.
    EXPECT_EQ(json, (JsonObject{{"time", S("t")}, {"event", S(c.name)}, {"text", S("/help  these lines")}}));
  }
}

// A line the engine may never have had reads as it would have shown, marked.
TEST(TextLines, LinesNotDeliveredShowAsSentAndMarked) {
  const struct {
    SentLine::Kind kind;
    const char *json_kind;
    const char *readable;
  } cases[] = {
      {SentLine::kChat, "chat", "[12:03] <alice> ok see you (not delivered)"},
      {SentLine::kPrivate, "pm", "[12:03] PVT[you -> alice]: ok see you (not delivered)"},
      {SentLine::kArena, "arena_pm", "[12:03] ArenaPM[you -> alice]: ok see you (not delivered)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.json_kind);
    // The name means different things by kind: for chat it is the one shown as speaking, and for
    // the two private kinds it is the one written to, after "you ->".
    TextEvent event = NotDelivered(SentLine{c.kind, "alice", "ok see you"});
    EXPECT_EQ(ReadableLine(event, "12:03"), c.readable);
    EXPECT_EQ(parsed(JsonLine(event, "t")), (JsonObject{{"time", S("t")},
                                                        {"event", S("not_delivered")},
                                                        {"kind", S(c.json_kind)},
                                                        {"user", S("alice")},
                                                        {"text", S("ok see you")}}));
  }
}

// --- the way out ------------------------------------------------------------------

// A reader that does not read: a pipe of one page, filled, so that the
// writer's first write waits and every line put after it counts as waiting.
// Each case puts lines of 30 bytes into an output of 100 bytes' room (200
// for the lines kept); then the reader reads everything.
TEST(TextOutput, AnUnreadOutputDropsWhatMayGoPastItsRoomAndKeepsTheRestInOrder) {
  // Worked through with 30 bytes a line: three lines make 90 and a fourth that may be dropped
  // would make 120, over 100. Kept lines go on to 180, and a seventh would make 210, over 200. In
  // the second row the last line is dropped because 180 bytes already wait.
  const struct {
    const char *what;
    std::string puts;  // per line: d (may be dropped) or k (kept)
    std::string taken;  // per line: + taken, - dropped
  } cases[] = {
      {"lines that may go, up to the room", "ddddd", "+++--"},
      {"kept lines beyond it", "dddkkkd", "++++++-"},
      {"kept lines have a bound too", "kkkkkkkkd", "++++++---"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // The kernel may round the size asked for, so the next line reads back what the pipe really
    // holds.
    ASSERT_GT(fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
    const std::string filler(size_t(fcntl(ends[1], F_GETPIPE_SZ)), '.');
    // Filling an empty pipe exactly to its size does not block; one byte more would, and that is
    // the state the output's writer has to meet.
    ASSERT_EQ(write(ends[1], filler.data(), filler.size()), ssize_t(filler.size()));
    // The reader sees the filler first, so it belongs in front of the lines that are taken.
    std::string expected = filler;
    std::string taken;
    uint64_t dropped = 0;
    std::string got;
    // Declared outside the block so that it outlives the output and can be joined after it.
    std::thread reader;
    {
      // The block sets when the output ends. By then the reader must be running, since the output
      // writes out what it holds and the full pipe would keep it waiting.
      LineOutput output(ends[1], [] {}, 100, 200);
      for (size_t i = 0; i < c.puts.size(); i++) {
        // 28 letters, the mark and the LF make the 30 bytes. Each line has its own letter, so a
        // lost, doubled or misplaced line shows in the comparison.
        std::string line = std::string(28, char('a' + i)) + c.puts[i] + '\n';
        const bool went = output.put(line, c.puts[i] == 'd');
        taken += went ? '+' : '-';
        if (went) expected += line;
      }
      // Asked for before the reader starts, while the pipe is still full, so no room can have come
      // free between the puts.
      dropped = output.take_dropped();
      EXPECT_FALSE(output.error());
      // The reader comes back; the output writes out all it holds as it ends.
      reader = std::thread([&] {
        // Reads until the end of input, which comes only once the write end is closed. The test
        // closes just ends[0] itself, so this relies on the output closing ends[1] as it ends.
        char buffer[4096];
        ssize_t n;
        while ((n = read(ends[0], buffer, sizeof buffer)) > 0) got.append(buffer, size_t(n));
      });
    }
    // Must come before the comparisons: the thread appends to `got` until it ends.
    reader.join();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(taken, c.taken);
    // The output's own count has to agree with the refusals that put() returned, 3 in the last
    // row.
    EXPECT_EQ(dropped, uint64_t(std::count(c.taken.begin(), c.taken.end(), '-')));
    close(ends[0]);
  }
}

}  // namespace
