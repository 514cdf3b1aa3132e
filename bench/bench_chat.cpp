// SPDX-License-Identifier: GPL-2.0-or-later
// bench_chat - what steady chat costs the window's main thread: chat lines
// at 20,000 a second, in the small batches a receive thread hands on, for
// a few seconds, with the main loop running: the core's passes, the pane's
// inserts, the nick colours and links, the layout and redraws of the text
// view, and the chat log (written into a scratch home).
//
// The real main window is built and shown.  A thread plays the engine
// link's receive thread and hands the lines to onEvent() on a clock.
// Printed for each run: the main thread's processor time as a share of
// one core and per line, with the nick colours on and off, and whether
// the pane was left behind, not showing its last line.  The anchor is the
// same lines handed on as fast as they come, applied in full passes.
// Needs an X display: run it under tests/xvfb-run-test.
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "chat_log.h"
#include "gui_helper.h"
#include "session.h"
#include "support.h"
#include "ui_state.h"
#include "window_bench.h"

namespace {

using window_bench::thread_seconds;

constexpr int kRate = 20000;  // lines a second
constexpr int kSeconds = 4;
// The receive thread wakes about this often and hands on what came.
constexpr int kBatchesASecond = 1000;

GMainLoop *loop;
std::atomic<bool> fed{false};

std::string line_text(int i) {
  // Now and then an address, as chat has.
  if (i % 10 == 0) return "see https://example.org/page/" + std::to_string(i) + " for that";
  return "line " + std::to_string(i) + " of the steady chat, a sentence of ordinary length";
}

void send_line(int i) {
  std::string room = "General Chat", user = "user" + std::to_string(i % 40), text = line_text(i);
  CHAT chat{&room[0], &user[0], &text[0]};
  onEvent(WEX_CHAT, &chat, int(sizeof chat));
}

// Below the passes: runs only once no event waits; a little later still,
// so that what the pane holds back has gone in and been drawn.
gboolean settled(gpointer) {
  if (!fed || SessionEventsWaiting() != 0) return G_SOURCE_CONTINUE;
  g_timeout_add(200, [](gpointer) -> gboolean {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }, nullptr);
  return G_SOURCE_REMOVE;
}

struct Figures {
  double wall, cpu;
};

// Hands on `count` lines, paced at kRate when `steady`, and runs the main
// loop until they are applied and drawn.
Figures run(int count, bool steady) {
  fed = false;
  const gint64 start = g_get_monotonic_time();
  const double cpu_start = thread_seconds();
  std::thread feeder([count, steady] {
    using clock = std::chrono::steady_clock;
    const clock::time_point begun = clock::now();
    const int batch = kRate / kBatchesASecond;
    for (int i = 0; i < count; i += batch) {
      if (steady) std::this_thread::sleep_until(begun + std::chrono::microseconds(i * 1000000LL / kRate));
      for (int j = i; j < i + batch && j < count; j++) send_line(j);
    }
    fed = true;
  });
  g_timeout_add_full(G_PRIORITY_LOW, 1, settled, nullptr, nullptr);
  g_main_loop_run(loop);
  feeder.join();
  const double cpu = thread_seconds() - cpu_start;
  // The settling time is not the feed's.
  const double wall = (g_get_monotonic_time() - start) / 1e6 - 0.2;
  return Figures{wall, cpu};
}

// The figures are those of a pane that follows the chat, laying out and
// drawing its newest lines each frame: one left further up draws nothing
// new.
bool pane_at_its_end() {
  GtkAdjustment *scroll = GTK_TEXT_VIEW(lookup_widget(main_window, "text_chat"))->vadjustment;
  return gtk_adjustment_get_value(scroll) + gtk_adjustment_get_page_size(scroll) >=
         gtk_adjustment_get_upper(scroll) - 1;
}

void report(const char *what, int count, const Figures &f) {
  printf("%-28s %7d lines in %5.2f s: main thread %5.1f%% of a core, %6.2f us a line%s\n", what, count, f.wall,
         100.0 * f.cpu / f.wall, f.cpu * 1e6 / count, pane_at_its_end() ? "" : " (the pane was left behind)");
}

void remove_tree(const char *path) {
  if (GDir *dir = g_dir_open(path, 0, nullptr)) {
    while (const char *name = g_dir_read_name(dir)) {
      gchar *inside = g_build_filename(path, name, nullptr);
      remove_tree(inside);
      g_free(inside);
    }
    g_dir_close(dir);
  }
  g_remove(path);
}

}  // namespace

int main() {
  // The chat log is part of the cost, but not of the user's home.
  gchar *home = g_dir_make_tmp("bench_chat-XXXXXX", nullptr);
  if (!home) return 1;
  g_setenv("HOME", home, TRUE);
  if (!window_bench::start_window()) return 1;
  SetChatLogging(true);
  loop = g_main_loop_new(nullptr, FALSE);

  const int count = kRate * kSeconds;
  // The first lines of a run fill the pane; the figures are of a full one.
  run(6000, false);
  for (bool colours : {true, false}) {
    ui_state.nick_colours = colours;
    const char *on = colours ? "nick colours on" : "nick colours off";
    report((std::string("burst, ") + on).c_str(), count, run(count, false));
    report((std::string("20,000/s, ") + on).c_str(), count, run(count, true));
  }
  g_main_loop_unref(loop);
  remove_tree(home);
  g_free(home);
  return 0;
}
