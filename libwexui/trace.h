// SPDX-License-Identifier: LGPL-2.1-or-later
// trace.h - the library's trace lines, on standard output unless the front
// end gave another stream (TraceTo in wexui.h).
#pragma once

#include <string>

enum trace_direction { inbound, outbound };

// The trace line of one datagram, without its newline: `prefix`, then
// `where` followed by "):" when given, then the datagram `text`.  A password
// inside the datagram shows as eight asterisks, and every byte below 0x20
// and the byte 0x7f as "\xNN", so that no datagram can move the cursor,
// recolour the terminal or start a line of its own.
std::string trace_line(const char *prefix, const char *where, const char *text, trace_direction dir);

// Prints the trace line of a datagram and a newline.  Standard output is
// flushed after each line when it is a terminal, and otherwise after each
// outbound line only: the receive loop flushes once it has read all that
// waited.
void trace_datagram(const char *prefix, const char *where, const char *text, trace_direction dir);

// Prints `prefix` and `text` as a line, control bytes shown as in a trace
// line and flushed as an inbound one: for text that came from the engine but
// is no datagram.
void trace_text(const char *prefix, const char *text);

// Prints the library's own lines, each ending in its newline, and flushes
// them: text of the library's making, with nothing from the engine in it.
void trace_own(const std::string &lines);

// Writes out the trace lines printed so far.
void trace_flush();

// False when the front end turned the trace off: lines made only for it
// need not be made.
bool tracing();
