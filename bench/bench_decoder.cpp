// SPDX-License-Identifier: GPL-2.0-or-later
// bench_decoder - what decoding one engine datagram costs, set beside what the
// kernel charges to carry a datagram of the same kind over loopback.
//
// The decoder is driven by hand: no Init(), so there is no socket and no
// receive thread, and the connection flags are set to the state each message
// expects.  The callback only notes which event came out, so a datagram that
// the decoder drops (a field missing from its text here) turns into a failed
// benchmark instead of a flattering figure.
//
// Each decoder case runs right after its own round trip of a datagram of the
// same size, so that both are measured in the same stretch of time and a
// machine that gets busier or quieter during the run moves both alike.  The
// report compares each decoder figure with that round trip and prints PASS
// when the decoder costs at most a tenth of it, OVER otherwise; the
// privilege-list refills are held to 10 round trips instead.  OVER never
// fails the run: the figures depend on the machine.
//
// The "traced" family decodes as the receive loop does, trace line first,
// with standard output on /dev/null: once with a flush per datagram (a
// datagram that arrives alone) and once without (one of a burst, flushed
// when the burst has been read).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "trace.h"
#include "wexui_priv.h"

namespace {

WEXEVENT last_event;
benchmark::IterationCount events;

void note_event(WEXEVENT id, void *, int) {
  last_event = id;
  ++events;
}

struct link_state {
  int discovered;
  int attached;
  int logged_in;
};

// Attached and logged in: where nearly all traffic arrives.
constexpr link_state session{1, 1, 1};
// Found but not attached: the one state in which ENGINE_IN_USE does its work.
constexpr link_state found_engine{1, 0, 0};

void enter(link_state s) {
  discovered = s.discovered;
  attached = s.attached;
  Logged_in = s.logged_in;
}

// The chat room CHAT lines are sent to; the decoder passes on only lines of
// the current room, so it is made current before the run.
constexpr char chat_room[] = "Arena/Halo 2";

struct decoder_case {
  const char *family;
  const char *name;
  const char *note;  // how the state shapes what is measured
  std::string datagram;
  link_state state;
  WEXEVENT expected;  // 0: nothing is dispatched in this state
  int mix_weight;     // share in its family's mix; 0 keeps it out
  ADM_LIST **list;    // the privilege list the message refills, if any
  int list_names;
  enum { untraced, traced_flushed, traced_unflushed } trace = untraced;
};

// Privilege lists as big as an arena's can get: 1000 names of 5 to 16
// characters, which still fits one datagram.
std::string privilege_names(int count) {
  static const char *const stems[] = {"kestrel", "osprey", "NightOwl", "xX_Sniper", "dune", "Marauder",
                                      "b", "HaloFan", "ctf_king", "Lockout"};
  std::string names;
  for (int i = 0; i < count; ++i) {
    if (i) names += '/';
    names += stems[i % 10];
    names += std::to_string(i);
  }
  return names;
}

constexpr int privilege_count = 1000;

std::vector<decoder_case> decoder_cases() {
  const std::string names = privilege_names(privilege_count);
  // Left out: NOT_LOGGED_IN with the automatic-login flag 1 answers with the
  // LOGIN request whatever the state, so it cannot be measured without a send.
  return {
      // Measured while attached, where it is ignored: in the one state where
      // it does its work, GoAttach sends the state request.
      {"link", "ATTACH", "attached, ignored", "WEX_CLIENT_ATTACH;", session, 0, 0, nullptr, 0},
      {"link", "AUTHENTICATION_FAILED", "", "WEX_CLIENT_AUTHENTICATION_FAILED;", session,
       WEX_AUTHENTICATION_FAILED, 1, nullptr, 0},
      {"link", "CONNECTED_ARENA", "", "WEX_CLIENT_CONNECTED_ARENA;", session, WEX_CONNECTED_ARENA, 2, nullptr, 0},
      {"link", "CONNECTED_MESSENGER", "", "WEX_CLIENT_CONNECTED_MESSENGER;", session, WEX_CONNECTED_MESSENGER, 1,
       nullptr, 0},
      // DETACH and the link messages below come once a connection and move or
      // need link states that a mix in the session state does not have.
      {"link", "DETACH", "", "WEX_CLIENT_DETACH;", session, WEX_DETACH, 0, nullptr, 0},
      {"link", "DHCP_FAILURE", "", "WEX_CLIENT_DHCP_FAILURE;00:0d:3a:5f:21:9c;", session, WEX_DHCP_FAILURE, 1,
       nullptr, 0},
      // With `discovered` 0 the receive loop takes the answer itself and never
      // calls the decoder, so the decoder only ever sees a repeated one.
      {"link", "ENGINE_HERE", "engine known, ignored", "WEX_CLIENT_ENGINE_HERE;", session, 0, 0,
       nullptr, 0},
      // Without Init there is no receive thread to hand over: GoEngineInUse
      // takes its lock and dispatches, as a decoder driven by hand allows.
      {"link", "ENGINE_IN_USE", "found, not attached", "WEX_CLIENT_ENGINE_IN_USE;", found_engine,
       WEX_ENGINE_IN_USE, 0, nullptr, 0},
      {"link", "LOCAL_DEVICE", "", "WEX_CLIENT_LOCAL_DEVICE;00:50:f2:1a:7c:e4;", session, WEX_LOCAL_DEVICE, 3,
       nullptr, 0},
      {"link", "LOGGED_IN", "", "WEX_CLIENT_LOGGED_IN;", session, WEX_LOGGED_IN, 1, nullptr, 0},
      {"link", "METRICS", "",
       "WEX_CLIENT_METRICS;orb3.devurod.net;Reachable;203.0.113.57;34523;2.1.7;Linux x86_64;Doru team;"
       "eth0 Intel PRO/1000;Unlocked;18422;20931;1204;987;3310;2875;NAT-T;",
       session, WEX_METRICS, 2, nullptr, 0},
      {"link", "NOT_LOGGED_IN", "flag 0", "WEX_CLIENT_NOT_LOGGED_IN;kestrel;hunter2;0;", session,
       WEX_NOT_LOGGED_IN, 1, nullptr, 0},
      {"link", "REMOTE_ARENA_DEVICE", "", "WEX_CLIENT_REMOTE_ARENA_DEVICE;kestrel;00:50:f2:88:01:3b;", session,
       WEX_REMOTE_ARENA_DEVICE, 4, nullptr, 0},
      {"link", "STATUS", "", "WEX_CLIENT_STATUS;Connected to orb3.devurod.net;", session, WEX_STATUS, 4, nullptr,
       0},
      {"link", "USER_DATA", "", "WEX_CLIENT_USER_DATA;kestrel;", session, WEX_USER_DATA, 1, nullptr, 0},
      {"link", "USER_PROFILE", "",
       "WEX_CLIENT_USER_PROFILE;kestrel;27;Cable 8 Mbit;Leeds\x02 UK;Yes;no;YES;Halo 2 on Fridays\x02 ask me.;",
       session, WEX_USER_PROFILE, 2, nullptr, 0},

      {"arena", "ARENA_PING", "", "WEX_CLIENT_ARENA_PING;kestrel;48;2;4;0123;", session, WEX_ARENA_PING, 8,
       nullptr, 0},
      {"arena", "CHAT", "current room", "WEX_CLIENT_CHAT;Arena/Halo 2;osprey;anyone up for CTF on Lockout?;",
       session, WEX_CHAT, 3, nullptr, 0},
      {"arena", "SUB_VECTOR", "", "WEX_CLIENT_SUB_VECTOR;Arena/Halo 2/Europe;37;4;0;16;", session,
       WEX_SUB_VECTOR, 3, nullptr, 0},
      {"arena", "CONTACT_PING", "with state", "WEX_CLIENT_CONTACT_PING;osprey;Arena/Halo 2/Europe;61;013;",
       session, WEX_CONTACT_PING, 3, nullptr, 0},
      {"arena", "CONTACT_PING", "no state", "WEX_CLIENT_CONTACT_PING;dune;112;0;", session,
       WEX_CONTACT_PING, 1, nullptr, 0},
      {"arena", "JOINS_VECTOR", "", "WEX_CLIENT_JOINS_VECTOR;osprey;", session, WEX_JOINS_VECTOR, 2, nullptr, 0},

      {"privileges", "ADMIN_PRIVILEGES", "1000 names", "WEX_CLIENT_ADMIN_PRIVILEGES;" + names + ";", session,
       WEX_ADMINS_REPLACED, 0, &admins, privilege_count},
      {"privileges", "MODERATOR_PRIVILEGES", "1000 names",
       "WEX_CLIENT_MODERATOR_PRIVILEGES;Arena/Halo 2;" + names + ";", session, WEX_MODERATOR_PRIVILEGES, 0,
       &mods, privilege_count},

      {"traced", "CHAT", "trace line, flushed",
       "WEX_CLIENT_CHAT;Arena/Halo 2;osprey;anyone up for CTF on Lockout?;", session, WEX_CHAT, 0, nullptr, 0,
       decoder_case::traced_flushed},
      {"traced", "CHAT", "trace line, burst",
       "WEX_CLIENT_CHAT;Arena/Halo 2;osprey;anyone up for CTF on Lockout?;", session, WEX_CHAT, 0, nullptr, 0,
       decoder_case::traced_unflushed},
      {"traced", "ARENA_PING", "trace line, burst", "WEX_CLIENT_ARENA_PING;kestrel;48;2;4;0123;", session,
       WEX_ARENA_PING, 0, nullptr, 0, decoder_case::traced_unflushed},
  };
}

int list_length(const ADM_LIST *list) {
  int n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

// parsePackets cuts the datagram into fields where it stands, so every round
// decodes a fresh copy.  The copy stays inside the timing on purpose: filling
// the buffer it decodes from is part of what the receive loop pays per
// datagram anyway.
void decode_copy(char *work, const std::string &datagram) {
  memcpy(work, datagram.c_str(), datagram.size() + 1);
  parsePackets(work);
}

void check_dispatch(benchmark::State &state, WEXEVENT expected, benchmark::IterationCount wanted) {
  if (expected == 0 ? events != 0 : (events != wanted || last_event != expected)) {
    char why[96];
    snprintf(why, sizeof why, "expected event %d %lld times, got %lld (last %d)", expected,
             static_cast<long long>(wanted), static_cast<long long>(events), last_event);
    state.SkipWithError(why);
  }
}

// Standard output on /dev/null while it lives, so that trace lines cost
// their formatting and their write but stay out of the report.
class quiet_stdout {
 public:
  quiet_stdout() {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  ~quiet_stdout() {
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  quiet_stdout(const quiet_stdout &) = delete;
  quiet_stdout &operator=(const quiet_stdout &) = delete;

 private:
  int saved_;
};

// What the receive loop does with an engine datagram before it decodes it.
void trace_copy(char *work, const std::string &datagram) {
  memcpy(work, datagram.c_str(), datagram.size() + 1);
  trace_datagram("Receiving(", "127.0.0.1:34522", work, inbound);
  parsePackets(work);
}

void bench_decode(benchmark::State &state, const decoder_case &c) {
  static char work[max_datagram + 1];
  enter(c.state);
  events = 0;
  if (c.trace == decoder_case::untraced) {
    for (auto _ : state) decode_copy(work, c.datagram);
  } else {
    quiet_stdout quiet;
    bool flush = c.trace == decoder_case::traced_flushed;
    for (auto _ : state) {
      trace_copy(work, c.datagram);
      if (flush) trace_flush();
    }
  }
  check_dispatch(state, c.expected, state.iterations());
  if (c.list && list_length(*c.list) != c.list_names) state.SkipWithError("privilege list not refilled");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.datagram.size()));
  if (c.note[0]) state.SetLabel(c.note);
}

// A shuffled run of the family's messages, each as often as its weight says,
// long enough that the branch predictor cannot learn the order.
std::vector<const decoder_case *> mix_of(const std::vector<decoder_case> &cases, const std::string &family) {
  std::vector<const decoder_case *> order;
  while (order.size() < 1024)
    for (const decoder_case &c : cases)
      if (family == c.family)
        for (int i = 0; i < c.mix_weight; ++i) order.push_back(&c);
  std::shuffle(order.begin(), order.end(), std::mt19937(20240601));
  return order;
}

void bench_mix(benchmark::State &state, const std::vector<const decoder_case *> &order) {
  static char work[max_datagram + 1];
  enter(session);
  events = 0;
  size_t next = 0;
  for (auto _ : state) {
    decode_copy(work, order[next]->datagram);
    if (++next == order.size()) next = 0;
  }
  // Every message of a mix dispatches; which one came last depends on where
  // the run stopped.
  if (events != state.iterations()) state.SkipWithError("a message of the mix dispatched nothing");
  state.SetItemsProcessed(state.iterations());
}

size_t mean_length(const std::vector<const decoder_case *> &order) {
  size_t total = 0;
  for (const decoder_case *c : order) total += c->datagram.size();
  return total / order.size();
}

// Two UDP sockets on 127.0.0.1 with ports of the kernel's choosing, so the
// benchmark never meets an engine or a test on the engine port.
class loopback_pair {
 public:
  loopback_pair() {
    tx_ = bound_socket();
    rx_ = bound_socket();
    socklen_t len = sizeof to_;
    if (tx_ < 0 || rx_ < 0 || getsockname(rx_, reinterpret_cast<sockaddr *>(&to_), &len) < 0) return;
    // A lost datagram ends the run with an error instead of hanging it.
    timeval limit{1, 0};
    ok_ = setsockopt(rx_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
  }
  ~loopback_pair() {
    if (tx_ >= 0) close(tx_);
    if (rx_ >= 0) close(rx_);
  }
  loopback_pair(const loopback_pair &) = delete;
  loopback_pair &operator=(const loopback_pair &) = delete;

  bool ok() const { return ok_; }

  // One datagram out and in again, as the engine's send and the receive
  // loop's recvfrom see it.
  bool round_trip(const std::string &datagram, char *buf) {
    ssize_t n = static_cast<ssize_t>(datagram.size());
    if (sendto(tx_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to_), sizeof to_) != n)
      return false;
    sockaddr_in from;
    socklen_t len = sizeof from;
    return recvfrom(rx_, buf, max_datagram, 0, reinterpret_cast<sockaddr *>(&from), &len) == n;
  }

 private:
  static int bound_socket() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
      close(s);
      return -1;
    }
    return s;
  }

  int tx_ = -1;
  int rx_ = -1;
  sockaddr_in to_{};
  bool ok_ = false;
};

void bench_loopback(benchmark::State &state, const std::string &datagram) {
  static char buf[max_datagram + 1];
  loopback_pair pair;
  if (!pair.ok()) {
    state.SkipWithError("no loopback sockets");
    return;
  }
  for (auto _ : state) {
    if (!pair.round_trip(datagram, buf)) {
      state.SkipWithError("loopback datagram lost or cut");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(datagram.size()));
}

struct round_trip_case {
  const char *name;
  std::string datagram;
};

struct measured {
  double ns = 0;
  bool failed = false;
};

// Google Benchmark 1.8 replaced Run::error_occurred with Run::skipped:
// whichever member this version has decides.
template <typename R>
auto run_failed(const R &run, int) -> decltype(bool(run.error_occurred)) { return run.error_occurred; }
template <typename R>
auto run_failed(const R &run, long) -> decltype(bool(run.skipped)) {
  return run.skipped == decltype(run.skipped)::SkippedWithError;
}

// Keeps each benchmark's time per iteration for the report, and prints the
// usual table meanwhile.  With repetitions the median stands for the run.
class collecting_reporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, as the library's own reporter does, so that a
  // saved run stays plain text.
  collecting_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      measured &m = results[run.run_name.function_name];
      m.failed = run_failed(run, 0);
      m.ns = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, measured> results;
};

std::string decoder_name(const decoder_case &c) {
  std::string name = std::string("decode/") + c.family + "/" + c.name;
  if (c.note[0]) name += std::string(" (") + c.note + ")";
  return name;
}

std::string mix_name(const std::string &family) { return "decode/" + family + "/mix"; }

// The round trip that runs just before the benchmark `bench`.
std::string anchor_name(const std::string &bench, const round_trip_case &r) {
  return "loopback/" + std::string(r.name) + " " + std::to_string(r.datagram.size()) + "B, before " + bench;
}

// The round trip a decoder figure is held against: the largest reference
// datagram not longer than the message, so the goal is never eased by
// comparing with a dearer, bigger datagram.
const round_trip_case &reference_for(size_t length, const std::vector<round_trip_case> &trips) {
  const round_trip_case *best = &trips.front();
  for (const round_trip_case &r : trips)
    if (r.datagram.size() <= length && r.datagram.size() > best->datagram.size()) best = &r;
  return *best;
}

void report_row(const std::map<std::string, measured> &results, const std::string &label, size_t length,
                const std::string &bench, const std::vector<round_trip_case> &trips, double goal) {
  const round_trip_case &ref = reference_for(length, trips);
  auto decoded = results.find(bench);
  auto trip = results.find(anchor_name(bench, ref));
  printf("  %-58s %6zu", label.c_str(), length);
  if (decoded == results.end() || trip == results.end()) {
    printf("   not run\n");
    return;
  }
  if (decoded->second.failed || trip->second.failed) {
    printf("   failed\n");
    return;
  }
  double ratio = decoded->second.ns / trip->second.ns;
  printf(" %11.1f   %-16s %9.1f %9.4f  %s\n", decoded->second.ns, ref.name, trip->second.ns, ratio,
         ratio <= goal ? "PASS" : "OVER");
}

void print_report(const std::map<std::string, measured> &results, const std::vector<decoder_case> &cases,
                  const std::map<std::string, std::vector<const decoder_case *>> &mixes,
                  const std::vector<round_trip_case> &trips) {
  printf("\nDecoder cost per message against one loopback sendto + recvfrom measured just before it\n");
  printf("(goal: decoder <= 1/10 of the round trip, a privilege-list refill <= 10 round trips;\n");
  printf(" OVER is reported, never fatal)\n\n");
  printf("  %-58s %6s %11s   %-16s %9s %9s\n", "message", "bytes", "decoder ns", "round trip", "ns", "ratio");
  for (const char *family : {"link", "arena", "privileges", "traced"}) {
    printf(" %s\n", family);
    for (const decoder_case &c : cases) {
      if (c.family != std::string(family)) continue;
      std::string label = c.name;
      if (c.note[0]) label += std::string(" (") + c.note + ")";
      report_row(results, label, c.datagram.size(), decoder_name(c), trips, c.list ? 10.0 : 0.1);
    }
    auto mix = mixes.find(family);
    if (mix != mixes.end())
      report_row(results, "mix, per message (mean length)", mean_length(mix->second), mix_name(family), trips,
                 0.1);
  }
  for (const decoder_case &c : cases) {
    auto r = results.find(decoder_name(c));
    if (c.list_names && r != results.end() && !r->second.failed)
      printf("  %s: %.1f ns a name\n", c.name, r->second.ns / c.list_names);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<decoder_case> cases = decoder_cases();
  for (const decoder_case &c : cases) {
    if (c.datagram.size() > static_cast<size_t>(max_datagram)) {
      fprintf(stderr, "%s: datagram of %zu bytes does not fit\n", c.name, c.datagram.size());
      return 1;
    }
  }
  const auto case_named = [&](const char *name) -> const std::string & {
    for (const decoder_case &c : cases)
      if (std::string(name) == c.name) return c.datagram;
    return cases.front().datagram;
  };
  const std::vector<round_trip_case> trips = {
      {"short", "WEX_CLIENT_ARENA_PING;NightOwl77;48;2;4;0123;"},
      {"METRICS-sized", case_named("METRICS")},
      {"privilege list", case_named("ADMIN_PRIVILEGES")},
  };
  std::map<std::string, std::vector<const decoder_case *>> mixes;
  for (const char *family : {"link", "arena"}) mixes[family] = mix_of(cases, family);

  Dispatch = note_event;
  char room[64];
  snprintf(room, sizeof room, "WEX_CLIENT_CHATMODE;%s;", chat_room);
  parsePackets(room);

  const auto anchor = [&](const std::string &bench, size_t length) {
    const round_trip_case &r = reference_for(length, trips);
    benchmark::RegisterBenchmark(anchor_name(bench, r).c_str(), bench_loopback, std::cref(r.datagram))
        ->Unit(benchmark::kNanosecond);
  };
  for (const decoder_case &c : cases) {
    anchor(decoder_name(c), c.datagram.size());
    benchmark::RegisterBenchmark(decoder_name(c).c_str(), bench_decode, std::cref(c))
        ->Unit(benchmark::kNanosecond);
  }
  for (const auto &[family, order] : mixes) {
    anchor(mix_name(family), mean_length(order));
    benchmark::RegisterBenchmark(mix_name(family).c_str(), bench_mix, std::cref(order))
        ->Unit(benchmark::kNanosecond);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  collecting_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  print_report(reporter.results, cases, mixes, trips);
  clear_admin();
  clear_mods();
  return 0;
}
