// SPDX-License-Identifier: GPL-2.0-or-later
// The chat-entry command language.  Each command is one row of kCommands;
// the arguments a row asks for are read and checked in one place
// (read_arguments) before its handler runs, so a handler never sees a
// missing or over-long argument.
#include "command_language.h"

#include <libintl.h>

#include <climits>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "model.h"
#include "sent_lines.h"
#include "wexui.h"

#define _(text) gettext(text)
#define N_(text) text

namespace {

constexpr size_t kMaxUserName = 16;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A translated pane line with each "%s" replaced by the next piece: the
// pieces are what the user typed, so they are never read as a format.
std::string fill(const char *text, std::initializer_list<std::string_view> pieces) {
  std::string line;
  auto piece = pieces.begin();
  for (std::string_view rest(text); !rest.empty();) {
    size_t at = rest.find("%s");
    if (at == std::string_view::npos || piece == pieces.end()) {
      line += rest;
      break;
    }
    line += rest.substr(0, at);
    line += *piece++;
    rest.remove_prefix(at + 2);
  }
  return line;
}

// Walks a line the way the words of a command are read: pieces separated by
// blanks, and the rest of the line after the blank that ended a piece.
class Words {
 public:
  explicit Words(std::string_view line) : line_(line) {}

  std::optional<std::string_view> next() {
    size_t start = line_.find_first_not_of(' ', pos_);
    if (start == std::string_view::npos) {
      pos_ = line_.size();
      return std::nullopt;
    }
    size_t end = line_.find(' ', start);
    if (end == std::string_view::npos) end = line_.size();
    pos_ = end;
    return line_.substr(start, end - start);
  }

  // Everything after the blank that ended the last piece, blanks and commas
  // included; empty when no blank ended it.
  std::string_view rest() const {
    if (pos_ >= line_.size()) return {};
    return line_.substr(pos_ + 1);
  }

 private:
  std::string_view line_;
  size_t pos_ = 0;
};

// Splits "first,rest" the way the create and join commands read their
// argument: commas in front of the first piece are skipped, and the rest is
// everything after the comma that ends it.  No piece at all gives nothing.
struct CommaSplit {
  std::optional<std::string_view> first;
  std::string_view rest;
};

CommaSplit split_at_comma(std::string_view text) {
  size_t start = text.find_first_not_of(',');
  if (start == std::string_view::npos) return {};
  size_t end = text.find(',', start);
  if (end == std::string_view::npos) return {text.substr(start), {}};
  return {text.substr(start, end - start), text.substr(end + 1)};
}

// A decimal integer as the status command reads it: an optional sign, then
// digits up to the first other character; no digits is 0.  Saturates
// instead of overflowing.
int leading_integer(std::string_view word) {
  size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  long long value = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; i++) {
    value = value * 10 + (word[i] - '0');
    if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

enum class Match {
  kWord,         // the whole word, exactly and case-sensitively
  kFirstLetter,  // any word beginning with the letter, in either case
};

enum class Form {
  kNone,
  kUser,             // next word
  kShortUserRest,    // next word of at most 16 characters, then the rest of the line
  kShortUserArena,   // next word of at most 16 characters, then the next word
  kNumber,           // next word, read as a decimal integer
  kPasswordAndText,  // "password,description" after the word, both optional
  kJoin,             // "arena,password" after the word, unchanged
  kCommandName,      // next word if any, without a slash in front
};

// The view mode a command needs; in the other mode it does nothing.
enum class Needs { kAnyMode, kMessenger, kArena };

struct Arguments {
  std::string first;   // user, password, or arena path
  std::string second;  // message, arena, description, or password
  int number = 0;
};

struct Command {
  const char *word;  // for Match::kFirstLetter only its first letter counts
  Match match;
  Form form;
  Needs needs;
  void (*run)(const Arguments &, const ChatHost &);  // null: nothing to do
  int result;                                        // once the arguments are read
  const char *usage;                                 // the command as it is typed
  const char *about;                                 // what it does, in one line
};

void go_arena(const Arguments &a, const ChatHost &) { GoArena(a.first.c_str(), a.second.c_str()); }

void refresh(const Arguments &, const ChatHost &) { GetVectors(LibraryArena().c_str()); }

void add(const Arguments &a, const ChatHost &) { AddContact(a.first.c_str()); }
// The engine answers for a locked arena by asking its password, and for
// one that is gone with its refusal.
void accept(const Arguments &, const ChatHost &host) {
  std::optional<Invitation> invitation = std::exchange(CurrentModel().invitation, std::nullopt);
  if (!invitation) {
    host.show(_("There is no invitation to accept."));
    return;
  }
  GoArena(("/" + invitation->arena).c_str(), "");
}
void ban(const Arguments &a, const ChatHost &) { ArenaBan(a.first.c_str()); }
void ban_game(const Arguments &a, const ChatHost &) { ArenaBreakStream(a.first.c_str()); }
void create(const Arguments &a, const ChatHost &) { CreateVector(a.first.c_str(), 0, a.second.c_str()); }
void remove(const Arguments &a, const ChatHost &) { RemoveContact(a.first.c_str()); }
void info(const Arguments &, const ChatHost &) { GetMetrics(); }
void invite(const Arguments &a, const ChatHost &) {
  Invite(a.first.c_str(), a.second.c_str(), a.second.c_str());
}
void kick(const Arguments &a, const ChatHost &) { ArenaKick(a.first.c_str()); }
void arena_pm(const Arguments &a, const ChatHost &host) {
  NoteSentLine(SentLine::kArena, a.first, a.second);
  ArenaPM(a.first.c_str(), a.second.c_str());
  if (host.sent) host.sent(true, a.first, a.second);
}
void profile(const Arguments &a, const ChatHost &) { GetProfile(a.first.c_str()); }
void private_message(const Arguments &a, const ChatHost &host) {
  NoteSentLine(SentLine::kPrivate, a.first, a.second);
  SendPrivateMsg(a.first.c_str(), a.second.c_str());
  if (host.sent) host.sent(false, a.first, a.second);
}
void status(const Arguments &a, const ChatHost &) { ArenaStatus(static_cast<unsigned>(a.number), 1); }
void up(const Arguments &, const ChatHost &) { GoUp(); }
void enter_top_arena(const Arguments &, const ChatHost &) { Vector("Arena", ""); }
void leave_arenas(const Arguments &, const ChatHost &) { Vector("", ""); }
void help(const Arguments &a, const ChatHost &host);
void clear(const Arguments &, const ChatHost &host) {
  if (host.clear)
    host.clear();
  else
    host.show(_("There is no chat pane here to clear: the lines printed stay."));
}

constexpr int kQuit = kQuitCommand;

const Command kCommands[] = {
    {"accept", Match::kWord, Form::kNone, Needs::kAnyMode, accept, 0, "/accept",
     N_("enter the arena of the last invitation")},
    {"add", Match::kWord, Form::kUser, Needs::kAnyMode, add, 0, "/add NAME", N_("add a contact")},
    {"arena", Match::kWord, Form::kNone, Needs::kMessenger, enter_top_arena, 0, "/arena",
     N_("from messenger mode into the top arena")},
    {"ban", Match::kWord, Form::kUser, Needs::kAnyMode, ban, 0, "/ban NAME", N_("ban a user from this arena")},
    {"banGame", Match::kWord, Form::kUser, Needs::kAnyMode, ban_game, 0, "/banGame NAME",
     N_("ban a user from your game")},
    // Before the create row, which takes every other word that begins with c.
    {"clear", Match::kWord, Form::kNone, Needs::kAnyMode, clear, 0, "/clear", N_("empty the window's chat pane")},
    {"c", Match::kFirstLetter, Form::kPasswordAndText, Needs::kAnyMode, create, 0,
     "/create [PASSWORD][,DESCRIPTION]", N_("create an arena")},
    {"del", Match::kWord, Form::kUser, Needs::kAnyMode, remove, 0, "/del NAME", N_("remove a contact")},
    {"rem", Match::kWord, Form::kUser, Needs::kAnyMode, remove, 0, "/rem NAME", N_("remove a contact")},
    {"remove", Match::kWord, Form::kUser, Needs::kAnyMode, remove, 0, "/remove NAME", N_("remove a contact")},
    {"refresh", Match::kWord, Form::kNone, Needs::kAnyMode, refresh, 0, "/refresh",
     N_("list the arenas below this one again")},
    {"help", Match::kWord, Form::kCommandName, Needs::kAnyMode, help, 0, "/help [COMMAND]",
     N_("these lines, or the one of a command")},
    {"info", Match::kWord, Form::kNone, Needs::kAnyMode, info, 0, "/info", N_("the engine's diagnostics")},
    {"invite", Match::kWord, Form::kShortUserArena, Needs::kAnyMode, invite, 0, "/invite NAME ARENA",
     N_("invite a user into an arena")},
    {"j", Match::kFirstLetter, Form::kJoin, Needs::kAnyMode, go_arena, 0, "/join ARENA[,PASSWORD]",
     N_("enter a listed arena, or a path after \"/\"")},
    {"kick", Match::kWord, Form::kUser, Needs::kAnyMode, kick, 0, "/kick NAME",
     N_("kick a user out of this arena")},
    {"msg", Match::kWord, Form::kShortUserRest, Needs::kAnyMode, arena_pm, 0, "/msg NAME TEXT",
     N_("a private message in this arena")},
    {"messenger", Match::kWord, Form::kNone, Needs::kArena, leave_arenas, 0, "/messenger",
     N_("from the arenas into messenger mode")},
    {"profile", Match::kWord, Form::kUser, Needs::kAnyMode, profile, 0, "/profile NAME",
     N_("ask for a user's profile")},
    {"pvt", Match::kWord, Form::kShortUserRest, Needs::kAnyMode, private_message, 0, "/pvt NAME TEXT",
     N_("a private message")},
    {"pm", Match::kWord, Form::kShortUserRest, Needs::kAnyMode, private_message, 0, "/pm NAME TEXT",
     N_("a private message")},
    {"q", Match::kFirstLetter, Form::kNone, Needs::kAnyMode, nullptr, kQuit, "/quit",
     N_("end the program, as the quit button does")},
    {"s", Match::kFirstLetter, Form::kNumber, Needs::kAnyMode, status, 0, "/status NUMBER",
     N_("your status: 0 idle, 1 joining, 2 hosting, 3 dedicated host")},
    {"u", Match::kWord, Form::kNone, Needs::kAnyMode, up, 0, "/u", N_("up to the parent arena")},
    {"up", Match::kWord, Form::kNone, Needs::kAnyMode, up, 0, "/up", N_("up to the parent arena")},
};

// The usage and the text are joined by two blanks, which is how the manual
// page's test tells them apart.  What /quit does is the front end's to say.
std::string help_line(const Command &c, const ChatHost &host) {
  const bool own = c.result == kQuit && !host.quit_help.empty();
  return std::string(c.usage) + "  " + (own ? host.quit_help : std::string(_(c.about)));
}

const Command *find_command(std::string_view word) {
  char letter = ascii_lower(word[0]);
  for (const Command &c : kCommands) {
    if (c.word[0] != letter) continue;
    if (c.match == Match::kFirstLetter || word == c.word) return &c;
  }
  return nullptr;
}

// A line that goes to the chat room as it is; "/orb..." lines are the
// engine's own chat commands.
bool is_chat(std::string_view line) { return line[0] != '/' || line.substr(0, 4) == "/orb"; }

std::string unknown_command(std::string_view word) {
  return fill(_("Unknown command /%s. Type /help for the list."), {word});
}

void help(const Arguments &a, const ChatHost &host) {
  if (a.first.empty()) {
    for (const Command &c : kCommands) host.show(help_line(c, host));
    return;
  }
  const Command *c = find_command(a.first);
  host.show(c ? help_line(*c, host) : unknown_command(a.first));
}

bool short_enough(std::string_view user) { return user.size() <= kMaxUserName; }

// Why the arguments of a command were refused.
enum class Refusal { kNone, kMissing, kNameTooLong, kNotListed };

// The join's arena text becomes the path GoArena is given: a short name is
// looked up among the listed sub-arenas; a text that starts with "/" is
// taken as it is and keeps its own slash behind the one put in front.
Refusal arena_target(std::string_view text, const ChatHost &host, std::string &target) {
  if (!text.empty() && text[0] == '/') {
    target = "/" + std::string(text);
    return Refusal::kNone;
  }
  std::optional<std::string> path = host.arena_path(std::string(text));
  if (!path) return Refusal::kNotListed;
  target = "/" + *path;
  return Refusal::kNone;
}

// Fills `a` from what follows the command word; a refusal stops the
// command before it sends anything.  A join whose arena is not listed
// keeps the arena text in `a.first`, for the line that says so.
Refusal read_arguments(Form form, Words &words, const ChatHost &host, Arguments &a) {
  switch (form) {
    case Form::kNone:
      return Refusal::kNone;
    case Form::kUser:
    case Form::kShortUserRest:
    case Form::kShortUserArena: {
      auto user = words.next();
      if (!user) return Refusal::kMissing;
      if (form != Form::kUser && !short_enough(*user)) return Refusal::kNameTooLong;
      a.first = std::string(*user);
      if (form == Form::kShortUserRest) {
        std::string_view message = words.rest();
        if (message.empty()) return Refusal::kMissing;
        a.second = std::string(message);
      } else if (form == Form::kShortUserArena) {
        auto arena = words.next();
        if (!arena) return Refusal::kMissing;
        a.second = std::string(*arena);
      }
      return Refusal::kNone;
    }
    case Form::kNumber: {
      auto word = words.next();
      if (!word) return Refusal::kMissing;
      a.number = leading_integer(*word);
      return Refusal::kNone;
    }
    case Form::kPasswordAndText: {
      CommaSplit parts = split_at_comma(words.rest());
      if (parts.first) a.first = std::string(*parts.first);
      a.second = std::string(parts.rest);
      return Refusal::kNone;
    }
    case Form::kJoin: {
      std::string_view argument = words.rest();
      CommaSplit parts = split_at_comma(argument);
      std::string_view arena = parts.first ? *parts.first : argument;
      a.second = std::string(parts.rest);
      Refusal refused = arena_target(arena, host, a.first);
      if (refused != Refusal::kNone) a.first = std::string(arena);
      return refused;
    }
    case Form::kCommandName: {
      auto word = words.next();
      if (word) {
        if ((*word)[0] == '/') word->remove_prefix(1);
        a.first = std::string(*word);
      }
      return Refusal::kNone;
    }
  }
  return Refusal::kMissing;
}

constexpr int kMissing = -3;
constexpr int kNotListed = -4;

// The one pane line that tells why a command was refused and how it is used.
int refuse(const Command &command, Refusal why, const Arguments &a, const ChatHost &host) {
  const std::string usage = fill(_("Usage: %s"), {command.usage});
  switch (why) {
    case Refusal::kNone:
      return 0;
    case Refusal::kMissing:
      host.show(usage);
      return kMissing;
    case Refusal::kNameTooLong:
      host.show(fill(_("A name has at most 16 characters. %s"), {usage}));
      return kMissing;
    case Refusal::kNotListed:
      host.show(a.first.empty() ? usage : fill(_("No arena \"%s\" is listed here. %s"), {a.first, usage}));
      return kNotListed;
  }
  return kMissing;
}

bool mode_allows(Needs needs, const ChatHost &host) {
  switch (needs) {
    case Needs::kAnyMode: return true;
    case Needs::kMessenger: return host.mode() == 1;
    case Needs::kArena: return host.mode() == 2;
  }
  return false;
}

// The length of the longest start of `text` that is valid UTF-8: a name
// cut inside a character would not be valid text.
size_t valid_utf8_prefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(i);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;    // no overlong form
      if (lead == 0xED) high = 0x9F;   // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;    // no overlong form
      if (lead == 0xF4) high = 0x8F;   // nothing above U+10FFFF
    } else {
      return i;
    }
    if (i + length > text.size()) return i;
    for (size_t k = 1; k < length; k++) {
      unsigned char c = byte(i + k);
      if (k == 1 ? (c < low || c > high) : (c & 0xC0) != 0x80) return i;
    }
    i += length;
  }
  return i;
}

bool starts_with_ignoring_case(std::string_view name, std::string_view word) {
  if (name.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); i++)
    if (ascii_lower(name[i]) != ascii_lower(word[i])) return false;
  return true;
}

}  // namespace

int parse_input_command(char *input, const ChatHost &host) {
  if (input == nullptr || input[0] == '\0') return 0;
  std::string_view line(input);
  if (is_chat(line)) {
    NoteSentLine(SentLine::kChat, "", input);
    Chat(input);
    return 0;
  }
  Words words(line.substr(1));
  auto word = words.next();
  if (!word) {
    host.show(_("Type /help for the list of commands."));
    return kMissing;
  }
  const Command *command = find_command(*word);
  if (command == nullptr) {
    host.show(unknown_command(*word));
    return 0;
  }
  Arguments arguments;
  Refusal refused = read_arguments(command->form, words, host, arguments);
  if (refused != Refusal::kNone) return refuse(*command, refused, arguments, host);
  if (!mode_allows(command->needs, host)) return 0;
  if (command->run) command->run(arguments, host);
  return command->result;
}

bool IsCommand(const std::string &line, const char *name) {
  if (line.empty() || name[0] == '\0' || is_chat(line)) return false;
  const Command *wanted = find_command(name);
  auto word = Words(std::string_view(line).substr(1)).next();
  return wanted != nullptr && word && find_command(*word) == wanted;
}

std::optional<Completion> CompleteName(const std::string &text, size_t cursor, const ChatHost &host) {
  if (cursor > text.size()) cursor = text.size();
  if (cursor == 0) return std::nullopt;
  size_t start = text.rfind(' ', cursor - 1);
  start = start == std::string::npos ? 0 : start + 1;
  if (start == cursor) return std::nullopt;
  std::string_view word(text.data() + start, cursor - start);
  if (word[0] == '/') return std::nullopt;

  std::string shared;
  int matches = 0;
  for (const std::string &name : host.chat_users()) {
    if (!starts_with_ignoring_case(name, word)) continue;
    if (matches++ == 0) {
      shared = name;
      continue;
    }
    size_t same = 0;
    while (same < shared.size() && same < name.size() && ascii_lower(shared[same]) == ascii_lower(name[same]))
      same++;
    shared.resize(same);
  }
  if (matches == 0) return std::nullopt;
  shared.resize(valid_utf8_prefix(shared));
  if (shared.size() < word.size()) return std::nullopt;
  if (matches == 1) shared += ' ';
  return Completion{text.substr(0, start) + shared + text.substr(cursor), start + shared.size()};
}
