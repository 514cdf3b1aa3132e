// SPDX-License-Identifier: GPL-2.0-or-later
// bench_events - what the receive thread's side of one engine event costs
// the front end: a status ping for an arena user (ARENA_PING) and new
// counts for a sub-arena (SUB_VECTOR_UPDATE), spread over 100, 1,000 and
// 10,000 different rows, named first by JOINS_VECTOR and SUB_VECTOR.  The
// report after the run prints the ratio of the 10,000-row figure to the
// 100-row one.
//
// The real main window is built and its views set up, as after a login.
// This thread plays the engine link's receive thread and calls onEvent()
// itself, and no main loop runs, so what is timed is the receive thread's
// side alone: the copy into the queue, where a ping or count replaces the
// one of its row still waiting.  Nothing is applied, not even the rows that
// fill the lists, and no redraw, layout or scroll is paid; bench/window
// measures those, with the window shown and its main loop running.  Needs an
// X display: run it under tests/xvfb-run-test.
#include <gtk/gtk.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "gui_helper.h"
#include "list_rows.h"
#include "session.h"
#include "window_bench.h"

namespace {

std::vector<std::string> names(const char *prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.push_back(prefix + std::to_string(i));
  return out;
}

void BM_ArenaPing(benchmark::State &state) {
  const int rows = int(state.range(0));
  gdk_threads_enter();
  ClearRows(user_vect_list);
  gdk_threads_leave();
  std::vector<std::string> users = names("user", rows);
  for (std::string &u : users) onEvent(WEX_JOINS_VECTOR, &u[0], int(u.size()));
  ARENA_CONTACT_PING ping{};
  char caps[] = "03";
  ping.ui_caps = caps;
  size_t next = 0;
  for (auto _ : state) {
    ping.user = &users[next][0];
    ping.ping = uint32_t(next);
    ping.status = uint32_t(next % 4);
    onEvent(WEX_ARENA_PING, &ping, int(sizeof ping));
    next = (next * 7 + 1) % users.size();  // all over the list, not in its order
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SubVectorUpdate(benchmark::State &state) {
  const int rows = int(state.range(0));
  gdk_threads_enter();
  ClearRows(arenas);
  gdk_threads_leave();
  std::vector<std::string> paths = names("Arena/Games/", rows);
  for (std::string &p : paths) {
    SUB_VECTOR sub{&p[0], 1, 0, 0, 16};
    onEvent(WEX_SUB_VECTOR, &sub, int(sizeof sub));
  }
  size_t next = 0;
  uint32_t users = 0;
  for (auto _ : state) {
    VECTOR_UPDATE update{&paths[next][0], ++users, users % 3};
    onEvent(WEX_SUB_VECTOR_UPDATE, &update, int(sizeof update));
    next = (next * 7 + 1) % paths.size();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ArenaPing)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_SubVectorUpdate)->Arg(100)->Arg(1000)->Arg(10000);

// Keeps the time per event of each run for the report.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs)
      if (r.iterations > 0) per_event[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> per_event;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (!window_bench::start_window()) return 1;

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  for (const char *name : {"BM_ArenaPing", "BM_SubVectorUpdate"}) {
    auto small = collector.per_event.find(std::string(name) + "/100");
    auto big = collector.per_event.find(std::string(name) + "/10000");
    if (small == collector.per_event.end() || big == collector.per_event.end() ||
        small->second <= 0)
      continue;
    printf("%s: 10,000 rows : 100 rows = %.2f\n", name, big->second / small->second);
  }
  return 0;
}
