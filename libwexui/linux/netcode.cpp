// The transport: the one UDP socket, discovery, the receive thread and the
// send primitives.
//
// Threads.  The receive thread runs ReceivingPackets(); it is stopped by
// moving `receive_generation` on and writing to `wake_fd`, never cancelled.
// A loop keeps running only while the generation it was started with is the
// current one.  GoEngineInUse() starts the next loop from inside the old
// one's decoder; the new loop reads nothing until the old one's callback has
// returned (`decoding`), so two loops never read the socket at once and
// events keep the order of their datagrams, one at a time.
//
// `mutex` is held only around socket calls (and around `sock` and `server`,
// which commands on other threads read), never while decoding or while the
// callback runs.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "errors.h"
#include "trace.h"
#include "wexui_priv.h"

std::atomic<callback_t> Dispatch{nullptr};

namespace {

constexpr uint16_t engine_port = 34522;
constexpr char discover_datagram[] = "WEX_CLIENT_DISCOVER;";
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

bool send_probe(const sockaddr_in &to) {
  int s;
  {
    std::lock_guard<std::mutex> lock(mutex);
    s = sock;
  }
  return sendto(s, discover_datagram, sizeof discover_datagram - 1, 0,
                reinterpret_cast<const sockaddr *>(&to), sizeof to) >= 0;
}

bool same_endpoint(const sockaddr_in &a, const sockaddr_in &b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

void set_broadcast(int s, int on) {
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

// The default buffer holds a few hundred small datagrams, which a burst
// from the engine fills while the receive thread waits for the GDK lock
// behind one redraw; the kernel drops the rest.  It caps the size asked for
// at its own limit (net.core.rmem_max).
void widen_receive_buffer(int s) {
  int bytes = 4 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// Datagrams the kernel dropped on this socket, as its drop counter
// (SO_RXQ_OVFL) stood at the last datagram read, and how many of those the
// front end has not been told about.  Read and written only by the loop that
// decodes; reset with each new socket.
uint32_t drops_seen = 0;
uint32_t drops_untold = 0;

void enable_drop_counter(int s) {
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
}

// The kernel attaches the counter only once it is non-zero, as it stood when
// the datagram was queued; it only grows, modulo 2^32.
void note_drops(msghdr &msg) {
  for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
    uint32_t now;
    memcpy(&now, CMSG_DATA(c), sizeof now);
    drops_untold += now - drops_seen;
    drops_seen = now;
  }
}

// Told just before the engine's next datagram, so that the front end learns
// of the gap where it lies in the stream.
void tell_drops() {
  if (drops_untold == 0) return;
  DATAGRAMS_LOST lost{drops_untold};
  drops_untold = 0;
  Dispatch.load()(WEX_DATAGRAMS_LOST, &lost, sizeof lost);
}

// Before an engine is known every sender may answer, and only ENGINE_HERE
// counts.  Nothing of an engine can be lost before there is one, so drops
// meanwhile are not told.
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
  if (here) GoDiscovered();
}

void take_engine_datagram(char *buf, int n) {
  if (!same_endpoint(rcv, server)) return;
  if (buf[0] != 'W') return;
  tell_drops();
  buf[n] = '\0';
  char from[48];
  snprintf(from, sizeof from, "%s:%d", dotted(rcv.sin_addr).c_str(), ntohs(rcv.sin_port));
  trace_datagram("Receiving(", from, buf, inbound);
  parsePackets(buf);
}

// Reads one waiting datagram into `buf` and its sender into `rcv`; -1 when
// none waits.  `known`: an engine has been discovered.
ssize_t read_datagram(int s, char *buf, bool known) {
  iovec data{buf, max_datagram};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
  msghdr msg{};
  msg.msg_name = &rcv;
  msg.msg_namelen = sizeof rcv;
  msg.msg_iov = &data;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  if (!known) {
    n = recvmsg(s, &msg, MSG_DONTWAIT);
  } else {
    std::lock_guard<std::mutex> lock(mutex);
    n = recvmsg(s, &msg, MSG_DONTWAIT);
  }
  if (n >= 0) note_drops(msg);
  return n;
}

// One poll, then every datagram that waits, so that a burst costs one
// wake-up instead of one per datagram.  A callback may stop this loop
// (Detach, End) or hand over to a new one (takeover): the generation is
// looked at before each datagram, and what is left waits for the next loop.
void ReceivingPackets(unsigned generation, int s, int wake) {
  char buf[max_datagram + 1];
  while (receive_generation == generation) {
    pollfd fds[2] = {{s, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno != EINTR) error_nr = lib_error::select;
      continue;
    }
    if (receive_generation != generation) break;
    if (!(fds[0].revents & (POLLIN | POLLERR))) continue;
    if (!begin_decoding(generation)) break;
    while (receive_generation == generation) {
      bool known = discovered;
      ssize_t n = read_datagram(s, buf, known);
      if (n < 0) break;
      if (n == 0) continue;
      if (!known)
        take_discovery_answer(buf, static_cast<int>(n));
      else
        take_engine_datagram(buf, static_cast<int>(n));
    }
    end_decoding();
    trace_flush();
  }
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

// Ends every receive loop.  A loop that is the caller leaves when its
// callback returns; every other one is joined.
void stop_receive_thread() {
  std::vector<std::thread> loops;
  {
    std::lock_guard<std::mutex> lock(thread_mutex);
    ++receive_generation;
    {
      // close_socket, perhaps from a callback on another thread, moves
      // wake_fd under this lock.
      std::lock_guard<std::mutex> sock_lock(mutex);
      if (wake_fd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = write(wake_fd, &one, sizeof one);
        (void)ignored;
      }
    }
    if (threads.bcreceive.joinable()) threads.retired.push_back(std::move(threads.bcreceive));
    loops = take_joinable_retired();
  }
  {
    std::lock_guard<std::mutex> lock(decode_mutex);
  }
  decode_free.notify_all();
  for (std::thread &t : loops) t.join();
}

void close_socket() {
  std::lock_guard<std::mutex> lock(mutex);
  if (sock >= 0) close(sock);
  if (wake_fd >= 0) close(wake_fd);
  sock = -1;
  wake_fd = -1;
}

}  // namespace

void Init(callback_t callback) {
  stop_receive_thread();
  close_socket();
  {
    std::lock_guard<std::mutex> lock(mutex);
    sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    wake_fd = eventfd(0, EFD_CLOEXEC);
    server = sockaddr_in{};
  }
  error_nr = lib_error::none;
  Dispatch = callback;
  Logged_in = 0;
  attached = 0;
  discovered = 0;
  drops_seen = 0;
  drops_untold = 0;
  set_broadcast(sock, 1);
  widen_receive_buffer(sock);
  enable_drop_counter(sock);
  std::lock_guard<std::mutex> lock(thread_mutex);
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
}

void Discover() {
  if (!send_probe(engine_address(in_addr{htonl(INADDR_LOOPBACK)}))) {
    printf("Error in sending WEX_CLIENT_DISCOVER to 127.0.0.1\n");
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
    fflush(stdout);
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
    printf("Sending DISCOVER to %s\n", text.c_str());
    if (!send_probe(engine_address(broadcast))) {
      printf("ERROR sending DISCOVER to %s\n", text.c_str());
      error_nr = lib_error::discover_send;
    }
  }

  if (probed == 0) {
    printf("Couldn't find valid BC interfaces, sending to default (255.255.255.255)\n");
    if (!send_probe(engine_address(in_addr{htonl(INADDR_BROADCAST)}))) {
      printf("ERROR sending DISCOVER to %s\n", "255.255.255.255");
      error_nr = lib_error::discover_send;
    }
  }
  fflush(stdout);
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
  printf("Sending DISCOVER to %s\n", text.c_str());
  bool sent = send_probe(engine_address(address));
  if (!sent) printf("ERROR sending DISCOVER to %s\n", text.c_str());
  fflush(stdout);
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
  if (sendto(sock, msg, strlen(msg), 0, reinterpret_cast<const sockaddr *>(&server), sizeof server) < 0)
    error_nr = lib_error::engine_send;
}

void SendDataToEngine(const void *bytes, int len) {
  std::lock_guard<std::mutex> lock(mutex);
  if (sendto(sock, bytes, len, 0, reinterpret_cast<const sockaddr *>(&server), sizeof server) < 0)
    error_nr = lib_error::engine_send;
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

  std::string ip = dotted(rcv.sin_addr);
  ENGINE_HERE here{ip.data(), ntohs(rcv.sin_port)};
  Dispatch.load()(WEX_ENGINE_HERE, &here, sizeof here);
}

void GoAttach() {
  if (!same_endpoint(rcv, server)) {
    printf("Attach rejected from %s:%d\n", dotted(rcv.sin_addr).c_str(), ntohs(rcv.sin_port));
    fflush(stdout);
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

void mysleep(int s) {
  if (s > 0) sleep(static_cast<unsigned>(s));
}
