// SPDX-License-Identifier: GPL-2.0-or-later
// bench_rows - what 100,000 rows of one list cost the window: the memory
// they take and the time until they are on the screen.
//
// The real main window is built and shown with the "Arena" page in front,
// and on it the tab of the list being filled ("Arenas", then "Users").  A
// thread plays the engine link's receive thread and hands the listing to
// onEvent() as fast as it can, in an order that puts each row somewhere
// else in the sorted list: 100,000 SUB_VECTOR sub-arenas, then 100,000
// JOINS_VECTOR users.  The main loop applies them in its passes and
// redraws between.
//
// Printed for each list: the time until the last row was applied and
// drawn, the main thread's processor time, the longest the main loop went
// without dispatching (a timeout at the priority of input, due every
// millisecond), and the resident memory the rows added, per row, read from
// /proc/self/statm once the list is filled and drawn, beside the heap's
// bytes in use (mallinfo2), which leaves out what the burst freed and the
// allocator kept.  The anchor is the
// same for 1,000 rows.  "bench_rows arenas" or "bench_rows users" fills
// that list alone.  Needs an X display: run it under
// tests/xvfb-run-test.
#include <gtk/gtk.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "chat_log.h"
#include "gui_helper.h"
#include "session.h"
#include "support.h"
#include "window_bench.h"

namespace {

using window_bench::thread_seconds;
using window_bench::resident_bytes;


GMainLoop *loop;
std::atomic<bool> fed{false};

// Below the passes and the redraws: runs only once no event waits and
// the window has drawn what they changed.
gboolean done_yet(gpointer) {
  if (!fed || SessionEventsWaiting() != 0) return G_SOURCE_CONTINUE;
  gdk_threads_enter();
  gdk_window_process_all_updates();
  gdk_threads_leave();
  if (g_main_context_pending(nullptr)) return G_SOURCE_CONTINUE;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

void show_tab(int arena_tab) {
  gdk_threads_enter();
  gtk_notebook_set_current_page(GTK_NOTEBOOK(lookup_widget(main_window, "side_notebook")), 1);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(lookup_widget(main_window, "arena_notebook")), arena_tab);
  gdk_threads_leave();
  while (g_main_context_iteration(nullptr, FALSE)) continue;
}

// Row i of `count`, so that consecutive rows land far apart in the list.
int scattered(int i, int count) { return int((i * 7919L + 1) % count); }

// Feeds `count` rows made by `send` and runs the main loop until they are
// applied and drawn.
template <typename Send>
void fill(const char *what, int count, Send send) {
  fed = false;
  const long before = resident_bytes();
  const size_t heap_before = mallinfo2().uordblks;
  const gint64 start = g_get_monotonic_time();
  const double cpu_start = thread_seconds();
  window_bench::GapProbe gap;
  gap.start();
  std::thread feeder([count, &send] {
    for (int i = 0; i < count; i++) send(scattered(i, count));
    fed = true;
  });
  g_timeout_add_full(G_PRIORITY_LOW, 1, done_yet, nullptr, nullptr);
  g_main_loop_run(loop);
  feeder.join();
  gap.stop();
  const double seconds = (g_get_monotonic_time() - start) / 1e6;
  const double cpu = thread_seconds() - cpu_start;
  const long added = resident_bytes() - before;
  const double heap = (double(mallinfo2().uordblks) - double(heap_before)) / count;
  printf("%-22s %7d: %7.3f s until drawn, main thread %7.3f s, longest gap %6.1f ms, %+7.1f MiB, %6.0f bytes a row (%4.0f in use)\n",
         what, count, seconds, cpu, gap.worst_ms(), added / 1048576.0, double(added) / count, heap);
}

void send_arena(const char *parent, int i) {
  std::string path = std::string(parent) + "/Room " + std::to_string(i);
  SUB_VECTOR s{&path[0], uint32_t(i % 17), uint32_t(i % 3), i % 5 == 0, 8};
  onEvent(WEX_SUB_VECTOR, &s, int(sizeof s));
}

void send_user(const char *prefix, int i) {
  std::string name = prefix + std::to_string(i);
  onEvent(WEX_JOINS_VECTOR, &name[0], int(name.size() + 1));
}

}  // namespace

int main(int argc, char **argv) {
  // One list alone, so that what the other freed does not hide what it takes.
  const std::string only = argc > 1 ? argv[1] : "";
  if (!window_bench::start_window("tests/xvfb-run-test", [] {
        // Nothing of the run goes to the logs in the user's home.
        SetChatLogging(false);
      }))
    return 1;
  loop = g_main_loop_new(nullptr, FALSE);

  if (only != "users") {
    show_tab(0);
    fill("arenas (anchor)", 1000, [](int i) { send_arena("/Anchor/Lobby", i); });
    fill("arenas", 100000, [](int i) { send_arena("/Arena/Lobby", i); });
  }
  if (only != "arenas") {
    show_tab(1);
    fill("users (anchor)", 1000, [](int i) { send_user("anchor", i); });
    fill("users", 100000, [](int i) { send_user("player", i); });
  }
  g_main_loop_unref(loop);
  return 0;
}
