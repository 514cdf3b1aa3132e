// SPDX-License-Identifier: GPL-2.0-or-later
// chat_log.h - the chat logs: every line the chat pane shows is also
// appended, with the date and time it came, to a file of the room or arena
// it came in, ~/.ziruza/logs/NAME.log.  GLib only; main thread.
#pragma once

#include <glib.h>

#include <string>

// The local time now (g_date_time_unref it).  The time zone is read once:
// reading it for every line was a tenth of the main thread in a chat flood.
GDateTime *LocalTimeNow();

// Logging is on unless turned off; turning it off closes the open log.
void SetChatLogging(bool on);
bool ChatLogging();

// A log that cannot be kept is said, besides the warning, through `say`
// (one line with its line break, which must not be logged), in the pane
// that shows the room's lines.
void SayChatLogProblemsWith(void (*say)(const char *line));

// The lines from now on belong to `room` (a chat room's name or an arena
// path; any bytes).
void SetChatLogRoom(const std::string &room);

// Appends one time-stamped line for `line`, a pane line with or without its
// line break; a line break or other control byte inside it (a tab aside)
// becomes a blank, so that each pane line is one plain line of the log.  A
// log that cannot be opened or written is warned about once per room and
// not tried again until the room changes; a write cut short is taken back
// to the line's start, so the log holds whole lines only.
void LogChatLine(const std::string &line);

// From HoldChatLog() to WriteChatLog() (a pass over the engine's events)
// the lines logged are written with one write, at WriteChatLog() or
// before the room or the logging changes.
void HoldChatLog();
void WriteChatLog();

// The file name (no directory) of the log of `room`: the name itself where
// it is harmless, with every path separator, dot, percent sign and control
// byte written as %XX, so that no two rooms share a file and no name leaves
// the logs directory; a name too long for the file system keeps its start
// and gets a digest of the whole.
std::string ChatLogFileName(const std::string &room);
