// SPDX-License-Identifier: GPL-2.0-or-later
// What the benchmarks that drive the real window in-process share: the
// window started as the program starts it, the main thread's processor
// clock, the resident memory, and a probe of the main loop's longest stall.
#pragma once

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "gtk_start.h"

namespace window_bench {

// Processor time of the calling thread, in seconds.
inline double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// The process's resident memory in bytes, 0 when it cannot be read.
inline long resident_bytes() {
  long pages = 0, resident = 0;
  FILE *statm = fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(statm);
  return resident * sysconf(_SC_PAGESIZE);
}

// A timeout due every millisecond: how late its latest turn came is how
// long the main loop did something else without a break.
class GapProbe {
 public:
  void start() {
    last_ = g_get_monotonic_time();
    worst_ = 0;
    source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, guint(kTick / 1000), tick, this, nullptr);
  }
  void stop() {
    if (source_) g_source_remove(source_);
    source_ = 0;
  }
  double worst_ms() const { return worst_ / 1000.0; }

 private:
  static constexpr gint64 kTick = 1000;  // microseconds
  static gboolean tick(gpointer self) {
    auto *probe = static_cast<GapProbe *>(self);
    const gint64 now = g_get_monotonic_time();
    probe->worst_ = std::max(probe->worst_, now - probe->last_ - kTick);
    probe->last_ = now;
    return G_SOURCE_CONTINUE;
  }
  gint64 last_ = 0, worst_ = 0;
  guint source_ = 0;
};

// GTK, the pictures of the repository beside this directory, the windows
// and the core, as the program starts them; false, with a line saying why,
// when there is no display.  `before_windows` runs between GTK's start and
// the windows' building, for what must be set by then.
template <typename BeforeWindows>
bool start_window(const char *runner, BeforeWindows before_windows) {
  gchar *here = g_path_get_dirname(__FILE__);
  gchar *pixmaps = g_build_filename(here, "..", "pixmaps", nullptr);
  const bool started = start_front_end_gtk(pixmaps);
  g_free(pixmaps);
  g_free(here);
  if (!started) {
    fprintf(stderr, "no X display: run under %s\n", runner);
    return false;
  }
  before_windows();
  gdk_threads_enter();
  build_front_end_windows();
  gdk_threads_leave();
  InitializeUI();
  return true;
}

inline bool start_window(const char *runner = "tests/xvfb-run-test") {
  return start_window(runner, [] {});
}

}  // namespace window_bench
