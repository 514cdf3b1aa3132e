// trace.h - the library's trace lines on standard output.
#pragma once

enum trace_direction { inbound, outbound };

// Prints `prefix`, then `where` followed by "):" when given, then the
// datagram `text` and a newline, and flushes.  A password inside the
// datagram is printed as eight asterisks.
void trace_datagram(const char *prefix, const char *where, const char *text, trace_direction dir);
