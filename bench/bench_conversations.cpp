// SPDX-License-Identifier: GPL-2.0-or-later
// bench_conversations - what a private message costs the window once many
// conversations are open: 1,000 people write first (each message begins a
// conversation), then 10,000 more messages come spread over them, all over
// the list rather than in its order.  Then each of the 1,000 is opened in
// turn, as a user going down the list would.
//
// The real main window is built and shown with the "Messages" tab in
// front and one conversation read, as a user would have it.  A thread
// plays the engine link's receive thread and hands each message to
// onEvent() as fast as it can, and the main loop applies them in its
// passes: the core's event handling, the pane, the conversation kept and
// the row of the list with its unread count, and the redraws between.
//
// Printed for each burst: the time until the last message was applied,
// per message; the main thread's processor time per message, which hardly
// depends on what else the machine does; and the longest the main loop
// went without dispatching, by a timeout at the priority of input that
// should run every millisecond.  Needs an X display: run it under
// tests/xvfb-run-test.
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "chat_log.h"
#include "conversations.h"
#include "gui_helper.h"
#include "session.h"
#include "window_bench.h"

namespace {

using window_bench::thread_seconds;

constexpr int kPeople = 1000;
constexpr int kMessages = 10000;

GMainLoop *loop;
std::atomic<bool> fed{false};

// Below the passes: runs only once no event waits.
gboolean done_yet(gpointer) {
  if (!fed || SessionEventsWaiting() != 0) return G_SOURCE_CONTINUE;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

std::string person(int i) { return "person" + std::to_string(i); }

// Sends `count` messages, the i-th from whoever `who` names, and runs the
// main loop until every one is applied.
template <typename Who>
void burst(const char *what, int count, Who who) {
  fed = false;
  const gint64 start = g_get_monotonic_time();
  const double cpu_start = thread_seconds();
  window_bench::GapProbe gap;
  gap.start();
  std::thread feeder([count, &who] {
    for (int i = 0; i < count; i++) {
      std::string user = who(i), text = "message " + std::to_string(i);
      PM pm{&user[0], &text[0]};
      onEvent(WEX_PM, &pm, int(sizeof pm));
    }
    fed = true;
  });
  g_timeout_add_full(G_PRIORITY_LOW, 1, done_yet, nullptr, nullptr);
  g_main_loop_run(loop);
  feeder.join();
  gap.stop();
  const double seconds = (g_get_monotonic_time() - start) / 1e6;
  const double cpu = thread_seconds() - cpu_start;
  printf("%-30s %6d: %8.1f us each until shown, main thread %8.1f us, longest gap %6.1f ms\n", what, count,
         seconds * 1e6 / count, cpu * 1e6 / count, gap.worst_ms());
}

// Opens every conversation in turn, as clicking down the list would, with
// the redraws between: the time of the opening itself, and with them.
void open_each() {
  double inside = 0, worst = 0;
  const double cpu_start = thread_seconds();
  const gint64 start = g_get_monotonic_time();
  for (int i = 0; i < kPeople; i++) {
    const gint64 one = g_get_monotonic_time();
    gdk_threads_enter();
    OpenConversation(person(i));
    gdk_threads_leave();
    const double took = double(g_get_monotonic_time() - one);
    inside += took;
    worst = std::max(worst, took);
    while (g_main_context_iteration(nullptr, FALSE)) continue;
  }
  const double seconds = (g_get_monotonic_time() - start) / 1e6;
  const double cpu = thread_seconds() - cpu_start;
  printf("%-30s %6d: %8.1f us each, %8.1f us with redraws, main thread %8.1f us, longest %6.1f ms\n",
         "opening each in turn", kPeople, inside / kPeople, seconds * 1e6 / kPeople, cpu * 1e6 / kPeople,
         worst / 1000.0);
}

}  // namespace

int main() {
  if (!window_bench::start_window("tests/xvfb-run-test", [] {
        // Nothing of the run goes to the logs in the user's home.
        SetChatLogging(false);
      }))
    return 1;
  loop = g_main_loop_new(nullptr, FALSE);

  // The first person's conversation is the one read, in front.
  gdk_threads_enter();
  OpenConversation(person(0));
  gdk_threads_leave();
  // The anchor: the same burst over 10 conversations, none of them shown.
  burst("10,000 over 10 conversations", kMessages, [](int i) { return person(1 + i % 10); });
  burst("1,000 people write first", kPeople, [](int i) { return person(i); });
  burst("10,000 over 1,000", kMessages, [](int i) { return person(int((i * 7919L + 1) % kPeople)); });
  open_each();
  g_main_loop_unref(loop);
  return 0;
}
