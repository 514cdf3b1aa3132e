// SPDX-License-Identifier: GPL-2.0-or-later
#include "applied_trace.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>

namespace {

const bool trace_on = g_getenv("ZIRUZA_APPLIED_TRACE") != nullptr;
constexpr gint64 kLateTick = 10000;  // microseconds

struct Lateness {
  gint64 last = 0, worst = 0;
} at_pass_priority, at_low_priority;

gboolean late_tick(gpointer data) {
  Lateness *l = static_cast<Lateness *>(data);
  const gint64 now = g_get_monotonic_time();
  l->worst = std::max(l->worst, now - l->last - kLateTick);
  l->last = now;
  return G_SOURCE_CONTINUE;
}

// The wait still going on counts too, or a main loop never free again
// would look on time.
double take_lateness(Lateness *l) {
  const gint64 worst = std::max(l->worst, g_get_monotonic_time() - l->last - kLateTick);
  l->worst = 0;
  return worst / 1000.0;
}

}  // namespace

void StartAppliedTrace(int pass_priority, int below_priority) {
  if (!trace_on) return;
  at_pass_priority.last = at_low_priority.last = g_get_monotonic_time();
  g_timeout_add_full(pass_priority, kLateTick / 1000, late_tick, &at_pass_priority, nullptr);
  g_timeout_add_full(below_priority, kLateTick / 1000, late_tick, &at_low_priority, nullptr);
}

void TraceAppliedPass(size_t applied, size_t waiting) {
  if (!trace_on) return;
  // The watcher reads each pass as it ends, through a pipe.
  printf("Applied(%zu,waiting=%zu,late_ms=%.1f,starved_ms=%.1f)\n", applied, waiting,
         take_lateness(&at_pass_priority), take_lateness(&at_low_priority));
  fflush(stdout);
}
