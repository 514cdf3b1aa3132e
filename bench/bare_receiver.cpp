// SPDX-License-Identifier: GPL-2.0-or-later
// The loopback limit of bench/flood: what one thread of this machine takes
// from a socket when it does nothing else.  It attaches to doru-sim and logs
// in as the flood's account and enters the arena "Arena" and its room, as the program
// does in bench/flood, lets the answers pass, and then reads the flood with recvmmsg, 64 datagrams a call,
// through a socket of the size the engine link asks for, and only counts
// them.  The library and the program are measured against it.
//
//   bare_receiver USER PASSWORD N READY   one line of key=value figures
//
// READY is made once the login's answers are over: every datagram after it
// is the flood's (bench/flood runs doru-sim with a still world and holds
// the flood until then).  The flood is over when N datagrams came or the
// socket has been quiet for half a second (the kernel dropped some).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_link.h"

namespace {

constexpr int kEnginePort = 34522;
constexpr int kBatch = 64;
constexpr int kQuietMs = 500;
constexpr int kLoginQuietMs = 300;
constexpr int kStartMs = 30000;
constexpr size_t kRoom = 16384;

// The kernel's drop counter, as it stood when the datagram was queued.
uint32_t drops_of(msghdr &msg, uint32_t before) {
  for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
    uint32_t drops;
    memcpy(&drops, CMSG_DATA(c), sizeof drops);
    return drops;
  }
  return before;
}

// Reads what waits until the socket has been quiet for `quiet_ms`.
void drain(int s, int quiet_ms) {
  char buf[kRoom];
  pollfd p{s, POLLIN, 0};
  while (poll(&p, 1, quiet_ms) > 0)
    while (recv(s, buf, sizeof buf, MSG_DONTWAIT) >= 0) continue;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) fail("usage: bare_receiver USER PASSWORD N READY");
  const long expected = strtol(argv[3], nullptr, 10);
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) fail("no socket");
  int bytes = 4 << 20, on = 1;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  setsockopt(s, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  sockaddr_in engine{};
  engine.sin_family = AF_INET;
  engine.sin_port = htons(kEnginePort);
  engine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr *>(&engine), sizeof engine) < 0) fail("no engine to connect to");
  const std::string attach = "WEX_CLIENT_ATTACH;";
  const std::string login = std::string("WEX_CLIENT_LOGIN;") + argv[1] + ";" + argv[2] + ";";
  const std::string enter = "WEX_CLIENT_VECTOR;Arena;;", room = "WEX_CLIENT_CHATMODE;Arena;";
  // doru-sim may not have bound its port yet: the attach goes again until
  // it is answered.
  pollfd p{s, POLLIN, 0};
  char answer[kRoom];
  for (int64_t until = now_us() + int64_t(kStartMs) * 1000;;) {
    if (now_us() > until) fail("the engine does not answer");
    // An error here is the refusal of an earlier attach, which goes again.
    send(s, attach.data(), attach.size(), 0);
    if (poll(&p, 1, 100) > 0 && recv(s, answer, sizeof answer, MSG_DONTWAIT) > 0) break;
  }
  if (send(s, login.data(), login.size(), 0) < 0) fail("the engine is not there");
  drain(s, kLoginQuietMs);
  if (send(s, enter.data(), enter.size(), 0) < 0 || send(s, room.data(), room.size(), 0) < 0)
    fail("the engine is not there");
  drain(s, kLoginQuietMs);
  const double cpu_before = thread_cpu_ms(gettid());
  touch(argv[4]);

  static char bufs[kBatch][kRoom];
  iovec data[kBatch];
  mmsghdr msgs[kBatch];
  alignas(cmsghdr) static char control[kBatch][CMSG_SPACE(sizeof(uint32_t))];
  long received = 0;
  uint32_t drops = 0;
  int64_t first = 0, last = 0;
  while (received < expected) {
    if (poll(&p, 1, received ? kQuietMs : kStartMs) <= 0) break;
    for (;;) {
      for (int i = 0; i < kBatch; ++i) {
        data[i] = iovec{bufs[i], kRoom};
        msgs[i] = mmsghdr{};
        msgs[i].msg_hdr.msg_iov = &data[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_control = control[i];
        msgs[i].msg_hdr.msg_controllen = sizeof control[i];
      }
      int n = recvmmsg(s, msgs, kBatch, MSG_DONTWAIT, nullptr);
      if (n <= 0) break;
      last = now_us();
      if (!received) first = last;
      received += n;
      drops = drops_of(msgs[n - 1].msg_hdr, drops);
    }
  }
  printf("limit_received=%ld limit_span_ms=%.3f limit_drops=%u limit_cpu_ms_receive=%.0f limit_rss_kib=%ld\n",
         received, (last - first) / 1000.0, drops, thread_cpu_ms(gettid()) - cpu_before, rss_kib());
  return 0;
}
