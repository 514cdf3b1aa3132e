// SPDX-License-Identifier: GPL-2.0-or-later
#include "flood.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "link.h"
#include "sim.h"
#include "wire.h"

namespace {

std::string room() { return me().room.empty() ? kGeneralChat : me().room; }
// Names repeat after 500, so a long flood keeps updating the same users.
std::string who(long i) { return "flood" + num(i % 500); }

std::string chat(long i) { return datagram("CHAT", {room(), who(i), "flood line " + num(i)}); }
// The ping runs from 10 to 409 and then repeats.
std::string ping(long i) { return datagram("ARENA_PING", {who(i), num(10 + i % 400), num(i % 4), "1", "03"}); }
std::string sub(long i) {
  std::string here = me().arena.empty() ? kRoot : me().arena;
  return datagram("SUB_VECTOR_UPDATE", {here + "/Flood " + num(i % 50), num(i % 64), num(i % 3)});
}
// Even numbers join and odd ones leave, and i / 2 gives both the same name: 6 joins flood3 and 7
// makes flood3 leave. As the number is shared by all kinds, a mix can separate such a pair.
std::string join(long i) { return datagram(i % 2 ? "LEAVES_VECTOR" : "JOINS_VECTOR", {who(i / 2)}); }
// A listing and a user list filled with rows all different, as the engine
// sends them on entering a big arena.
std::string row(long i) {
  std::string here = me().arena.empty() ? kRoot : me().arena;
  return datagram("SUB_VECTOR", {here + "/Flood row " + num(i), num(i % 64), num(i % 3), num(i % 2), "8"});
}
// The number is not wrapped here, unlike in who(), so no name comes twice.
std::string user(long i) { return datagram("JOINS_VECTOR", {"flood" + num(i)}); }
std::string contact(long i) { return datagram("CONTACT_PING", {who(i), num(10 + i % 400), "03"}); }
std::string pm(long i) { return datagram("PM", {who(i), "flood message " + num(i)}); }

struct Kind {
  const char *name;
  // `i` is the number of datagrams sent so far, of whatever kind.
  std::string (*make)(long i);
};
constexpr Kind kKinds[] = {{"chat", chat}, {"ping", ping}, {"sub", sub}, {"join", join},
                           {"contact", contact}, {"pm", pm}, {"row", row}, {"user", user}};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

struct Flood {
  bool asked = false, started = false;
  // hold=1: the flood waits for SIGUSR1 too, so that a benchmark can set
  // the client's window up after the login and before the load.
  bool held = false;
  long count = 10000;
  long rate = 0;
  // threads=N: the whole flood is made before it starts and N threads send
  // it with sendmmsg, so that the sender is never what limits the receiver.
  int threads = 0;
  // Indexed like kKinds, as is `sent`.
  int weight[kKindCount] = {};
  long sent[kKindCount] = {};
  long total = 0;
  gint64 start_us = 0;
  guint source = 0;
} flood;

constexpr long kBatch = 64;
constexpr int kMaxThreads = 64;

// The made flood of threads=N: every datagram, end to end, and where each
// ends; thread t sends its own contiguous share.
struct Made {
  std::string bytes;
  std::vector<size_t> ends;
  sockaddr_in to{};
  std::vector<std::thread> senders;
  std::atomic<bool> go{false};
  std::atomic<int> finished{0};
  std::atomic<long> sent{0};
  gint64 end_us = 0;
} made;

void report() {
  double seconds = ((made.end_us ? made.end_us : g_get_monotonic_time()) - flood.start_us) / 1e6;
  std::string kinds;
  for (size_t k = 0; k < kKindCount; ++k)
    if (flood.weight[k]) kinds += std::string(kinds.empty() ? "" : " ") + kKinds[k].name + "=" + num(flood.sent[k]);
  fprintf(stderr, "doru-sim flood: sent %ld datagrams in %.3f s (%.0f/s): %s", flood.total, seconds,
          seconds > 0 ? flood.total / seconds : 0.0, kinds.c_str());
  if (flood.threads) fprintf(stderr, " threads=%d", flood.threads);
  fprintf(stderr, "\n");
}

size_t pick_kind() {
  int total = 0;
  for (int w : flood.weight) total += w;
  // Needs a total above 0, which flood_parse has made sure of before a flood can start.
  int roll = g_rand_int_range(rng, 0, total);
  for (size_t k = 0; k < kKindCount; ++k) {
    if (roll < flood.weight[k]) return k;
    roll -= flood.weight[k];
  }
  return 0;
}

// Sends up to `n`; false once the flood is over.
bool send_some(long n) {
  for (long i = 0; i < n && flood.total < flood.count; ++i) {
    // Without a listener the flood pauses: the count is not reached, so the source stays and tries
    // again.
    if (!client_listening()) break;
    size_t k = pick_kind();
    send_ui(kKinds[k].make(flood.total));
    ++flood.sent[k];
    ++flood.total;
  }
  // Tested even when `n` is 0, so a flood with count=0 still ends and reports.
  if (flood.total < flood.count) return true;
  report();
  // The callers now return G_SOURCE_REMOVE, so the id is cleared to keep flood_stop from removing
  // it again.
  flood.source = 0;
  return false;
}

gboolean on_idle(gpointer) { return send_some(kBatch) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }

gboolean on_timer(gpointer) {
  double seconds = (g_get_monotonic_time() - flood.start_us) / 1e6;
  // The amount due comes from the time since the start, so a late timer is made up for. At
  // rate=2000, 0.5 s after the start 1000 are due; with 980 sent, 20 go out now.
  long due = static_cast<long>(seconds * flood.rate) - flood.total;
  return send_some(due > 0 ? due : 0) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// One sender of threads=N: batches of kBatch with sendmmsg on the engine's
// socket, which the main loop goes on reading.  A datagram the system
// refuses for lack of room is sent again; any other error ends the share.
void send_share(size_t from, size_t to) {
  mmsghdr msgs[kBatch];
  iovec data[kBatch];
  while (!made.go) std::this_thread::yield();
  size_t at = from;
  while (at < to) {
    unsigned n = 0;
    for (; n < kBatch && at + n < to; ++n) {
      const size_t begin = at + n == 0 ? 0 : made.ends[at + n - 1];
      data[n].iov_base = &made.bytes[begin];
      data[n].iov_len = made.ends[at + n] - begin;
      msgs[n] = mmsghdr{};
      msgs[n].msg_hdr.msg_name = &made.to;
      msgs[n].msg_hdr.msg_namelen = sizeof made.to;
      msgs[n].msg_hdr.msg_iov = &data[n];
      msgs[n].msg_hdr.msg_iovlen = 1;
    }
    int sent = sendmmsg(link_state.fd, msgs, n, 0);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ENOBUFS) continue;
      fprintf(stderr, "doru-sim flood: sendmmsg: %s\n", g_strerror(errno));
      break;
    }
    at += size_t(sent);
    made.sent += sent;
  }
  ++made.finished;
}

gboolean on_senders_done(gpointer) {
  if (made.finished < flood.threads) return G_SOURCE_CONTINUE;
  made.end_us = g_get_monotonic_time();
  for (std::thread &t : made.senders) t.join();
  made.senders.clear();
  flood.total = made.sent;
  report();
  made.bytes = std::string();
  made.ends = std::vector<size_t>();
  flood.source = 0;
  return G_SOURCE_REMOVE;
}

// Makes the whole flood, for the client where it is now, then starts the
// senders together; the clock starts when they do.
void start_threads() {
  made.ends.reserve(size_t(flood.count));
  for (long i = 0; i < flood.count; ++i) {
    size_t k = pick_kind();
    made.bytes += kKinds[k].make(i);
    made.ends.push_back(made.bytes.size());
    ++flood.sent[k];
  }
  made.to = link_state.ui;
  const size_t count = size_t(flood.count), n = size_t(flood.threads);
  for (size_t t = 0; t < n; ++t) made.senders.emplace_back(send_share, count * t / n, count * (t + 1) / n);
  flood.start_us = g_get_monotonic_time();
  made.go = true;
  flood.source = g_timeout_add(1, on_senders_done, nullptr);
}

bool parse_mix(const char *text) {
  gchar **parts = g_strsplit(text, ",", -1);
  bool ok = true;
  for (gchar **p = parts; *p && ok; ++p) {
    gchar **kv = g_strsplit(*p, ":", 2);
    // Each part has to prove itself: an unknown kind, a missing ':' or a negative weight leaves
    // this false and ends the loop. A kind named twice keeps its last weight.
    ok = false;
    for (size_t k = 0; k < kKindCount && kv[0] && kv[1]; ++k) {
      if (g_strcmp0(kv[0], kKinds[k].name) == 0) {
        flood.weight[k] = static_cast<int>(to_number(kv[1]));
        ok = flood.weight[k] >= 0;
      }
    }
    if (!ok) fprintf(stderr, "doru-sim: --flood: bad mix part \"%s\"\n", *p);
    g_strfreev(kv);
  }
  g_strfreev(parts);
  return ok;
}

gboolean release(gpointer) {
  // If no client listens yet, the start below does nothing, but with the hold lifted the next
  // login starts the flood.
  flood.held = false;
  flood_maybe_start();
  return G_SOURCE_REMOVE;
}

}  // namespace

bool flood_parse(const char *spec) {
  // "mix=" runs to the end, since its parts are separated by ',' too.
  std::string text = spec;
  std::string mix = "chat:1";
  size_t at = text.find("mix=");
  if (at != std::string::npos) {
    mix = text.substr(at + 4);
    text.erase(at);
  }
  gchar **parts = g_strsplit(text.c_str(), ",", -1);
  bool ok = true;
  for (gchar **p = parts; *p && ok; ++p) {
    if (!**p) continue;
    if (g_str_has_prefix(*p, "count="))
      flood.count = to_number(*p + 6);
    else if (g_str_has_prefix(*p, "rate="))
      flood.rate = to_number(*p + 5);
    else if (g_str_has_prefix(*p, "threads="))
      flood.threads = static_cast<int>(to_number(*p + 8));
    else if (g_str_has_prefix(*p, "hold="))
      flood.held = to_number(*p + 5) != 0;
    else {
      fprintf(stderr, "doru-sim: --flood: unknown part \"%s\"\n", *p);
      ok = false;
    }
  }
  g_strfreev(parts);
  if (!ok || !parse_mix(mix.c_str())) return false;
  int total = 0;
  for (int w : flood.weight) total += w;
  if (total <= 0 || flood.count < 0 || flood.rate < 0) {
    fprintf(stderr, "doru-sim: --flood: the mix needs a kind of weight above 0\n");
    return false;
  }
  if (flood.threads < 0 || flood.threads > kMaxThreads || (flood.threads && flood.rate)) {
    fprintf(stderr, "doru-sim: --flood: threads is 1 to %d, at full speed only (rate=0)\n", kMaxThreads);
    return false;
  }
  flood.asked = true;
  if (flood.held) g_unix_signal_add(SIGUSR1, release, nullptr);
  return true;
}

void flood_maybe_start() {
  if (!flood.asked || flood.held || flood.started || !client_listening()) return;
  flood.started = true;
  if (flood.threads) {
    start_threads();
    return;
  }
  flood.start_us = g_get_monotonic_time();
  flood.source = flood.rate == 0 ? g_idle_add(on_idle, nullptr) : g_timeout_add(10, on_timer, nullptr);
}

void flood_stop() {
  if (flood.source) g_source_remove(flood.source);
  flood.source = 0;
  // The senders stop at the end of their shares, or at the first error
  // once the socket closes.
  for (std::thread &t : made.senders) t.join();
  made.senders.clear();
}
