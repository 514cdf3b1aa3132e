// SPDX-License-Identifier: LGPL-2.1-or-later
// The transport: the one UDP socket, discovery, the receive thread and the
// send primitives.
//
// Threads.  The reader (ReadingPackets) only takes datagrams off the socket
// into the ring; the receive thread runs ReceivingPackets(), which decodes
// them from the ring.  Both are stopped by moving `receive_generation` on
// (the reader by `reader_stop`) and writing to their eventfds, never
// cancelled.  A loop keeps running only while the generation it was started
// with is the current one.  GoEngineInUse() starts the next loop from inside
// the old one's decoder; the new loop takes nothing from the ring until the
// old one has returned from its callback and left (`decoding`), so two loops
// never decode at once and events keep the order of their datagrams, one at
// a time.  The reader goes on across a takeover: it belongs to the socket.
//
// `mutex` is held only around socket calls (and around `sock` and `server`,
// which commands on other threads read), never while decoding or while the
// callback runs.
//
// Liveness.  The loop that decodes also keeps the engine's last-heard time
// and its probes, after each batch it has read, so that no datagram waits
// for them; its poll wakes at the next time they are due.  While an engine
// is known the socket takes the system's errors for what it sent
// (IP_RECVERR): a refusal from the engine's address comes on the socket's
// error queue.  Before an engine is known and after one is lost the socket
// takes none, so that a refused sweep probe cannot pass for a lost engine.
// A refusal only starts the probes: anyone can forge one, and only the
// engine's own silence loses it.  A request sent to an engine silent for
// the probe time or longer starts them too: a user who has just typed a
// line learns within a few probe times that it went nowhere, not after the
// rest of the silence.  Once attached, a probe asks for the session's
// state (GETSTATE) rather than for any engine: an engine that restarted on
// the same address answers it without our login, or not at all, where it
// would answer a discovery like the old one.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <linux/errqueue.h>
#include <linux/sock_diag.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "datagram_ring.h"
#include "errors.h"
#include "trace.h"
#include "wexui_priv.h"

std::atomic<callback_t> Dispatch{nullptr};

namespace {

constexpr uint16_t engine_port = 34522;
constexpr char discover_datagram[] = "WEX_CLIENT_DISCOVER;";
constexpr char state_datagram[] = "WEX_CLIENT_GETSTATE;";
constexpr int interface_list_room = 8192;

int sock = -1;
int wake_fd = -1;
sockaddr_in server{};
sockaddr_in rcv{};
std::mutex mutex;

// The receive threads: the current one, and those that have handed over or
// were stopped from inside their own callback and are not joined yet.  Never
// destroyed: a loop that ended the library from its callback may still be
// returning from it while the process exits.
struct receive_threads {
  std::thread bcreceive;
  std::vector<std::thread> retired;
  std::thread reader;
};
std::mutex thread_mutex;
receive_threads &threads = *new receive_threads;
std::atomic<unsigned> receive_generation{0};

// Set while a loop reads and decodes a datagram.
std::mutex decode_mutex;
std::condition_variable &decode_free = *new std::condition_variable;
bool decoding = false;

// Waits until no other loop decodes; false when this loop has been stopped
// meanwhile.
bool begin_decoding(unsigned generation) {
  std::unique_lock<std::mutex> lock(decode_mutex);
  decode_free.wait(lock, [&] { return !decoding || receive_generation != generation; });
  if (receive_generation != generation) return false;
  decoding = true;
  return true;
}

void end_decoding() {
  {
    std::lock_guard<std::mutex> lock(decode_mutex);
    decoding = false;
  }
  decode_free.notify_all();
}

std::string dotted(const in_addr &a) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

sockaddr_in engine_address(in_addr a) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(engine_port);
  to.sin_addr = a;
  return to;
}

// The errors by which the system says a datagram cannot reach its address.
bool unreachable(int error) { return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH; }

// While the socket takes the system's errors, a send first reports the
// error that an earlier datagram met, and this datagram then never left:
// it goes once more, and only a second such error is its own.
ssize_t send_datagram(int s, const void *bytes, size_t len, const sockaddr_in &to) {
  ssize_t n = sendto(s, bytes, len, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
  if (n < 0 && unreachable(errno)) n = sendto(s, bytes, len, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
  return n;
}

template <size_t N>
bool send_probe(const sockaddr_in &to, const char (&datagram)[N]) {
  int s;
  {
    std::lock_guard<std::mutex> lock(mutex);
    s = sock;
  }
  return send_datagram(s, datagram, N - 1, to) >= 0;
}

bool send_probe(const sockaddr_in &to) { return send_probe(to, discover_datagram); }

bool same_endpoint(const sockaddr_in &a, const sockaddr_in &b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

void set_broadcast(int s, int on) {
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

// The default buffer holds a few hundred small datagrams, which a burst
// from the engine fills whenever the receive thread falls behind for a few
// milliseconds (the system runs something else on its processor, or the
// front end's callback is slow); the kernel drops the rest.  It caps the
// size asked for at its own limit (net.core.rmem_max).
void widen_receive_buffer(int s) {
  int bytes = 4 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// Datagrams the kernel dropped on this socket, as its drop counter
// (SO_RXQ_OVFL) stood at the last datagram decoded or at the last
// TakeDatagramsLost(), and how many of those the front end has not been
// told about.  The untold ones are read and written only by the loop that
// decodes; both are reset with each new socket.
std::atomic<uint32_t> drops_seen{0};
uint32_t drops_untold = 0;

// The drops from the counter's last reading to `now`, which becomes it; 0
// for a reading older than the last (a datagram queued before it).
uint32_t drops_since_seen(uint32_t now) {
  uint32_t seen = drops_seen;
  while (int32_t(now - seen) > 0)
    if (drops_seen.compare_exchange_weak(seen, now)) return now - seen;
  return 0;
}

void enable_drop_counter(int s) {
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
}

// Told just before the engine's next datagram, so that the front end learns
// of the gap where it lies in the stream.
void tell_drops() {
  if (drops_untold == 0) return;
  DATAGRAMS_LOST lost{drops_untold};
  drops_untold = 0;
  Dispatch.load()(WEX_DATAGRAMS_LOST, &lost, sizeof lost);
}

// --- liveness ---------------------------------------------------------------

using steady = std::chrono::steady_clock;
constexpr int probes_before_lost = 3;

struct liveness_times {
  steady::duration silence = std::chrono::seconds(10);
  steady::duration probe_gap = std::chrono::seconds(2);
};
liveness_times times;

// ZIRUZA_LIVENESS="SILENCE_MS,PROBE_MS"; the defaults when absent or not two
// positive numbers.
liveness_times times_from_environment() {
  liveness_times t;
  const char *text = getenv("ZIRUZA_LIVENESS");
  if (!text) return t;
  char *end = nullptr;
  long silence = strtol(text, &end, 10);
  if (end == text || *end != ',') return t;
  const char *second = end + 1;
  long gap = strtol(second, &end, 10);
  if (end == second || *end != '\0' || silence <= 0 || gap <= 0) return t;
  t.silence = std::chrono::milliseconds(silence);
  t.probe_gap = std::chrono::milliseconds(gap);
  return t;
}

// Read and written only by the loop that decodes, and by Init and Detach
// while no loop decodes.
steady::time_point last_heard;
// The same, for the threads that send requests.
std::atomic<steady::rep> heard_at{0};
// How long a silence makes a request start the probes: the probe time,
// for the threads that send.
std::atomic<steady::rep> quiet_for_probe{0};
// Datagrams from the engine since Init (EngineAnswers).
std::atomic<uint64_t> answers{0};
int probes_unanswered = 0;
steady::time_point next_probe;
// Undiscovered after a loss: the lost engine's address is probed still.
bool probing_lost = false;
// A state probe went out and its LOGGED_IN or NOT_LOGGED_IN has not come.
bool state_asked = false;

// When the loop's poll must wake for the next step, in steady-clock ticks;
// the largest value for never.  Every loop reads it before its poll.
constexpr steady::rep never = INT64_MAX;
std::atomic<steady::rep> wake_at{never};
// Set by a send on any thread that the system refused for the engine's
// address; the loop that decodes takes it.
std::atomic<bool> send_refused{false};
// When a request went to an engine silent for the probe time, or never;
// the loop that decodes takes it.
std::atomic<steady::rep> asked_after_silence{never};

int poll_timeout() {
  steady::rep at = wake_at;
  if (at == never) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(steady::duration(at) - steady::now().time_since_epoch());
  // Rounded up, so the loop does not wake just before the time and poll
  // again for nothing.
  return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

bool step_due() {
  if (send_refused || asked_after_silence != never) return true;
  return wake_at != never && steady::now().time_since_epoch().count() >= wake_at;
}

void set_receive_errors(int s, int on) {
  setsockopt(s, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
  if (!on) {
    // Turning them off empties the error queue; an error already taken
    // for the next send is read here, or that send would fail.
    int pending = 0;
    socklen_t len = sizeof pending;
    getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &len);
  }
}

// Call with `mutex` held.
void wake_receive_loop() {
  if (wake_fd < 0) return;
  uint64_t one = 1;
  ssize_t ignored = write(wake_fd, &one, sizeof one);
  (void)ignored;
}

// A request went to the engine; with `mutex` held.
void note_request() {
  if (!discovered) return;
  const steady::rep now = steady::now().time_since_epoch().count();
  if (now - heard_at < quiet_for_probe) return;
  asked_after_silence = now;
  wake_receive_loop();
}

// A send to the engine failed; with `mutex` held.
void note_send_failure(int error) {
  if (!unreachable(error) || !discovered) return;
  send_refused = true;
  wake_receive_loop();
}

// A message of one buffer, its sender and room for the control messages
// the kernel attaches.
msghdr make_msghdr(sockaddr_in *from, iovec *data, char *control, size_t control_size) {
  msghdr msg{};
  msg.msg_name = from;
  msg.msg_namelen = sizeof *from;
  msg.msg_iov = data;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = control_size;
  return msg;
}

void heard_from_engine(steady::time_point now) {
  last_heard = now;
  heard_at = now.time_since_epoch().count();
  probes_unanswered = 0;
}

void reset_liveness() {
  last_heard = steady::now();
  heard_at = last_heard.time_since_epoch().count();
  asked_after_silence = never;
  probes_unanswered = 0;
  probing_lost = false;
  state_asked = false;
  send_refused = false;
  wake_at = never;
}

void probe_engine() {
  sockaddr_in to;
  {
    std::lock_guard<std::mutex> lock(mutex);
    to = server;
  }
  const bool ask_state = discovered && attached;
  if (ask_state) {
    state_asked = true;
    trace_datagram("SendingToServer(", (dotted(to.sin_addr) + ":" + std::to_string(ntohs(to.sin_port))).c_str(),
                   state_datagram, outbound);
  }
  if (!(ask_state ? send_probe(to, state_datagram) : send_probe(to)) && discovered) send_refused = unreachable(errno);
}

// What the library holds of a session: gone with the engine, or with the
// engine's memory of it.
void forget_session() {
  Logged_in = 0;
  std::lock_guard<std::mutex> lock(state_mutex);
  clear_mods();
  clear_admin();
  current_arena[0] = '\0';
  current_chat_room[0] = '\0';
}

void lose_engine(int s) {
  sockaddr_in was;
  {
    std::lock_guard<std::mutex> lock(mutex);
    was = server;
  }
  forget_session();
  attached = 0;
  discovered = 0;
  set_receive_errors(s, 0);
  set_broadcast(s, 1);
  drops_untold = 0;
  probing_lost = true;
  state_asked = false;
  probes_unanswered = 0;
  send_refused = false;
  next_probe = steady::now() + times.probe_gap;
  std::string ip = dotted(was.sin_addr);
  trace_own("Lost the engine at " + ip + ":" + std::to_string(ntohs(was.sin_port)) + "\n");
  ENGINE_LOST lost{ip.data(), ntohs(was.sin_port)};
  Dispatch.load()(WEX_ENGINE_LOST, &lost, sizeof lost);
}

// One step of the bookkeeping, after a batch or when its time has come.
void keep_alive(int s) {
  steady::time_point now = steady::now();
  steady::time_point wake = steady::time_point::max();
  if (discovered) {
    // Only a request the engine has not answered since counts.
    const steady::rep asked = asked_after_silence.exchange(never);
    const bool refused = send_refused.exchange(false);
    const bool probe_now = refused || (asked != never && asked >= last_heard.time_since_epoch().count());
    if (probes_unanswered == 0 && !probe_now && now - last_heard < times.silence) {
      wake = last_heard + times.silence;
    } else if (probes_unanswered == 0 || now >= next_probe) {
      if (probes_unanswered == probes_before_lost) {
        lose_engine(s);
      } else {
        ++probes_unanswered;
        next_probe = now + times.probe_gap;
        probe_engine();
        // A refused probe is one unanswered, like the others.
        send_refused = false;
      }
      wake = next_probe;
    } else {
      wake = next_probe;
    }
  } else if (probing_lost) {
    send_refused = false;
    asked_after_silence = never;
    if (now >= next_probe) {
      next_probe = now + times.probe_gap;
      probe_engine();
      send_refused = false;
    }
    wake = next_probe;
  }
  wake_at = wake == steady::time_point::max() ? never : wake.time_since_epoch().count();
}

// Before an engine is known every sender may answer, and only ENGINE_HERE
// from the engine port counts: any program of any user may bind another
// port and answer a broadcast.  Nothing of an engine can be lost before
// there is one, so drops meanwhile are not told.
void take_discovery_answer(char *buf, int n) {
  drops_untold = 0;
  buf[n] = '\0';
  trace_datagram("ENGINE HERE EXPECTED: ", nullptr, buf, inbound);
  char *field = buf + strspn(buf, ";");
  if (*field == '\0') return;
  char *end = field + strcspn(field, ";");
  char saved = *end;
  *end = '\0';
  bool here = parseopcode(field) == WEX_ENGINE_HERE;
  *end = saved;
  if (here && ntohs(rcv.sin_port) != engine_port) {
    trace_own("Ignored an engine at " + dotted(rcv.sin_addr) + ":" + std::to_string(ntohs(rcv.sin_port)) +
              ", not the engine port\n");
    return;
  }
  if (here) GoDiscovered();
}

// True when the datagram came from the engine.
bool take_engine_datagram(char *buf, int n) {
  if (!same_endpoint(rcv, server)) return false;
  ++answers;
  if (buf[0] != 'W') return true;
  tell_drops();
  buf[n] = '\0';
  // Every datagram taken here comes from the engine, so its sender's text
  // is made once per engine rather than once per datagram.
  static sockaddr_in from_address{};
  static char from[48];
  if (!same_endpoint(from_address, rcv) || !*from) {
    snprintf(from, sizeof from, "%s:%d", dotted(rcv.sin_addr).c_str(), ntohs(rcv.sin_port));
    from_address = rcv;
  }
  trace_datagram("Receiving(", from, buf, inbound);
  parsePackets(buf);
  return true;
}

// --- the reader and the ring ------------------------------------------------
//
// A thread of its own, the reader, only takes datagrams off the socket into
// the ring, so that the socket's buffer (about 300 small datagrams where the
// system keeps its default limit) empties even while the decoder waits for
// the processor or for a slow callback.  The receive loop decodes from the
// ring, in the order the datagrams came.  When the ring is full the reader
// reads no more until the decoder gives room back: what comes meanwhile waits
// in the socket, and what the socket cannot hold the kernel drops and
// counts, so that every loss is told through the one counter, where it lay
// in the stream.  Errors on the socket's error queue go into the ring as
// refusals, behind the datagrams that waited before them.

DatagramRing &ring = *new DatagramRing;

// Set by Init; a loop that finds it moved while its callback ran (Init from
// inside the callback) leaves the new ring alone.
unsigned ring_epoch = 0;

// The reader ends when this is set and `reader_wake` written.
std::atomic<bool> reader_stop{false};
// The reader waits for the decoder to give room back; the decoder, for the
// reader to put something in.  Each side sets its flag, looks once more, and
// only then sleeps; the other writes the sleeper's eventfd when it finds the
// flag set.
std::atomic<bool> room_wanted{false};
std::atomic<bool> datagrams_wanted{false};
int reader_wake = -1;

// ZIRUZA_RING=N: the ring holds at most N datagrams (tests fill it with a
// few); the most it can hold when absent or not a positive number.
size_t ring_size_from_environment() {
  const char *text = getenv("ZIRUZA_RING");
  if (!text) return DatagramRing::most_entries;
  char *end = nullptr;
  long n = strtol(text, &end, 10);
  if (end == text || *end != '\0' || n <= 0) return DatagramRing::most_entries;
  return static_cast<size_t>(std::min<long>(n, DatagramRing::most_entries));
}

void write_eventfd(int fd) {
  uint64_t one = 1;
  ssize_t ignored = write(fd, &one, sizeof one);
  (void)ignored;
}

void read_eventfd(int fd) {
  uint64_t count;
  ssize_t ignored = read(fd, &count, sizeof count);
  (void)ignored;
}

// What one recvmmsg read: up to `room` datagrams, each with its sender and
// the kernel's drop counter, not all of them in the ring yet.  One for the
// process, never destroyed (as the threads above), the reader's alone.
struct receive_batch {
  static constexpr int room = 64;
  mmsghdr msgs[room];
  iovec data[room];
  sockaddr_in from[room];
  alignas(cmsghdr) char control[room][CMSG_SPACE(sizeof(uint32_t))];
  char bytes[room][max_datagram];
  int count = 0;
  int next = 0;
};
receive_batch &batch = *new receive_batch;

// Reads what waits, up to `most` datagrams; false when nothing waits or the
// socket reports an error (a refusal: the next poll finds it on the error
// queue).
bool read_batch(int s, int most) {
  for (int i = 0; i < most; ++i) {
    batch.data[i] = iovec{batch.bytes[i], max_datagram};
    batch.msgs[i].msg_hdr = make_msghdr(&batch.from[i], &batch.data[i], batch.control[i], sizeof batch.control[i]);
    batch.msgs[i].msg_len = 0;
  }
  int n;
  if (!discovered) {
    n = recvmmsg(s, batch.msgs, static_cast<unsigned>(most), MSG_DONTWAIT, nullptr);
  } else {
    std::lock_guard<std::mutex> lock(mutex);
    n = recvmmsg(s, batch.msgs, static_cast<unsigned>(most), MSG_DONTWAIT, nullptr);
  }
  batch.count = n < 0 ? 0 : n;
  batch.next = 0;
  return n > 0;
}

// The kernel attaches its drop counter only once it is non-zero, as it
// stood when the datagram was queued; it only grows, modulo 2^32.
uint32_t drop_counter(msghdr &msg, uint32_t was) {
  for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
    memcpy(&was, CMSG_DATA(c), sizeof was);
  }
  return was;
}

// Puts what the batch holds into the ring, as far as it has room.
void put_batch(uint32_t &kernel_drops) {
  while (batch.next < batch.count) {
    const int i = batch.next;
    const uint32_t drops = drop_counter(batch.msgs[i].msg_hdr, kernel_drops);
    if (!ring.put(batch.bytes[i], batch.msgs[i].msg_len, batch.from[i], drops, false)) return;
    kernel_drops = drops;
    ++batch.next;
  }
}

// Puts the errors of the socket's error queue that say a datagram could not
// reach its address into the ring, as refusals; false when the ring filled
// before the queue was empty.
bool take_send_errors(int s, uint32_t kernel_drops) {
  for (;;) {
    // An error read from the queue cannot go back.
    if (!ring.fits(0)) return false;
    sockaddr_in to{};
    char byte;
    iovec data{&byte, sizeof byte};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))];
    msghdr msg = make_msghdr(&to, &data, control, sizeof control);
    ssize_t n;
    {
      std::lock_guard<std::mutex> lock(mutex);
      n = recvmsg(s, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    }
    if (n < 0) return true;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
      sock_extended_err error;
      memcpy(&error, CMSG_DATA(c), sizeof error);
      if (unreachable(static_cast<int>(error.ee_errno))) {
        ring.put(&byte, 0, to, kernel_drops, true);
        break;
      }
    }
  }
}

// Shows the decoder what was put, and wakes it if it sleeps.
void publish(int decoder_wake) {
  if (ring.publish() && datagrams_wanted && datagrams_wanted.exchange(false)) write_eventfd(decoder_wake);
}

// Sleeps until the decoder has taken more than `taken` datagrams, or a stop.
void wait_for_room(uint64_t taken) {
  room_wanted = true;
  if (ring.taken() == taken && !reader_stop) {
    pollfd fd{reader_wake, POLLIN, 0};
    if (poll(&fd, 1, -1) > 0) read_eventfd(reader_wake);
  }
  room_wanted = false;
}

// The reader: reads batches while datagrams wait, puts them in the ring and
// sleeps in poll when the socket is empty; takes the error queue once the
// datagrams that waited before its errors are in.
// The scheduler lets a thread that asks for a short time slice run as soon
// as it wakes, ahead of what runs on its processor, and asks no privilege
// for it (a higher priority would).  The reader's work after each wake-up is
// a few microseconds, and without this it waited, on busy processors, for
// the running thread's slice to end (milliseconds) while the socket filled.
// Where the kernel knows no such request the reader runs as it is.
void ask_for_short_slices() {
  struct {
    uint32_t size, policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
  } attr{};
  attr.size = sizeof attr;
  attr.policy = SCHED_OTHER;
  attr.nice = getpriority(PRIO_PROCESS, 0);
  attr.runtime = 100000;  // nanoseconds: the shortest the kernel grants
  syscall(SYS_sched_setattr, 0, &attr, 0);
}

void ReadingPackets(int s, int decoder_wake) {
  ask_for_short_slices();
  uint32_t kernel_drops = 0;
  bool errors_waiting = false;
  batch.count = batch.next = 0;
  while (!reader_stop) {
    const uint64_t taken = ring.taken();
    put_batch(kernel_drops);
    publish(decoder_wake);
    if (batch.next < batch.count) {
      wait_for_room(taken);
      continue;
    }
    const size_t room = ring.entries_free();
    if (room == 0) {
      wait_for_room(taken);
      continue;
    }
    if (read_batch(s, static_cast<int>(std::min<size_t>(room, receive_batch::room)))) continue;
    if (errors_waiting) {
      errors_waiting = !take_send_errors(s, kernel_drops);
      publish(decoder_wake);
      if (errors_waiting) wait_for_room(taken);
      continue;
    }
    pollfd fds[2] = {{s, POLLIN, 0}, {reader_wake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno != EINTR) error_nr = lib_error::select;
      continue;
    }
    if (fds[1].revents & POLLIN) read_eventfd(reader_wake);
    if (fds[0].revents & POLLERR) errors_waiting = true;
  }
}

// --- the receive loop -------------------------------------------------------

// Decodes the ring's oldest datagram and gives its room back; true when it
// came from the engine.
bool take_from_ring(unsigned epoch) {
  const ring_entry &e = ring.oldest();
  rcv = e.from;
  drops_untold += drops_since_seen(e.kernel_drops);
  bool engine = false;
  if (e.refusal) {
    if (discovered && same_endpoint(e.from, server)) send_refused = true;
  } else if (e.length > 0) {
    char *bytes = ring.bytes_of(e);
    const int n = static_cast<int>(e.length);
    if (!discovered)
      take_discovery_answer(bytes, n);
    else
      engine = take_engine_datagram(bytes, n);
  }
  if (ring_epoch != epoch) return engine;
  ring.take();
  if (room_wanted && room_wanted.exchange(false)) write_eventfd(reader_wake);
  return engine;
}

// Sleeps until the reader has put something in, the liveness step is due,
// or the loop is woken (a refused send, a stop).
void wait_for_datagrams(int wake) {
  datagrams_wanted = true;
  if (ring.waiting() == 0 && !step_due()) {
    pollfd fd{wake, POLLIN, 0};
    const int timeout = poll_timeout();
    if (poll(&fd, 1, timeout) < 0) {
      if (errno != EINTR) error_nr = lib_error::select;
    } else if (fd.revents & POLLIN) {
      read_eventfd(wake);
    }
  }
  datagrams_wanted = false;
}

// Decodes what the ring holds, up to a batch at a time, with the liveness
// step after each batch, or alone when its time has come.  The loop decodes
// from the start until it ends, so no other loop takes from the ring
// meanwhile.  A callback may stop this loop (Detach, End) or hand over to a
// new one (takeover): the generation is looked at before each datagram, and
// what is left waits in the ring for the next loop, or for none.
void ReceivingPackets(unsigned generation, int s, int wake) {
  if (!begin_decoding(generation)) return;
  const unsigned epoch = ring_epoch;
  while (receive_generation == generation) {
    bool took = false;
    bool heard = false;
    for (int left = receive_batch::room; left > 0 && ring.waiting() > 0 && receive_generation == generation; --left) {
      heard = take_from_ring(epoch) || heard;
      took = true;
    }
    if (receive_generation != generation) break;
    if (took || step_due()) {
      if (heard) heard_from_engine(steady::now());
      keep_alive(s);
    }
    trace_flush();
    if (!took) wait_for_datagrams(wake);
  }
  end_decoding();
  trace_flush();
}

// Call with thread_mutex held.
void start_receive_thread() {
  int s, wake;
  {
    std::lock_guard<std::mutex> lock(mutex);
    s = sock;
    wake = wake_fd;
  }
  unsigned generation = ++receive_generation;
  threads.bcreceive = std::thread(ReceivingPackets, generation, s, wake);
}

// Joins every retired loop but the caller's own, which stays retired.  Call
// with thread_mutex held, and only when no loop but the caller's decodes.
std::vector<std::thread> take_joinable_retired() {
  std::vector<std::thread> done;
  std::vector<std::thread> keep;
  for (std::thread &t : threads.retired)
    (t.get_id() == std::this_thread::get_id() ? keep : done).push_back(std::move(t));
  threads.retired = std::move(keep);
  return done;
}

// Ends the reader and every receive loop.  A loop that is the caller leaves
// when its callback returns; every other one is joined, as is the reader,
// which never runs a callback.
void stop_receive_thread() {
  std::vector<std::thread> loops;
  {
    std::lock_guard<std::mutex> lock(thread_mutex);
    ++receive_generation;
    reader_stop = true;
    {
      // close_socket, perhaps from a callback on another thread, moves
      // wake_fd under this lock.
      std::lock_guard<std::mutex> sock_lock(mutex);
      wake_receive_loop();
      if (reader_wake >= 0) write_eventfd(reader_wake);
    }
    if (threads.reader.joinable()) loops.push_back(std::move(threads.reader));
    if (threads.bcreceive.joinable()) threads.retired.push_back(std::move(threads.bcreceive));
    for (std::thread &t : take_joinable_retired()) loops.push_back(std::move(t));
  }
  {
    std::lock_guard<std::mutex> lock(decode_mutex);
  }
  decode_free.notify_all();
  for (std::thread &t : loops) t.join();
}

// What the last sweep (or the last probe of a named host) said in the
// trace.  The same lines again are not said again: a machine that cannot
// broadcast says so once, not once a second, and again only after a sweep
// that said something else.
class RepeatFilter {
 public:
  void say(const std::string &lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines == last_) return;
    last_ = lines;
    trace_own(lines);
  }
  void forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    last_.clear();
  }

 private:
  std::mutex mutex_;
  std::string last_;
};
RepeatFilter &sweep_report = *new RepeatFilter;
RepeatFilter &connect_report = *new RepeatFilter;

void close_socket() {
  std::lock_guard<std::mutex> lock(mutex);
  if (sock >= 0) close(sock);
  if (wake_fd >= 0) close(wake_fd);
  if (reader_wake >= 0) close(reader_wake);
  sock = -1;
  wake_fd = -1;
  reader_wake = -1;
}

}  // namespace

void Init(callback_t callback) {
  stop_receive_thread();
  close_socket();
  {
    std::lock_guard<std::mutex> lock(mutex);
    sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    wake_fd = eventfd(0, EFD_CLOEXEC);
    reader_wake = eventfd(0, EFD_CLOEXEC);
    server = sockaddr_in{};
  }
  error_nr = lib_error::none;
  Dispatch = callback;
  Logged_in = 0;
  attached = 0;
  discovered = 0;
  drops_seen = 0;
  drops_untold = 0;
  times = times_from_environment();
  quiet_for_probe = times.probe_gap.count();
  answers = 0;
  sweep_report.forget();
  connect_report.forget();
  reset_liveness();
  set_broadcast(sock, 1);
  widen_receive_buffer(sock);
  enable_drop_counter(sock);
  ring.reset(ring_size_from_environment(), max_datagram);
  ++ring_epoch;
  reader_stop = false;
  room_wanted = false;
  datagrams_wanted = false;
  std::lock_guard<std::mutex> lock(thread_mutex);
  threads.reader = std::thread(ReadingPackets, sock, wake_fd);
  start_receive_thread();
}

void End() {
  if (Logged_in)
    Detach();
  else
    stop_receive_thread();
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    clear_mods();
    clear_admin();
  }
  close_socket();
}

void Detach() {
  Logged_in = 0;
  attached = 0;
  discovered = 0;
  SendToEngine("WEX_CLIENT_DETACH;");
  stop_receive_thread();
  probing_lost = false;
  wake_at = never;
}

void Discover() {
  std::string said;
  if (!send_probe(engine_address(in_addr{htonl(INADDR_LOOPBACK)}))) {
    said += "Error in sending WEX_CLIENT_DISCOVER to 127.0.0.1\n";
    error_nr = lib_error::discover_send;
  }

  int s;
  {
    std::lock_guard<std::mutex> lock(mutex);
    s = sock;
  }
  alignas(ifreq) char room[interface_list_room];
  ifconf list{};
  list.ifc_len = sizeof room;
  list.ifc_buf = room;
  if (ioctl(s, SIOCGIFCONF, &list) < 0) {
    error_nr = lib_error::interface_list;
    sweep_report.say(said);
    return;
  }

  int probed = 0;
  int count = list.ifc_len / static_cast<int>(sizeof(ifreq));
  for (int i = 0; i < count; ++i) {
    ifreq query = list.ifc_req[i];
    if (query.ifr_addr.sa_family != AF_INET) continue;
    if (ioctl(s, SIOCGIFFLAGS, &query) < 0) {
      error_nr = lib_error::interface_flags;
      continue;
    }
    short flags = query.ifr_flags;
    if (!(flags & IFF_UP) || (flags & IFF_LOOPBACK) || !(flags & IFF_BROADCAST)) continue;
    if (ioctl(s, SIOCGIFBRDADDR, &query) < 0) {
      error_nr = lib_error::broadcast_address;
      continue;
    }
    ++probed;
    in_addr broadcast = reinterpret_cast<sockaddr_in *>(&query.ifr_broadaddr)->sin_addr;
    std::string text = dotted(broadcast);
    said += "Sending DISCOVER to " + text + "\n";
    if (!send_probe(engine_address(broadcast))) {
      said += "ERROR sending DISCOVER to " + text + "\n";
      error_nr = lib_error::discover_send;
    }
  }

  if (probed == 0) {
    said += "Couldn't find valid BC interfaces, sending to default (255.255.255.255)\n";
    if (!send_probe(engine_address(in_addr{htonl(INADDR_BROADCAST)}))) {
      said += "ERROR sending DISCOVER to 255.255.255.255\n";
      error_nr = lib_error::discover_send;
    }
  }
  sweep_report.say(said);
}

int Connect(const char *ip) {
  if (discovered || Logged_in || attached || ip == nullptr || *ip == '\0') return -1;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *found = nullptr;
  int rc = getaddrinfo(ip, nullptr, &hints, &found);
  if (rc != 0) {
    switch (rc) {
      case EAI_NONAME: return -2;
      case EAI_NODATA: return -3;
      case EAI_FAIL: return -4;
      case EAI_AGAIN: return -5;
      default: return -1;
    }
  }
  in_addr address = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);

  std::string text = dotted(address);
  std::string said = "Sending DISCOVER to " + text + "\n";
  bool sent = send_probe(engine_address(address));
  if (!sent) said += "ERROR sending DISCOVER to " + text + "\n";
  connect_report.say(said);
  return sent ? 0 : -6;
}

void SendToEngine(const char *msg) {
  sockaddr_in to;
  {
    std::lock_guard<std::mutex> lock(mutex);
    to = server;
  }
  char where[48];
  snprintf(where, sizeof where, "%s:%d", dotted(to.sin_addr).c_str(), ntohs(to.sin_port));
  trace_datagram("SendingToServer(", where, msg, outbound);

  std::lock_guard<std::mutex> lock(mutex);
  if (send_datagram(sock, msg, strlen(msg), server) < 0) {
    error_nr = lib_error::engine_send;
    note_send_failure(errno);
  }
  note_request();
}

void SendDataToEngine(const void *bytes, int len) {
  std::lock_guard<std::mutex> lock(mutex);
  if (send_datagram(sock, bytes, static_cast<size_t>(len), server) < 0) {
    error_nr = lib_error::engine_send;
    note_send_failure(errno);
  }
  note_request();
}

void GoDiscovered() {
  int s;
  {
    std::lock_guard<std::mutex> lock(mutex);
    server = rcv;
    s = sock;
  }
  discovered = 1;
  set_broadcast(s, 0);
  set_receive_errors(s, 1);
  reset_liveness();

  std::string ip = dotted(rcv.sin_addr);
  ENGINE_HERE here{ip.data(), ntohs(rcv.sin_port)};
  Dispatch.load()(WEX_ENGINE_HERE, &here, sizeof here);
}

void GoAttach() {
  if (!same_endpoint(rcv, server)) {
    trace_own("Attach rejected from " + dotted(rcv.sin_addr) + ":" + std::to_string(ntohs(rcv.sin_port)) + "\n");
    return;
  }
  attached = 1;
  Dispatch.load()(WEX_ATTACH, nullptr, 0);
  GetState();
}

void GoEngineInUse() {
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(thread_mutex);
    // Only the receive thread hands over; a decoder driven by hand has no
    // loop to replace.
    if (threads.bcreceive.get_id() == std::this_thread::get_id()) {
      // Earlier loops finished decoding before this one began, so they are
      // leaving or gone: joining them cannot wait long.
      finished = take_joinable_retired();
      threads.retired.push_back(std::move(threads.bcreceive));
      start_receive_thread();
    }
  }
  for (std::thread &t : finished) t.join();
  Dispatch.load()(WEX_ENGINE_IN_USE, nullptr, 0);
}

bool TakeStateAnswer() { return std::exchange(state_asked, false); }

void EngineForgotSession() {
  forget_session();
  sockaddr_in at;
  {
    std::lock_guard<std::mutex> lock(mutex);
    at = server;
  }
  trace_own("The engine at " + dotted(at.sin_addr) + ":" + std::to_string(ntohs(at.sin_port)) +
            " holds this session no longer\n");
}

uint64_t EngineAnswers() { return answers; }

uint32_t TakeDatagramsLost() {
  if (!discovered) return 0;
  uint32_t meminfo[SK_MEMINFO_VARS] = {};
  socklen_t size = sizeof meminfo;
  std::lock_guard<std::mutex> lock(mutex);
  if (sock < 0 || getsockopt(sock, SOL_SOCKET, SO_MEMINFO, meminfo, &size) != 0 || size <= SK_MEMINFO_DROPS * 4)
    return 0;
  return drops_since_seen(meminfo[SK_MEMINFO_DROPS]);
}

void mysleep(int s) {
  if (s > 0) sleep(static_cast<unsigned>(s));
}
