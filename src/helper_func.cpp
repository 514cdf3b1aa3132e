// The chat-entry command language: chat lines and slash commands.  Each
// command is one row of kCommands; the arguments a row asks for are read
// and checked in one place (read_arguments) before its handler runs, so a
// handler never sees a missing or over-long argument.
#include "helper_func.h"

#include <gtk/gtk.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include "gui_helper.h"

namespace {

constexpr size_t kMaxUserName = 16;
constexpr int kArenaPathSize = 16384;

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
  void (*run)(const Arguments &);  // null: nothing to send
  int result;                      // once the arguments are read
};

void go_arena(const Arguments &a) { GoArena(a.first.c_str(), a.second.c_str()); }

void refresh(const Arguments &) {
  char arena[kArenaPathSize];
  GetCurrentArena(arena);
  GetVectors(arena);
}

void add(const Arguments &a) { AddContact(a.first.c_str()); }
void ban(const Arguments &a) { ArenaBan(a.first.c_str()); }
void ban_game(const Arguments &a) { ArenaBreakStream(a.first.c_str()); }
void create(const Arguments &a) { CreateVector(a.first.c_str(), 0, a.second.c_str()); }
void remove(const Arguments &a) { RemoveContact(a.first.c_str()); }
void info(const Arguments &) { GetMetrics(); }
void invite(const Arguments &a) { Invite(a.first.c_str(), a.second.c_str(), a.second.c_str()); }
void kick(const Arguments &a) { ArenaKick(a.first.c_str()); }
void arena_pm(const Arguments &a) { ArenaPM(a.first.c_str(), a.second.c_str()); }
void private_message(const Arguments &a) { SendPrivateMsg(a.first.c_str(), a.second.c_str()); }
void status(const Arguments &a) { ArenaStatus(static_cast<unsigned>(a.number), 1); }
void up(const Arguments &) { GoUp(); }
void enter_top_arena(const Arguments &) { Vector("Arena", ""); }
void leave_arenas(const Arguments &) { Vector("", ""); }

const Command kCommands[] = {
    {"add", Match::kWord, Form::kUser, Needs::kAnyMode, add, 0},
    {"arena", Match::kWord, Form::kNone, Needs::kMessenger, enter_top_arena, 0},
    {"ban", Match::kWord, Form::kUser, Needs::kAnyMode, ban, 0},
    {"banGame", Match::kWord, Form::kUser, Needs::kAnyMode, ban_game, 0},
    {"c", Match::kFirstLetter, Form::kPasswordAndText, Needs::kAnyMode, create, 0},
    {"del", Match::kWord, Form::kUser, Needs::kAnyMode, remove, 0},
    {"rem", Match::kWord, Form::kUser, Needs::kAnyMode, remove, 0},
    {"remove", Match::kWord, Form::kUser, Needs::kAnyMode, remove, 0},
    {"refresh", Match::kWord, Form::kNone, Needs::kAnyMode, refresh, 0},
    {"info", Match::kWord, Form::kNone, Needs::kAnyMode, info, 0},
    {"invite", Match::kWord, Form::kShortUserArena, Needs::kAnyMode, invite, 0},
    {"j", Match::kFirstLetter, Form::kJoin, Needs::kAnyMode, go_arena, 0},
    {"kick", Match::kWord, Form::kUser, Needs::kAnyMode, kick, 0},
    {"msg", Match::kWord, Form::kShortUserRest, Needs::kAnyMode, arena_pm, 0},
    {"messenger", Match::kWord, Form::kNone, Needs::kArena, leave_arenas, 0},
    {"pvt", Match::kWord, Form::kShortUserRest, Needs::kAnyMode, private_message, 0},
    {"pm", Match::kWord, Form::kShortUserRest, Needs::kAnyMode, private_message, 0},
    {"q", Match::kFirstLetter, Form::kNone, Needs::kAnyMode, nullptr, -2},
    {"s", Match::kFirstLetter, Form::kNumber, Needs::kAnyMode, status, 0},
    {"u", Match::kWord, Form::kNone, Needs::kAnyMode, up, 0},
    {"up", Match::kWord, Form::kNone, Needs::kAnyMode, up, 0},
};

const Command *find_command(std::string_view word) {
  char letter = g_ascii_tolower(word[0]);
  if (letter < 'a' || letter > 'u') return nullptr;
  for (const Command &c : kCommands) {
    if (c.word[0] != letter) continue;
    if (c.match == Match::kFirstLetter || word == c.word) return &c;
  }
  return nullptr;
}

bool short_enough(std::string_view user) { return user.size() <= kMaxUserName; }

constexpr int kMissing = -3;
constexpr int kNotListed = -4;

// The join's arena text becomes the path GoArena is given: a short name is
// looked up among the listed sub-arenas; a text that starts with "/" is
// taken as it is and keeps its own slash behind the one put in front.
int arena_target(std::string_view text, std::string &target) {
  char arena[kArenaPathSize];
  g_strlcpy(arena, std::string(text).c_str(), sizeof arena);
  if (arena[0] != '/' && CorrectAndCheckIfArenaExists(arena) != 0) return kNotListed;
  target = std::string("/") + arena;
  return 0;
}

// Fills `a` from what follows the command word: 0, or the result that
// stops the command before it sends anything.
int read_arguments(Form form, Words &words, Arguments &a) {
  switch (form) {
    case Form::kNone:
      return 0;
    case Form::kUser:
    case Form::kShortUserRest:
    case Form::kShortUserArena: {
      auto user = words.next();
      if (!user || (form != Form::kUser && !short_enough(*user))) return kMissing;
      a.first = std::string(*user);
      if (form == Form::kShortUserRest) {
        std::string_view message = words.rest();
        if (message.empty()) return kMissing;
        a.second = std::string(message);
      } else if (form == Form::kShortUserArena) {
        auto arena = words.next();
        if (!arena) return kMissing;
        a.second = std::string(*arena);
      }
      return 0;
    }
    case Form::kNumber: {
      auto word = words.next();
      if (!word) return kMissing;
      a.number = leading_integer(*word);
      return 0;
    }
    case Form::kPasswordAndText: {
      CommaSplit parts = split_at_comma(words.rest());
      if (parts.first) a.first = std::string(*parts.first);
      a.second = std::string(parts.rest);
      return 0;
    }
    case Form::kJoin: {
      std::string_view argument = words.rest();
      CommaSplit parts = split_at_comma(argument);
      a.second = std::string(parts.rest);
      return arena_target(parts.first ? *parts.first : argument, a.first);
    }
  }
  return kMissing;
}

bool mode_allows(Needs needs) {
  switch (needs) {
    case Needs::kAnyMode: return true;
    case Needs::kMessenger: return mode == 1;
    case Needs::kArena: return mode == 2;
  }
  return false;
}

}  // namespace

int parse_input_command(char *input) {
  if (input == nullptr || input[0] == '\0') return 0;
  std::string_view line(input);
  // "/orb..." lines are the engine's own chat commands and go to it as chat.
  if (line[0] != '/' || line.substr(0, 4) == "/orb") {
    Chat(input);
    return 0;
  }
  Words words(line.substr(1));
  auto word = words.next();
  if (!word) return kMissing;
  const Command *command = find_command(*word);
  if (command == nullptr) return 0;
  Arguments arguments;
  if (int refused = read_arguments(command->form, words, arguments)) return refused;
  if (!mode_allows(command->needs)) return 0;
  if (command->run) command->run(arguments);
  return command->result;
}

int CorrectAndCheckIfArenaExists(char *ar) {
  GtkTreeModel *model = GTK_TREE_MODEL(arenas);
  GtkTreeIter row;
  for (gboolean more = model && gtk_tree_model_get_iter_first(model, &row); more;
       more = gtk_tree_model_iter_next(model, &row)) {
    gchar *name = nullptr;
    gchar *path = nullptr;
    gtk_tree_model_get(model, &row, ARENA_NAME, &name, ARENA_PATH, &path, -1);
    bool found = name && path && g_strcmp0(name, ar) == 0;
    if (found) g_strlcpy(ar, path, kArenaPathSize);
    g_free(name);
    g_free(path);
    if (found) return 0;
  }
  return -1;
}
