// SPDX-License-Identifier: GPL-2.0-or-later
// The chat-entry language on its own, with no window: a fake host gives it
// the view mode, the listed arenas and the chat room's users and takes its
// pane lines, and a test engine receives exactly what it sends.
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <libintl.h>

#include "command_language.h"
#include "engine_fixture.h"
#include "model.h"

namespace {

// What the front end would give the language, kept in plain lists.
struct FakeHost {
  int mode = 1;
  // Short name and full path, looked up in this order.
  std::vector<std::pair<std::string, std::string>> arenas = {{"Lobby", "Arena/Lobby"},
                                                             {"Big Room", "Arena/Big Room"}};
  std::vector<std::string> users;
  std::vector<std::string> shown;   // pane lines
  std::vector<std::string> looked;  // arena names asked for
  int clears = 0;
  bool clears_pane = true;  // false: a front end with no pane, as a terminal

  ChatHost host() {
    ChatHost h{[this] { return mode; },
            [this](const std::string &name) -> std::optional<std::string> {
              looked.push_back(name);
              for (const auto &[short_name, path] : arenas)
                if (short_name == name) return path;
              return std::nullopt;
            },
            [this] { return users; }, [this](const std::string &line) { shown.push_back(line); }};
    if (clears_pane) h.clear = [this] { clears++; };
    return h;
  }
};

// A logged-in engine link and a fake host.
class ChatLanguage : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(login());
  }

  int type(std::string line) { return parse_input_command(line.data(), fake.host()); }

  // Makes `arena` the library's current arena, as the engine's VECTOR does.
  void enter(const std::string &arena) { feed("WEX_CLIENT_VECTOR;" + arena + ";1;"); }

  FakeHost fake;
};

using Sent = std::vector<std::string>;

struct Line {
  std::string typed;
  int mode;           // 1 messenger, 2 arena
  std::string arena;  // the current arena while it is typed
  int result;
  Sent sent;
};

const std::string kSeventeen = "abcdefghijklmnopq";
const std::string kSixteen = "abcdefghijklmnop";

const std::vector<Line> kLines = {
    // Chat, in either mode; ';' travels escaped.
    {"", 1, "Arena", 0, {}},
    {"hello world", 1, "Arena", 0, {"WEX_CLIENT_CHAT;hello world;"}},
    {"hello world", 2, "Arena", 0, {"WEX_CLIENT_CHAT;hello world;"}},
    {"a;b; c", 2, "Arena", 0, {"WEX_CLIENT_CHAT;a\x02" "b\x02 c;"}},
    {" /not a command", 1, "Arena", 0, {"WEX_CLIENT_CHAT; /not a command;"}},
    {"/orb", 1, "Arena", 0, {"WEX_CLIENT_CHAT;/orb;"}},
    {"/orbit now", 1, "Arena", 0, {"WEX_CLIENT_CHAT;/orbit now;"}},
    {"/or", 1, "Arena", 0, {}},
    {"/Orb x", 1, "Arena", 0, {}},
    // No command word.
    {"/", 1, "Arena", -3, {}},
    {"/    ", 1, "Arena", -3, {}},
    // Contacts.
    {"/add bob", 1, "Arena", 0, {"WEX_CLIENT_ADD_CONTACT;bob;"}},
    {"/add    bob   extra", 1, "Arena", 0, {"WEX_CLIENT_ADD_CONTACT;bob;"}},
    {"/add", 1, "Arena", -3, {}},
    {"/add   ", 1, "Arena", -3, {}},
    {"/Add bob", 1, "Arena", 0, {}},
    {"/del bob", 1, "Arena", 0, {"WEX_CLIENT_REMOVE_CONTACT;bob;"}},
    {"/rem bob", 1, "Arena", 0, {"WEX_CLIENT_REMOVE_CONTACT;bob;"}},
    {"/remove bob", 1, "Arena", 0, {"WEX_CLIENT_REMOVE_CONTACT;bob;"}},
    {"/delete bob", 1, "Arena", 0, {}},
    {"/remove", 1, "Arena", -3, {}},
    // Moderation: exact words only.
    {"/kick bob", 2, "Arena", 0, {"WEX_CLIENT_ARENA_KICK;bob;"}},
    {"/Kick bob", 2, "Arena", 0, {}},
    {"/kick", 2, "Arena", -3, {}},
    {"/ban bob", 2, "Arena", 0, {"WEX_CLIENT_ARENA_BAN;bob;"}},
    {"/banGame bob", 2, "Arena", 0, {"WEX_CLIENT_ARENA_BREAK_STREAM;bob;"}},
    {"/bangame bob", 2, "Arena", 0, {}},
    {"/banGame", 2, "Arena", -3, {}},
    // Modes.
    {"/arena", 1, "", 0, {"WEX_CLIENT_VECTOR;Arena;;"}},
    {"/arena", 2, "Arena", 0, {}},
    {"/messenger", 2, "Arena", 0, {"WEX_CLIENT_VECTOR;;;"}},
    {"/messenger", 1, "", 0, {}},
    // Creating an arena: "password,description".
    {"/create", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;;;"}},
    {"/create secret", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;;secret;"}},
    {"/Create pw,a nice, big room", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;a nice, big room;pw;"}},
    {"/c ,,pw,d", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;d;pw;"}},
    {"/cr pw,", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;;pw;"}},
    {"/create ,,,", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;;;"}},
    // /clear is the front end's alone; any other word with a c creates.
    {"/clear", 1, "Arena", 0, {}},
    {"/clear all of it", 2, "Arena", 0, {}},
    {"/cl", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;;;"}},
    {"/clearly", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;;;"}},
    {"/Clear", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;;;"}},
    {"/create p;w,d;e", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;d\x02" "e;p\x02w;"}},
    // Listing and diagnostics.
    {"/refresh", 2, "Arena/Lobby", 0, {"WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
    {"/info", 1, "Arena", 0, {"WEX_CLIENT_GET_METRICS;"}},
    {"/Info", 1, "Arena", 0, {}},
    // Invitations: a user of at most 16 characters and an arena.
    {"/invite bob Arena/Lobby", 2, "Arena", 0, {"WEX_CLIENT_INVITE;bob;Arena/Lobby;Arena/Lobby;"}},
    {"/invite bob", 2, "Arena", -3, {}},
    {("/invite " + kSixteen + " X"), 2, "Arena", 0, {"WEX_CLIENT_INVITE;" + kSixteen + ";X;X;"}},
    {("/invite " + kSeventeen + " X"), 2, "Arena", -3, {}},
    // Arena and private messages: the rest of the line, blanks kept.
    {"/msg bob hi there, you", 2, "Arena", 0, {"WEX_CLIENT_ARENA_PM;bob;hi there, you;"}},
    {"/msg bob  hi", 2, "Arena", 0, {"WEX_CLIENT_ARENA_PM;bob; hi;"}},
    {"/msg bob a;b", 2, "Arena", 0, {"WEX_CLIENT_ARENA_PM;bob;a\x02" "b;"}},
    {"/msg bob", 2, "Arena", -3, {}},
    {"/msg bob ", 2, "Arena", -3, {}},
    {"/msg", 2, "Arena", -3, {}},
    {("/msg " + kSeventeen + " hi"), 2, "Arena", -3, {}},
    {"/pvt bob hi", 1, "Arena", 0, {"WEX_CLIENT_PM;bob;hi;"}},
    {"/pm bob hi", 1, "Arena", 0, {"WEX_CLIENT_PM;bob;hi;"}},
    {"/profile bob", 1, "Arena", 0, {"WEX_CLIENT_GET_PROFILE;bob;"}},
    {"/profile", 1, "Arena", -3, {}},
    {("/pm " + kSixteen + " hi"), 1, "Arena", 0, {"WEX_CLIENT_PM;" + kSixteen + ";hi;"}},
    {("/pm " + kSeventeen + " hi"), 1, "Arena", -3, {}},
    {"/pm bob", 1, "Arena", -3, {}},
    {"/PM bob hi", 1, "Arena", 0, {}},
    // Quitting words send nothing.
    {"/quit", 1, "Arena", -2, {}},
    {"/quit", 2, "Arena", -2, {}},
    {"/Q", 1, "Arena", -2, {}},
    {"/qwerty bob", 1, "Arena", -2, {}},
    // Status: a number, always one player.
    {"/status 2", 2, "Arena", 0, {"WEX_CLIENT_ARENA_STATUS;2;1;"}},
    {"/S 3abc", 2, "Arena", 0, {"WEX_CLIENT_ARENA_STATUS;3;1;"}},
    {"/s busy", 2, "Arena", 0, {"WEX_CLIENT_ARENA_STATUS;0;1;"}},
    {"/s +1", 2, "Arena", 0, {"WEX_CLIENT_ARENA_STATUS;1;1;"}},
    {"/s", 2, "Arena", -3, {}},
    {"/status   ", 2, "Arena", -3, {}},
    // Up to the parent arena.
    {"/u", 2, "Arena/Lobby", 0, {"WEX_CLIENT_VECTOR;Arena;;", "WEX_CLIENT_GET_VECTORS;Arena;"}},
    {"/up", 2, "Arena/Lobby", 0, {"WEX_CLIENT_VECTOR;Arena;;", "WEX_CLIENT_GET_VECTORS;Arena;"}},
    {"/Up", 2, "Arena/Lobby", 0, {}},
    {"/upper", 2, "Arena/Lobby", 0, {}},
    // Joining: short names looked up exactly, "arena,password".
    {"/join Lobby", 2, "Arena", 0, {"WEX_CLIENT_VECTOR;Arena/Lobby;;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
    {"/j Big Room", 2, "Arena", 0,
     {"WEX_CLIENT_VECTOR;Arena/Big Room;;", "WEX_CLIENT_GET_VECTORS;Arena/Big Room;"}},
    {"/Jump Lobby,pw", 2, "Arena", 0,
     {"WEX_CLIENT_VECTOR;Arena/Lobby;pw;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
    {"/join Lobby,", 2, "Arena", 0, {"WEX_CLIENT_VECTOR;Arena/Lobby;;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
    {"/join ,,Lobby,pw,x", 2, "Arena", 0,
     {"WEX_CLIENT_VECTOR;Arena/Lobby;pw,x;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
    {"/join Lobby,p;w", 2, "Arena", 0,
     {"WEX_CLIENT_VECTOR;Arena/Lobby;p\x02w;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
    {"/  join Lobby", 2, "Arena", 0, {"WEX_CLIENT_VECTOR;Arena/Lobby;;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
    {"/join lobby", 2, "Arena", -4, {}},
    {"/join  Lobby", 2, "Arena", -4, {}},
    {"/join Lobby pw", 2, "Arena", -4, {}},
    {"/join Nowhere", 2, "Arena", -4, {}},
    {"/join", 2, "Arena", -4, {}},
    {"/join ,,,", 2, "Arena", -4, {}},
    {"/join /Arena/Far", 2, "Arena", 0,
     {"WEX_CLIENT_VECTOR;/Arena/Far;;", "WEX_CLIENT_GET_VECTORS;/Arena/Far;"}},
    // From messenger mode a join first enters the top arena.
    {"/join Lobby", 1, "", 0,
     {"WEX_CLIENT_VECTOR;Arena;;", "WEX_CLIENT_VECTOR;Arena/Lobby;;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
    // The command list goes to the pane, not to the engine.
    {"/help", 1, "Arena", 0, {}},
    {"/help me", 2, "Arena", 0, {}},
    {"/help pm", 2, "Arena", 0, {}},
    // Words the language does not know, of every kind of first character.
    {"/xyz", 1, "Arena", 0, {}},
    {"/v something", 1, "Arena", 0, {}},
    {"/zap bob", 1, "Arena", 0, {}},
    {"/Zap bob", 1, "Arena", 0, {}},
    {"/W", 1, "Arena", 0, {}},
    {"/1 bob", 1, "Arena", 0, {}},
    {"/~ bob", 1, "Arena", 0, {}},
    {"/{ bob", 1, "Arena", 0, {}},
    {"/` bob", 1, "Arena", 0, {}},
    {"/@ bob", 1, "Arena", 0, {}},
    {"/\xc3\xa9t\xc3\xa9 bob", 1, "Arena", 0, {}},
    {"/\x7f", 1, "Arena", 0, {}},
    {"/Help", 1, "Arena", 0, {}},
    {"/helpful", 1, "Arena", 0, {}},
    {"/h", 1, "Arena", 0, {}},
    {"/order", 1, "Arena", 0, {}},
    {"/tell bob hi", 1, "Arena", 0, {}},
};

TEST_F(ChatLanguage, EachLineGivesItsResultAndSendsExactlyItsRequests) {
  std::string current = "Arena";
  enter(current);
  for (const Line &line : kLines) {
    SCOPED_TRACE("typed: \"" + line.typed + "\"");
    if (current != line.arena) {
      enter(line.arena);
      current = line.arena;
    }
    fake.mode = line.mode;
    fake.shown.clear();
    EXPECT_EQ(type(line.typed), line.result);
    EXPECT_EQ(sent(), line.sent);
    // A front end that must end at /quit without the parser reads the line
    // the same way.
    EXPECT_EQ(IsCommand(line.typed, "quit"), line.result == -2);
    // Besides /help, a line writes to the pane only to say what was wrong:
    // one line, after a refusal with the usage in it.
    const bool help = line.typed == "/help" || line.typed.rfind("/help ", 0) == 0;
    if (help) {
      EXPECT_FALSE(fake.shown.empty());
    } else if (line.result == -3 || line.result == -4) {
      ASSERT_EQ(fake.shown.size(), 1u);
      EXPECT_TRUE(fake.shown[0].find("Usage: /") != std::string::npos || fake.shown[0].rfind("Type /help", 0) == 0)
          << fake.shown[0];
    } else if (!fake.shown.empty()) {
      ASSERT_EQ(fake.shown.size(), 1u);
      EXPECT_EQ(fake.shown[0].rfind("Unknown command /", 0), 0u) << fake.shown[0];
      EXPECT_TRUE(line.sent.empty());
    }
  }
}

// What the pane says to a mistake: the one line for each kind, with the
// usage of the command meant; a password typed into a join is not repeated.
TEST_F(ChatLanguage, EachMistakeIsToldInOneLineWithTheUsage) {
  const struct {
    std::string typed;
    int mode;
    int result;
    std::string line;
  } cases[] = {
      {"/foo", 1, 0, "Unknown command /foo. Type /help for the list."},
      {"/xyz a b", 2, 0, "Unknown command /xyz. Type /help for the list."},
      {"/Help", 1, 0, "Unknown command /Help. Type /help for the list."},
      {"/Add bob", 1, 0, "Unknown command /Add. Type /help for the list."},
      {"/  zap", 1, 0, "Unknown command /zap. Type /help for the list."},
      {"/", 1, -3, "Type /help for the list of commands."},
      {"/   ", 2, -3, "Type /help for the list of commands."},
      {"/pm bob", 1, -3, "Usage: /pm NAME TEXT"},
      {"/pm", 1, -3, "Usage: /pm NAME TEXT"},
      {"/pvt bob ", 1, -3, "Usage: /pvt NAME TEXT"},
      {"/pm " + kSeventeen + " hi", 1, -3, "A name has at most 16 characters. Usage: /pm NAME TEXT"},
      {"/msg bob", 2, -3, "Usage: /msg NAME TEXT"},
      {"/invite bob", 2, -3, "Usage: /invite NAME ARENA"},
      {"/invite " + kSeventeen + " X", 2, -3, "A name has at most 16 characters. Usage: /invite NAME ARENA"},
      {"/add", 1, -3, "Usage: /add NAME"},
      {"/kick   ", 2, -3, "Usage: /kick NAME"},
      {"/s", 2, -3, "Usage: /status NUMBER"},
      {"/Stat", 1, -3, "Usage: /status NUMBER"},
      {"/join Nowhere", 2, -4, "No arena \"Nowhere\" is listed here. Usage: /join ARENA[,PASSWORD]"},
      {"/j Nowhere,secret", 2, -4, "No arena \"Nowhere\" is listed here. Usage: /join ARENA[,PASSWORD]"},
      {"/join", 2, -4, "Usage: /join ARENA[,PASSWORD]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("typed: \"" + c.typed + "\"");
    fake.mode = c.mode;
    fake.shown.clear();
    EXPECT_EQ(type(c.typed), c.result);
    EXPECT_EQ(sent(), Sent{});
    EXPECT_EQ(fake.shown, Sent{c.line});
  }
}

// "/help NAME" shows the one line of the command NAME would run, found the
// way a typed command is, with or without its slash.
TEST_F(ChatLanguage, HelpWithANameShowsTheLineOfThatCommand) {
  const struct {
    const char *typed;
    const char *line;
  } cases[] = {
      {"/help pm", "/pm NAME TEXT  a private message"},
      {"/help /pm", "/pm NAME TEXT  a private message"},
      {"/help   msg  extra", "/msg NAME TEXT  a private message in this arena"},
      {"/help create", "/create [PASSWORD][,DESCRIPTION]  create an arena"},
      {"/help C", "/create [PASSWORD][,DESCRIPTION]  create an arena"},
      {"/help jump", "/join ARENA[,PASSWORD]  enter a listed arena, or a path after \"/\""},
      {"/help remove", "/remove NAME  remove a contact"},
      {"/help help", "/help [COMMAND]  these lines, or the one of a command"},
      {"/help zap", "Unknown command /zap. Type /help for the list."},
      {"/help PM", "Unknown command /PM. Type /help for the list."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    fake.shown.clear();
    EXPECT_EQ(type(c.typed), 0);
    EXPECT_EQ(sent(), Sent{});
    EXPECT_EQ(fake.shown, Sent{c.line});
  }
}

// The pane lines come from the message catalogue; the commands and their
// arguments stay as they are typed.
class ChatLanguageInGerman : public ChatLanguage {
 protected:
  void SetUp() override {
    ChatLanguage::SetUp();
    bindtextdomain("ziruza", ZIRUZA_LOCALEDIR);
    bind_textdomain_codeset("ziruza", "UTF-8");
    textdomain("ziruza");
    setenv("LANGUAGE", "de", 1);
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    // Debian 13's C library ignores LANGUAGE in C.UTF-8 as in C.
    ASSERT_NE(setlocale(LC_MESSAGES, "de_DE.UTF-8"), nullptr);
  }
  void TearDown() override {
    unsetenv("LANGUAGE");
    setlocale(LC_ALL, "C");
    ChatLanguage::TearDown();
  }
};

TEST_F(ChatLanguageInGerman, SaysItsMistakesAndHelpInGerman) {
  const struct {
    const char *typed;
    const char *line;
  } cases[] = {
      {"/foo", "Unbekannter Befehl /foo. Geben Sie /help für die Liste ein."},
      {"/pm bob", "Aufruf: /pm NAME TEXT"},
      {"/help pm", "/pm NAME TEXT  eine private Nachricht"},
      {"/help quit", "/quit  das Programm beenden, wie es der Beenden-Knopf tut"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    fake.shown.clear();
    type(c.typed);
    EXPECT_EQ(fake.shown, Sent{c.line});
  }
}

TEST_F(ChatLanguage, LongLinesAndNamesAreSentWhole) {
  std::string chat(7999, 'x');
  EXPECT_EQ(type(chat), 0);
  EXPECT_EQ(sent(), Sent{"WEX_CLIENT_CHAT;" + chat + ";"});

  std::string message = "/msg bob " + std::string(7000, 'y');
  EXPECT_EQ(type(message), 0);
  EXPECT_EQ(sent(), Sent{"WEX_CLIENT_ARENA_PM;bob;" + std::string(7000, 'y') + ";"});

  // Only the copying commands limit a name; the others hand it on.
  std::string long_name(40, 'n');
  EXPECT_EQ(type("/add " + long_name), 0);
  EXPECT_EQ(sent(), Sent{"WEX_CLIENT_ADD_CONTACT;" + long_name + ";"});
}

// A join asks the host for the arena text exactly as typed between the
// command word and the password; a text with a slash in front is never
// looked up.
TEST_F(ChatLanguage, AJoinAsksTheHostForExactlyTheArenaText) {
  const struct {
    const char *typed;
    Sent looked;
  } cases[] = {
      {"/join Big Room", {"Big Room"}},
      {"/join ,,Lobby,pw", {"Lobby"}},
      {"/join  Lobby", {" Lobby"}},
      {"/join", {""}},
      {"/join ,,", {",,"}},
      {"/j /Arena/Far,pw", {}},
      {"/kick Lobby", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    fake.looked.clear();
    type(c.typed);
    sent();
    EXPECT_EQ(fake.looked, c.looked);
  }
}

// The host's view mode is read when a mode-bound command runs: anything
// but 1 is not messenger mode, anything but 2 not arena mode.
TEST_F(ChatLanguage, ModeBoundCommandsActOnlyInTheirMode) {
  enter("");
  const struct {
    const char *typed;
    int mode;
    Sent sent;
  } cases[] = {
      {"/arena", 0, {}},
      {"/arena", 1, {"WEX_CLIENT_VECTOR;Arena;;"}},
      {"/arena", 2, {}},
      {"/arena", 3, {}},
      {"/messenger", 0, {}},
      {"/messenger", 1, {}},
      {"/messenger", 2, {"WEX_CLIENT_VECTOR;;;"}},
      {"/messenger", 3, {}},
      {"/info", 0, {"WEX_CLIENT_GET_METRICS;"}},
      {"/info", 3, {"WEX_CLIENT_GET_METRICS;"}},
      {"hello", 0, {"WEX_CLIENT_CHAT;hello;"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " in mode " + std::to_string(c.mode));
    fake.mode = c.mode;
    EXPECT_EQ(type(c.typed), 0);
    EXPECT_EQ(sent(), c.sent);
  }
}

TEST_F(ChatLanguage, HelpWritesOneLinePerCommandInEitherModeAndSendsNothing) {
  const Sent words = {"/accept", "/add", "/arena", "/ban", "/banGame", "/clear", "/create", "/del", "/rem", "/remove",
                      "/refresh", "/help", "/info", "/invite", "/join", "/kick", "/msg", "/messenger",
                      "/profile", "/pvt", "/pm", "/quit", "/status", "/u", "/up"};
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    fake.mode = mode;
    fake.shown.clear();
    EXPECT_EQ(type("/help"), 0);
    EXPECT_EQ(sent(), Sent{});
    Sent shown_words;
    for (const std::string &line : fake.shown) {
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      size_t gap = line.find("  ");
      ASSERT_NE(gap, std::string::npos) << "no text after the usage: " << line;
      EXPECT_LT(gap + 2, line.size()) << line;
      shown_words.push_back(line.substr(0, line.find(' ')));
    }
    EXPECT_EQ(shown_words, words);
  }
  EXPECT_EQ(fake.shown[14], "/join ARENA[,PASSWORD]  enter a listed arena, or a path after \"/\"");
}

// /clear asks the front end to empty its pane, once for each line; one
// that has none says so, and neither sends anything.
TEST_F(ChatLanguage, ClearEmptiesTheFrontEndsPaneOrSaysThereIsNone) {
  for (const char *typed : {"/clear", "/clear now"}) {
    SCOPED_TRACE(typed);
    fake.clears = 0;
    fake.shown.clear();
    fake.clears_pane = true;
    EXPECT_EQ(type(typed), 0);
    EXPECT_EQ(fake.clears, 1);
    EXPECT_EQ(fake.shown, Sent{});
    fake.clears_pane = false;
    EXPECT_EQ(type(typed), 0);
    EXPECT_EQ(fake.clears, 1);
    EXPECT_EQ(fake.shown, Sent{"There is no chat pane here to clear: the lines printed stay."});
    EXPECT_EQ(sent(), Sent{});
  }
  EXPECT_TRUE(IsCommand("/clear", "clear"));
  EXPECT_FALSE(IsCommand("/create", "clear"));
  EXPECT_FALSE(IsCommand("/clear", "create"));
}

// /quit's line is the front end's when it gives one.
TEST_F(ChatLanguage, HelpOfQuitIsTheFrontEndsOwnWhenItHasOne) {
  ChatHost h = fake.host();
  char typed[] = "/help quit";
  parse_input_command(typed, h);
  h.quit_help = "detach and end";
  char again[] = "/help quit";
  parse_input_command(again, h);
  EXPECT_EQ(fake.shown, (Sent{"/quit  end the program, as the quit button does", "/quit  detach and end"}));
}

// An invitation is taken once: the next /accept has none to take.
TEST_F(ChatLanguage, AcceptEntersTheArenaOfTheLastInvitationOnce) {
  enter("Arena");
  fake.mode = 2;
  CurrentModel().invitation = Invitation{"bob", "Arena/Xbox/Halo 2", "20:00", "come play"};
  EXPECT_EQ(type("/accept"), 0);
  EXPECT_EQ(sent(), (Sent{"WEX_CLIENT_VECTOR;Arena/Xbox/Halo 2;;", "WEX_CLIENT_GET_VECTORS;Arena/Xbox/Halo 2;"}));
  EXPECT_EQ(fake.shown, Sent{});
  EXPECT_EQ(type("/accept"), 0);
  EXPECT_EQ(sent(), Sent{});
  EXPECT_EQ(fake.shown, Sent{"There is no invitation to accept."});
}

struct Completing {
  Sent users;
  std::string text;
  size_t cursor;
  std::optional<std::string> completed;  // nothing: the entry stays as it is
  size_t cursor_after;
};

TEST(ChatLanguageCompletion, TheWordBeforeTheCursorBecomesTheNameOrTheSharedPart) {
  const Sent room = {"bobby", "bob", "Alice", "carl"};
  const Completing cases[] = {
      {room, "al", 2, "Alice ", 6},
      {room, "AL", 2, "Alice ", 6},
      {room, "hi ca", 5, "hi carl ", 8},
      {room, "hi bo", 5, "hi bob", 6},  // two names share "bob"
      {room, "BOB", 3, "bob", 3},       // the shared part in the names' case
      {room, "/kick bobb", 10, "/kick bobby ", 12},
      {room, "ca and more", 2, "carl  and more", 5},
      {room, "al", 1, "Alice l", 6},
      {room, "al", 99, "Alice ", 6},  // a cursor past the end stands at it
      {room, "zz", 2, std::nullopt, 0},
      {room, "", 0, std::nullopt, 0},
      {room, "hi ", 3, std::nullopt, 0},
      {room, "al", 0, std::nullopt, 0},
      {room, "/ki", 3, std::nullopt, 0},  // a command word is no name
      {room, "bobbyx", 6, std::nullopt, 0},
      {{}, "bo", 2, std::nullopt, 0},
      // A shared part that would end inside a character ends before it.
      {{"j\xc3\xbcrgen", "j\xc3\xb6rg"}, "j", 1, "j", 1},
      {{"j\xc3\xbcrgen", "j\xc3\xb6rg"}, "J", 1, "j", 1},
      {{"\xe2\x82\xacuro", "\xe2\x82\xacx"}, "\xe2\x82\xac", 3, "\xe2\x82\xac", 3},
      {{"\xe2\x82\xacuro", "\xe2\x84\xa2"}, "\xe2", 1, std::nullopt, 0},
      {{"\xf0\x9f\x98\x80" "a", "\xf0\x9f\x98\x81" "b"}, "\xf0", 1, std::nullopt, 0},
      {{"\xc3\xa9mile"}, "\xc3\xa9", 2, "\xc3\xa9mile ", 7},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" at " + std::to_string(c.cursor));
    FakeHost fake;
    fake.users = c.users;
    std::optional<Completion> done = CompleteName(c.text, c.cursor, fake.host());
    ASSERT_EQ(done.has_value(), c.completed.has_value());
    if (!done) continue;
    EXPECT_EQ(done->text, *c.completed);
    EXPECT_EQ(done->cursor, c.cursor_after);
  }
}

}  // namespace
