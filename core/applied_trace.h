// SPDX-License-Identifier: GPL-2.0-or-later
// applied_trace.h - ZIRUZA_APPLIED_TRACE, for benchmarks: a line on stdout
// for each pass of engine events the main thread applies, so a watcher
// counts what the window showed rather than what the library received.
#pragma once

#include <cstddef>

// Nothing below does anything unless ZIRUZA_APPLIED_TRACE is set.
// Starts the two timeouts that measure how late the main loop comes round,
// one at the passes' priority and one below it.  On the main context,
// before the first pass.
void StartAppliedTrace(int pass_priority, int below_priority);
// "Applied(N,waiting=W,late_ms=L,starved_ms=S)": the events applied and the
// events still waiting, with the longest each timeout waited beyond its
// time since the last line.  L is the longest the main loop took to come
// round to the passes again.  S waits as long as passes follow each other
// with no idle moment; such a main loop still answers pings.
void TraceAppliedPass(size_t applied, size_t waiting);
