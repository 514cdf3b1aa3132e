// SPDX-License-Identifier: GPL-2.0-or-later
// command_language.h - the chat-entry command language: chat lines, slash
// commands and the completion of user names.  It knows no window: what it
// needs of the front end comes through a ChatHost, and what it sends goes
// out through the engine link's commands.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the front end that runs the language gives it.
struct ChatHost {
  // The view: 1 messenger mode, 2 arena mode; the mode-bound commands do
  // nothing in the other one.
  std::function<int()> mode;
  // The full path of the listed sub-arena whose short name is exactly
  // `name`, or nothing when none is listed.
  std::function<std::optional<std::string>(const std::string &name)> arena_path;
  // The bare names of the chat room's users.
  std::function<std::vector<std::string>()> chat_users;
  // Writes one line, without its line break, to the chat pane.
  std::function<void(const std::string &line)> show;
  // Shows a private message (`arena` false) or an arena message that was
  // just sent to `user`; may be empty.
  std::function<void(bool arena, const std::string &user, const std::string &text)> sent = nullptr;
  // The /help text of /quit where it differs from the window's: /quit
  // returns -2, and the front end ends as its own way out ends it.
  std::string quit_help{};
  // Empties the chat pane the user sees; empty where lines cannot be taken
  // back (a terminal), and /clear then says so.
  std::function<void()> clear = nullptr;
};

// Interprets one line typed into the chat entry: chat for the current room,
// or a slash command.  Sends at most one request (a join sends the arena
// requests of GoArena).  0: sent, carried out or ignored; -2: a word
// beginning with 'q'; -3: a missing argument or a user name over 16
// characters; -4: the arena of a join is not listed.  The last three send
// nothing.  The pane is told, in one line, of a command the language does
// not know and of a refusal (-3, -4) with the command's usage; /help writes
// one line per command, usage and text apart by two blanks, and
// "/help NAME" the line of the command NAME.
int parse_input_command(char *input, const ChatHost &host);
// What parse_input_command gives for /quit.
constexpr int kQuitCommand = -2;

// Whether `line`, typed into the chat entry, runs the command that the word
// `name` runs when typed after a slash: read as parse_input_command reads it,
// so "/Q" is /quit and "/Add" is no /add.  False for chat and for a name that
// is no command.
bool IsCommand(const std::string &line, const char *name);

// The text of an entry after completing the word that ends at byte
// `cursor`, and the byte the cursor then stands at.
struct Completion {
  std::string text;
  size_t cursor;
};

// Completes the word before `cursor` with the chat room's user names whose
// beginning it is, in either case: one name is put in whole with a blank
// after it, several give the part they all share.  Nothing when no name
// fits, the word is a command or the shared part is shorter than the word.
std::optional<Completion> CompleteName(const std::string &text, size_t cursor, const ChatHost &host);
