// SPDX-License-Identifier: GPL-2.0-or-later
// password_file.h - where ziruza-text gets a password from: the first line
// of a file of the user's (--password-file), or the terminal, not echoed.
// Neither may hang the program or leave the terminal without its echo,
// whatever stands in the file's place or whichever signal comes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// No more of a password file than this is read: its first line must end
// within it.
constexpr size_t kPasswordFileRead = 4096;

// The first line of the file at `path` (without its "\n" or "\r\n"), or
// nothing with `problem` saying why, naming the file: it must be a regular
// file (no link, pipe or device) owned by the user and with mode 0600.
std::optional<std::string> ReadPasswordFile(const char *path, std::string *problem);

// A line asked for on the controlling terminal.
struct TerminalAnswer {
  enum End {
    kLine,      // `line` was typed (or ended by the terminal's end of input)
    kNothing,   // no terminal, or it ended before anything was typed
    kSignal,    // SIGTERM, SIGHUP or SIGINT came while waiting
  } end = kNothing;
  std::string line;
};

// Writes `prompt` to the terminal and reads one line from it, not echoed
// when `secret`.  SIGTERM, SIGHUP and SIGINT end the wait: the terminal's
// settings are put back, the handlers the signals had before are put back,
// and the signal is raised again for them, so it ends the program as it
// does anywhere else.  Main thread only.
TerminalAnswer AskTerminal(const std::string &prompt, bool secret);
