// SPDX-License-Identifier: GPL-2.0-or-later
// The library alone, for bench/flood: a client that links wexui.h and
// nothing else, logs in as the flood's account, enters the arena "Arena"
// and its chat room as the program does in bench/flood (the library passes
// on only the chat lines of its room), and discards every event its
// callback gets, only counting them.  What it reaches is the engine
// link's own rate, trace included, with no queue and no window behind it.
//
//   library_receiver USER PASSWORD N READY   the library's trace on standard
//                                            output, one line of key=value
//                                            figures on standard error
//
// READY is made once the login's answers are over: every event after it
// is the flood's (bench/flood runs doru-sim with a still world and holds
// the flood until then), but for the library's own report of datagrams the
// kernel dropped, which is summed apart.  The flood is over when N events
// came or none came for half a second.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "bench_link.h"
#include "wexui.h"

namespace {

constexpr int64_t kQuietUs = 500000;
constexpr int64_t kLoginQuietUs = 300000;
constexpr int64_t kStartUs = 30000000;

std::atomic<bool> engine_here{false}, attached{false}, logged_in{false}, in_arena{false}, in_room{false},
    counting{false};
std::atomic<int64_t> last_event_us{0}, first_us{0};
std::atomic<long> received{0}, told_drops{0}, receive_tid{0};

void on_event(WEXEVENT id, void *data, int) {
  const int64_t now = now_us();
  if (!counting) {
    if (id == WEX_ENGINE_HERE) engine_here = true;
    if (id == WEX_ATTACH) attached = true;
    if (id == WEX_LOGGED_IN) logged_in = true;
    if (id == WEX_VECTOR) in_arena = true;
    if (id == WEX_CHATMODE) in_room = true;
    last_event_us = now;
    return;
  }
  if (id == WEX_DATAGRAMS_LOST) {
    told_drops += static_cast<DATAGRAMS_LOST *>(data)->count;
    return;
  }
  if (received++ == 0) {
    first_us = now;
    receive_tid = gettid();
  }
  last_event_us = now;
}

void wait_for(const std::atomic<bool> &flag, const char *what) {
  const int64_t until = now_us() + kStartUs;
  while (!flag) {
    if (now_us() > until) fail(what);
    usleep(1000);
  }
}

std::map<long, double> thread_times() {
  std::map<long, double> times;
  DIR *d = opendir("/proc/self/task");
  if (!d) return times;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') times[atol(e->d_name)] = thread_cpu_ms(atol(e->d_name));
  closedir(d);
  return times;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) fail("usage: library_receiver USER PASSWORD N READY");
  const long expected = strtol(argv[3], nullptr, 10);
  Init(on_event);
  const int64_t given_up = now_us() + kStartUs;
  while (!engine_here) {
    if (now_us() > given_up) fail("no engine answered");
    Connect("127.0.0.1");
    usleep(100000);
  }
  Attach();
  wait_for(attached, "the engine did not attach");
  Login(argv[1], argv[2]);
  wait_for(logged_in, "the engine did not log in");
  Vector("Arena", "");
  wait_for(in_arena, "the engine did not move the client into the arena");
  Chatmode("Arena");
  wait_for(in_room, "the engine did not move the client into the arena's room");
  while (now_us() - last_event_us < kLoginQuietUs) usleep(10000);
  const std::map<long, double> before = thread_times();
  counting = true;
  touch(argv[4]);

  const int64_t until = now_us() + kStartUs;
  while (received < expected) {
    const int64_t now = now_us();
    if (received ? now - last_event_us > kQuietUs : now > until) break;
    usleep(10000);
  }
  // Each thread's time during the flood: the main thread only waits here;
  // the receive thread reads, decodes, traces and calls back.
  const long main_tid = getpid();
  double main_ms = 0, receive_ms = 0, other_ms = 0;
  for (const auto &[tid, ms] : thread_times()) {
    auto was = before.find(tid);
    const double used = ms - (was == before.end() ? 0 : was->second);
    (tid == main_tid ? main_ms : tid == receive_tid ? receive_ms : other_ms) += used;
  }
  fprintf(stderr,
          "library_received=%ld library_span_ms=%.3f library_told_drops=%ld library_cpu_ms_main=%.0f"
          " library_cpu_ms_receive=%.0f library_cpu_ms_other=%.0f library_rss_kib=%ld\n",
          received.load(), (last_event_us - first_us) / 1000.0, told_drops.load(), main_ms, receive_ms, other_ms,
          rss_kib());
  End();
  return 0;
}
