// SPDX-License-Identifier: GPL-2.0-or-later
// The watcher of bench/flood.  It reads ziruza's trace on standard input:
// the library's line for each flood datagram it received, and the main
// thread's line for each pass of events it applied (ZIRUZA_APPLIED_TRACE).
// Meanwhile it sends the program's start-up window a _NET_WM_PING every few
// milliseconds: GDK answers a ping from its main loop, under the GDK lock,
// so the time a ping waits for its answer is the time the main loop could
// not dispatch, to within the interval between pings.  A main loop that
// goes from pass to pass still answers pings, so the longest the
// program's own timeouts waited, which the applied trace tells, are printed
// beside it: one at the passes' priority, one below it.  Every ping is work for the program too, so a shorter interval
// is sharper but takes more from the flood.
//
//   flood_probe --ready FILE --expect N [--every MS]   time a flood of N datagrams
//   flood_probe --ready FILE --watch MS [--every MS]   only ping, for MS milliseconds
//
// FILE is made once the window is found and pinged, so the caller starts the
// load only when every moment of it is watched.  A flood is over when all N
// were received and applied, or when the trace has been quiet for a while
// (the kernel dropped some).  Its events are shown when the main loop
// answers the first ping sent after the queue ran dry behind the last
// datagram.  One line of results goes to standard output.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_link.h"

namespace {

// A flood whose datagrams stop coming for this long has lost its tail.
constexpr int64_t kQuietUs = 3000000;
// Work the program queues for its main loop (redraws, list validation) runs
// after the last datagram: pings go on this long to see it.
constexpr int64_t kSettleUs = 1000000;
constexpr int64_t kStartUs = 30000000;
constexpr int64_t kFloodUs = 300000000;
constexpr int64_t kDrainUs = 10000000;

int on_x_error(Display *dpy, XErrorEvent *e) {
  char text[128], why[sizeof text + 16];
  XGetErrorText(dpy, e->error_code, text, sizeof text);
  snprintf(why, sizeof why, "X error: %s", text);
  fail(why);
}

struct Pinger {
  Display *dpy = nullptr;
  Window root = None;
  Atom protocols = None, ping = None;
  Window target = None;
  std::vector<int64_t> sent_us;  // by sequence number
  std::vector<int64_t> wait_us;  // by sequence number; -1 while unanswered
  long answered = 0;
  int64_t given_up_us = 0;  // when the last answers were no longer waited for

  bool pings(Window w) {
    Atom *list = nullptr;
    int n = 0;
    bool yes = false;
    if (XGetWMProtocols(dpy, w, &list, &n)) {
      for (int i = 0; i < n; ++i) yes |= list[i] == ping;
      XFree(list);
    }
    return yes;
  }

  // Without a window manager the program's windows are the root's children;
  // at start-up only one of them is shown.
  Window find() {
    Window parent, *children = nullptr, back;
    unsigned n = 0;
    Window found = None;
    if (!XQueryTree(dpy, root, &back, &parent, &children, &n)) return None;
    for (unsigned i = 0; i < n && found == None; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && pings(children[i]))
        found = children[i];
    }
    if (children) XFree(children);
    return found;
  }

  void send() {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(ping);
    e.xclient.data.l[1] = long(sent_us.size());
    e.xclient.data.l[2] = long(target);
    XSendEvent(dpy, target, False, NoEventMask, &e);
    XFlush(dpy);
    sent_us.push_back(now_us());
    wait_us.push_back(-1);
  }

  void take_answers() {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type != ClientMessage || e.xclient.message_type != protocols || Atom(e.xclient.data.l[0]) != ping) continue;
      size_t seq = size_t(e.xclient.data.l[1]);
      if (seq >= sent_us.size() || wait_us[seq] >= 0) continue;
      wait_us[seq] = now_us() - sent_us[seq];
      ++answered;
    }
  }

  bool all_answered() const { return answered == long(sent_us.size()); }

  struct Summary {
    long pings = 0, unanswered = 0;
    int64_t longest_us = 0, longest_at_us = 0, median_us = 0, p99_us = 0;
  };
  // Over the pings sent in [from, to); the moment of the longest wait is
  // given from `from`.  A ping never answered waited at least until it was
  // given up, which keeps a main loop that never came back from looking
  // responsive.
  Summary over(int64_t from, int64_t to) const {
    Summary s;
    std::vector<int64_t> waits;
    for (size_t i = 0; i < sent_us.size(); ++i) {
      if (sent_us[i] < from || sent_us[i] >= to) continue;
      ++s.pings;
      int64_t wait = wait_us[i];
      if (wait < 0) {
        ++s.unanswered;
        wait = given_up_us - sent_us[i];
      }
      waits.push_back(wait);
      if (wait > s.longest_us) {
        s.longest_us = wait;
        s.longest_at_us = sent_us[i] - from;
      }
    }
    if (!waits.empty()) {
      std::sort(waits.begin(), waits.end());
      s.median_us = waits[waits.size() / 2];
      s.p99_us = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    }
    return s;
  }
};

// The flood's datagrams are those of its kinds that name its users ("floodN")
// or its arenas (".../Flood N"); the program's own traffic around the login
// does neither.
bool is_flood(const char *line) {
  static const char *const kinds[] = {"CHAT;",          "ARENA_PING;",    "SUB_VECTOR;",   "SUB_VECTOR_UPDATE;",
                                      "JOINS_VECTOR;", "LEAVES_VECTOR;", "CONTACT_PING;", "PM;"};
  if (strncmp(line, "Receiving(", 10) != 0) return false;
  const char *op = strstr(line, "):WEX_CLIENT_");
  if (!op) return false;
  op += 13;
  for (const char *k : kinds)
    if (strncmp(op, k, strlen(k)) == 0) return strcasestr(op, "flood") != nullptr;
  return false;
}

// The program's own line for each pass that applied events (with
// ZIRUZA_APPLIED_TRACE): how many, how many still wait, and how late its
// timeouts at the passes' priority and below it ran.
bool applied_line(const char *line, long *applied, long *waiting, double *late_ms, double *starved_ms) {
  return sscanf(line, "Applied(%ld,waiting=%ld,late_ms=%lf,starved_ms=%lf)", applied, waiting, late_ms,
                starved_ms) == 4;
}

struct Trace {
  std::string pending;
  long expect = 0;
  long flood = 0;
  int64_t first_us = 0, last_us = 0;
  // Passes from the flood's first datagram on.  The events applied are the
  // oldest received, so a pass's lag is from the receipt of the last one it
  // took; events the queue coalesced or the program's own make it inexact
  // for mixes other than chat lines.
  std::vector<int64_t> received_us;
  long applied = 0, passes = 0;
  int64_t applied_last_us = 0, drained_us = 0, worst_lag_us = 0;
  std::vector<int64_t> dry_us;  // passes that left the queue empty
  double late_ms = 0, starved_ms = 0;
  bool open = true;

  void take(const char *data, size_t n, int64_t at) {
    pending.append(data, n);
    size_t start = 0, nl;
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      pending[nl] = '\0';
      const char *line = pending.c_str() + start;
      long a, w;
      double late, starved;
      if (is_flood(line)) {
        if (flood++ == 0) first_us = at;
        last_us = at;
        received_us.push_back(at);
      } else if (flood > 0 && applied_line(line, &a, &w, &late, &starved)) {
        applied += a;
        ++passes;
        applied_last_us = at;
        late_ms = std::max(late_ms, late);
        starved_ms = std::max(starved_ms, starved);
        size_t took = size_t(std::min<long>(applied, long(received_us.size())));
        if (a > 0 && took > 0) worst_lag_us = std::max(worst_lag_us, at - received_us[took - 1]);
        if (w == 0) dry_us.push_back(at);
        if (w == 0 && flood >= expect && !drained_us) drained_us = at;
      }
      start = nl + 1;
    }
    pending.erase(0, start);
  }
  // When the queue first ran dry after the last datagram, also when the
  // kernel dropped some of them; 0 when it never did.
  int64_t dry_after_last() const {
    for (int64_t t : dry_us)
      if (t >= last_us) return t;
    return 0;
  }

  void read_some(int fd) {
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
      take(buf, size_t(n), now_us());
    else if (n == 0)
      open = false;
  }
};

double ms(int64_t us) { return us / 1000.0; }

void print_waits(const char *what, const Pinger::Summary &s) {
  printf(" %s_pings=%ld %s_unanswered=%ld %s_longest_ms=%.1f %s_longest_at_ms=%.0f %s_median_ms=%.2f %s_p99_ms=%.1f",
         what, s.pings, what, s.unanswered, what, ms(s.longest_us), what, ms(s.longest_at_us), what, ms(s.median_us),
         what, ms(s.p99_us));
}

}  // namespace

int main(int argc, char **argv) {
  const char *ready = nullptr;
  long expect = -1, watch_ms = -1, every_ms = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--ready"))
      ready = argv[i + 1];
    else if (!strcmp(argv[i], "--expect"))
      expect = atol(argv[i + 1]);
    else if (!strcmp(argv[i], "--watch"))
      watch_ms = atol(argv[i + 1]);
    else if (!strcmp(argv[i], "--every"))
      every_ms = atol(argv[i + 1]);
  }
  if (!ready || (expect < 0) == (watch_ms < 0) || every_ms <= 0)
    fail("usage: flood_probe --ready FILE (--expect N | --watch MS) [--every MS] < TRACE");
  const int64_t ping_every_us = every_ms * 1000;
  // The program writes its trace into this pipe from its receive thread: a
  // probe held off the processor for a moment must not stall that thread on
  // a full pipe of the default 64 KiB, which would drop datagrams that a
  // program writing to a file or to nowhere keeps.
  if (watch_ms < 0) fcntl(0, F_SETPIPE_SZ, 1 << 20);

  Display *dpy = XOpenDisplay(nullptr);
  if (!dpy) fail("cannot open the display");
  XSetErrorHandler(on_x_error);
  Pinger p;
  p.dpy = dpy;
  p.root = DefaultRootWindow(dpy);
  p.protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  p.ping = XInternAtom(dpy, "_NET_WM_PING", False);
  // The answer comes back to the root window, for a window manager to hear.
  XSelectInput(dpy, p.root, SubstructureNotifyMask);

  Trace trace;
  trace.expect = expect;
  int64_t begun = now_us();
  while (p.target == None) {
    if (now_us() - begun > kStartUs) fail("no window that answers _NET_WM_PING");
    p.target = p.find();
    if (p.target == None) usleep(10000);
  }
  // A first answer shows the window really answers before the load begins.
  p.send();
  while (!p.all_answered()) {
    if (now_us() - begun > kStartUs) fail("the window does not answer _NET_WM_PING");
    p.take_answers();
    usleep(1000);
  }
  touch(ready);
  int64_t watched = now_us();

  int in = watch_ms >= 0 ? -1 : 0;
  int64_t next_ping = now_us();
  int64_t stop_pinging = watch_ms >= 0 ? watched + watch_ms * 1000 : INT64_MAX;
  bool complete = false;
  for (;;) {
    int64_t t = now_us();
    if (in >= 0) {
      if (trace.flood == 0 && t - watched > kStartUs) fail("no flood came");
      int64_t heard = std::max(trace.last_us, trace.applied_last_us);
      bool over = trace.drained_us || !trace.open || (trace.flood > 0 && t - heard > kQuietUs) ||
                  (trace.flood > 0 && t - trace.first_us > kFloodUs);
      if (over && stop_pinging == INT64_MAX) {
        complete = trace.flood >= expect;
        stop_pinging = std::max(t, std::max(trace.last_us, trace.drained_us) + kSettleUs);
      }
    }
    if (t >= stop_pinging) break;
    if (t >= next_ping) {
      p.send();
      next_ping += ping_every_us;
      if (next_ping < t) next_ping = t + ping_every_us;
    }
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {in, POLLIN, 0}};
    int wait_ms = int((std::min(next_ping, stop_pinging) - now_us() + 999) / 1000);
    poll(fds, in >= 0 && trace.open ? 2 : 1, std::max(wait_ms, 0));
    p.take_answers();
    if (fds[1].revents) trace.read_some(in);
  }
  int64_t drain = now_us();
  while (!p.all_answered() && now_us() - drain < kDrainUs) {
    pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
    poll(&fd, 1, 10);
    p.take_answers();
  }
  p.given_up_us = now_us();

  if (watch_ms >= 0) {
    printf("every_ms=%ld watch_ms=%ld", every_ms, watch_ms);
    print_waits("watch", p.over(watched, INT64_MAX));
  } else {
    // Shown: the first ping sent once the queue ran dry is answered, so the
    // main loop has come back from the pass that emptied it.
    int64_t shown_us = -1;
    const int64_t dry = trace.dry_after_last();
    for (size_t i = 0; dry && i < p.sent_us.size(); ++i)
      if (p.sent_us[i] >= dry && p.wait_us[i] >= 0) {
        shown_us = p.sent_us[i] + p.wait_us[i];
        break;
      }
    printf("every_ms=%ld expected=%ld received=%ld applied=%ld passes=%ld complete=%d span_ms=%.1f applied_span_ms=%.1f"
           " shown_ms=%.1f late_ms=%.1f starved_ms=%.1f worst_lag_ms=%.1f",
           every_ms, expect, trace.flood, trace.applied, trace.passes, complete ? 1 : 0,
           ms(trace.last_us - trace.first_us), ms(trace.applied_last_us - trace.first_us),
           shown_us < 0 ? -1.0 : ms(shown_us - trace.first_us), trace.late_ms, trace.starved_ms,
           ms(trace.worst_lag_us));
    print_waits("before", p.over(watched, trace.first_us));
    // Pings after the settling time only wait for the lost tail to be given up.
    print_waits("flood", p.over(trace.first_us, std::max(trace.last_us, trace.drained_us) + kSettleUs));
  }
  printf("\n");
  XCloseDisplay(dpy);
  return 0;
}
