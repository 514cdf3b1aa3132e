// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the front end's handling of engine events: each input is one
// datagram, decoded by the library and handed to onEvent() (here on the
// thread of the main loop, without the GDK lock, as the receive thread
// calls it), then applied by the main loop's pass over the event queue,
// against the real main window under an X server.
//
// Input: the first byte sets the connection state (its low two bits),
// whether the privilege lists start with a few names (bit 2) and whether an
// arena has refused entry once already (bit 3), so that an input reproduces
// alone; the digits '0' to '7' name the cases before a refusal, '8' to ';'
// those after.  The rest is the datagram.
//
// Any GTK, GDK, GLib or Pango warning or critical aborts, and so does any
// stretch of work over half a second between two waits of the main loop: the
// callback's copy into the queue, the pass that runs the handler under the
// GDK lock, and each pass of the loops of the message boxes it runs.  The
// work is this thread's processor time, so that a busy machine, which
// only delays the thread, is not taken for a slow pass; and an input is
// slow only when it is slow every one of three times, since a pass now and
// then also pays for what no input asked for (fontconfig looking at the
// fonts again, a first use of a font).  The bound is ten times what the
// slowest seed costs on a loaded machine: it is there for texts whose layout
// holds the loop for seconds, not to time the windows, which the benchmarks
// do.  Without DISPLAY the target starts an X server of its own.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "chat_pane.h"
#include "events.h"
#include "frontend.h"
#include "gtk_start.h"
#include "gui_helper.h"
#include "list_rows.h"
#include "harness.h"
#include "session.h"
#include "support.h"
#include "wexui_priv.h"

namespace {

constexpr long long kLongestPassNs = 500'000'000;
constexpr int kTries = 3;

pid_t x_server;
long long busy_since;
// The longest stretch of the input's run now going on, and where it ended.
long long longest;
const char *longest_where;

[[noreturn]] void fail(const char *what, const char *detail) {
  fprintf(stderr, "fuzz_events: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  abort();
}

// A server on a display it picks itself, gone with this process even when
// an input crashes it.
void start_x_server() {
  int ready[2];
  if (pipe(ready) != 0) fail("no pipe for the X server", nullptr);
  const pid_t parent = getpid();
  x_server = fork();
  if (x_server < 0) fail("no X server process", nullptr);
  if (x_server == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    close(ready[0]);
    int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, STDERR_FILENO);
    std::string fd = std::to_string(ready[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
           "tcp", "-noreset", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  char number[16] = {};
  size_t got = 0;
  while (got < sizeof number - 1) {
    ssize_t n = read(ready[0], number + got, sizeof number - 1 - got);
    if (n <= 0) break;
    got += size_t(n);
    if (memchr(number, '\n', got)) break;
  }
  close(ready[0]);
  if (got == 0) fail("Xvfb did not start", nullptr);
  number[strcspn(number, "\n")] = '\0';
  setenv("DISPLAY", (std::string(":") + number).c_str(), 1);
}

void stop_x_server() {
  if (x_server <= 0) return;
  kill(x_server, SIGTERM);
  waitpid(x_server, nullptr, 0);
}

void complaint(const gchar *domain, GLogLevelFlags, const gchar *message, gpointer) {
  fail(domain ? domain : "(no domain)", message);
}

long long work_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

void end_stretch(const char *where) {
  const long long held = work_ns() - busy_since;
  if (held <= longest) return;
  longest = held;
  longest_where = where;
}

// Every wait of every loop on this thread ends a stretch of work and
// starts the next.
gint timed_poll(GPollFD *fds, guint nfds, gint timeout) {
  end_stretch("in a pass of the loop");
  gint n = g_poll(fds, nfds, timeout);
  busy_since = work_ns();
  return n;
}

// Runs inside the loop of a message box the event's handler runs in the
// queue's pass, where the GDK lock is let go, and answers it as its close
// button would; again while the box is up.  Below the pass, so that in the
// pump it runs only once the queue is empty, finds no box and ends.
gboolean answer_event_dialog(gpointer) {
  gdk_threads_enter();
  CloseEventDialog();
  bool asked = false;
  GList *windows = gtk_window_list_toplevels();
  for (GList *l = windows; l; l = l->next)
    if (GTK_IS_DIALOG(l->data) && gtk_window_get_modal(GTK_WINDOW(l->data)) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      asked = true;
  g_list_free(windows);
  gdk_threads_leave();
  return asked;
}

void pump() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// The window as the core's front end, but for what no input may do: end
// the program (a detach that nobody's takeover brought), or ask for the
// password of the refusal that puts the session after a first refusal.
bool priming = false;

const Frontend &harness_front_end() {
  static const Frontend f = [] {
    Frontend h = WindowFrontend();
    h.taken_over = [] {};
    h.ask_arena_password = [](const std::string &path, const std::string &reason, bool password_refused) {
      return priming ? std::nullopt : WindowFrontend().ask_arena_password(path, reason, password_refused);
    };
    return h;
  }();
  return f;
}

void set_state(uint8_t selector) {
  ResetSession();
  discovered = 1;
  attached = (selector & 3) >= 1;
  Logged_in = (selector & 3) >= 2;
  const bool chatting = (selector & 3) == 3;
  nickname[0] = '\0';
  snprintf(current_chat_room, sizeof current_chat_room, "%s", chatting ? "General Chat" : "");
  snprintf(current_arena, sizeof current_arena, "%s", chatting ? "Arena/A" : "");
  clear_admin();
  clear_mods();
  if (selector & 4) {
    Insert_admin("Alice");
    Insert_mod("Bob");
  }
  if (selector & 8) {
    char arena[] = "Arena/Locked", reason[] = "wrong password";
    VECTOR_DISALLOWED refused{arena, reason};
    priming = true;
    onEvent(WEX_VECTOR_DISALLOWED, &refused, sizeof refused);
  }
}

// What inputs add to the windows is emptied before each one, so that memory
// and the cost of a pass stay bounded and an input reproduces alone.
void empty_windows() {
  for (GtkListStore *store : {user_list, chat_list, consoles}) gtk_list_store_clear(store);
  for (GtkTreeModel *rows : {arenas, user_vect_list}) ClearRows(rows);
  // The pane's histories too: a room one input entered is no other's.
  ForgetChatHistories();
}

// One run of the input; the longest stretch of its work is left in `longest`.
void run(uint8_t selector, const std::string &datagram) {
  set_state(selector);
  gdk_threads_enter();
  empty_windows();
  busy_since = work_ns();
  pump();
  priming = false;
  gdk_threads_leave();

  longest = 0;
  g_idle_add_full(G_PRIORITY_LOW, answer_event_dialog, nullptr, nullptr);
  std::string copy = datagram;  // the decoder cuts its fields in place
  busy_since = work_ns();
  parsePackets(&copy[0]);
  end_stretch("in the callback");

  // The main loop applies the queued event.
  gdk_threads_enter();
  busy_since = work_ns();
  pump();
  end_stretch("after the callback");
  gdk_threads_leave();
}

}  // namespace

// Fontconfig keeps the font set it loads at the first layout for the life
// of the process, where the leak check may not see it.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quiet_stdout();
  const char *display = getenv("DISPLAY");
  if (!display || !display[0]) {
    start_x_server();
    atexit(stop_x_server);
  }
  for (const char *domain : {"Gtk", "Gdk", "GLib-GObject", "GLib", "Pango", "GdkPixbuf"})
    g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), complaint, nullptr);
  g_log_set_handler(nullptr, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), complaint, nullptr);
  if (!start_front_end_gtk(PIXMAPS_DIR)) fail("no X display", getenv("DISPLAY"));
  UseFrontend(harness_front_end());

  gdk_threads_enter();
  build_front_end_windows();
  pump();
  gdk_threads_leave();
  // As after a login: the main window up and its views set up.
  InitializeUI();
  gdk_threads_enter();
  pump();
  gdk_threads_leave();
  ReInit(onEvent);
  g_main_context_set_poll_func(g_main_context_default(), timed_poll);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string datagram = input_datagram(data, size);
  for (int i = 0; i < kTries; i++) {
    run(data[0], datagram);
    if (longest <= kLongestPassNs) return 0;
  }
  char detail[96];
  snprintf(detail, sizeof detail, "%s, %lld ms", longest_where, longest / 1'000'000);
  fail("main loop held over 500 ms each time", detail);
}
