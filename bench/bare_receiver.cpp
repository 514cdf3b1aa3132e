// The anchor of bench/flood's rates: a client that only receives.  It
// attaches to doru-sim and logs in as the flood's account, as the program
// does, and then reads the flood with recv() and nothing else, through a
// socket of the size the engine link asks for.  What it reaches is what
// this machine's loopback delivers to one thread; the library's rate in
// the program is measured against it.
//
//   bare_receiver USER PASSWORD N   one line: bare_received=R bare_span_ms=S bare_drops=D
//
// The flood is over when N datagrams came (the few that answer the login
// count among them) or the socket has been quiet for a second (the kernel
// dropped some).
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
constexpr int kQuietMs = 1000;
constexpr int kStartMs = 10000;

// The kernel's drop counter, as it stood when the datagram was queued.
uint32_t drops_of(msghdr &msg) {
  for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
    uint32_t drops;
    memcpy(&drops, CMSG_DATA(c), sizeof drops);
    return drops;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) fail("usage: bare_receiver USER PASSWORD N");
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
  if (send(s, attach.data(), attach.size(), 0) < 0 || send(s, login.data(), login.size(), 0) < 0)
    fail("the engine is not there");

  char buf[16384];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
  long received = 0;
  uint32_t drops = 0;
  int64_t first = 0, last = 0;
  while (received < expected) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, received ? kQuietMs : kStartMs) <= 0) break;
    iovec data{buf, sizeof buf};
    msghdr msg{};
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    while (received < expected && recvmsg(s, &msg, MSG_DONTWAIT) >= 0) {
      last = now_us();
      if (!received) first = last;
      ++received;
      drops = drops_of(msg);
      msg.msg_controllen = sizeof control;
    }
  }
  printf("bare_received=%ld bare_span_ms=%.3f bare_drops=%u\n", received, (last - first) / 1000.0, drops);
  return 0;
}
