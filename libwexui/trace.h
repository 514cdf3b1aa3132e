// trace.h - the library's trace lines on standard output.
#pragma once

#include <string>

enum trace_direction { inbound, outbound };

// The trace line of one datagram, without its newline: `prefix`, then
// `where` followed by "):" when given, then the datagram `text`.  A password
// inside the datagram shows as eight asterisks, and every byte below 0x20
// and the byte 0x7f as "\xNN", so that no datagram can move the cursor,
// recolour the terminal or start a line of its own.
std::string trace_line(const char *prefix, const char *where, const char *text, trace_direction dir);

// Prints the trace line of a datagram and a newline, and flushes.
void trace_datagram(const char *prefix, const char *where, const char *text, trace_direction dir);

// Prints `prefix` and `text` as a line, control bytes shown as in a trace
// line, and flushes: for text that came from the engine but is no datagram.
void trace_text(const char *prefix, const char *text);
