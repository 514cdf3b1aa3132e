// SPDX-License-Identifier: GPL-2.0-or-later
// recording_link.h - for fuzz targets that drive the commands: the library
// started and logged in, through the real protocol, to a stand-in engine on
// a loopback socket that records every datagram the library sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wexui_priv.h"

class RecordingLink {
 public:
  // Starts the library and logs it in; exits when that fails, since no
  // input could then be judged.
  void log_in() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int room = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    // The library takes an engine only on the engine port: run-fuzzers gives
    // each target a network namespace of its own, where nothing else has it.
    sockaddr_in self = loopback(34522);
    socklen_t len = sizeof self;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&self), &len) != 0)
      give_up("no loopback socket");
    port_ = ntohs(self.sin_port);

    // This engine never speaks first: the library would probe it after its
    // silence time and, unanswered, give it up in the middle of a run.
    setenv("ZIRUZA_LIVENESS", "2000000000,2000000000", 1);
    Init(on_event);
    // A directed probe gives the library's socket its port; it reaches this
    // socket, and the answer comes from here.
    if (Connect("127.0.0.1") != 0) give_up("the library sent no probe");
    send(library_address(), "WEX_CLIENT_ENGINE_HERE;");
    wait_for([] { return discovered == 1; }, "no discovery");
    if (here_port != port_) give_up("another engine answered the probe");
    send(library_address(), "WEX_CLIENT_ATTACH;");
    wait_for([] { return attached == 1; }, "no attach");
    send(library_address(), "WEX_CLIENT_LOGGED_IN;");
    wait_for([] { return Logged_in == 1; }, "no login");
    take();
  }

  // The datagrams the library has sent since the last call, in order.  A
  // datagram sent on loopback is queued here before sendto() returns.
  std::vector<std::string> take() {
    std::vector<std::string> got;
    std::vector<char> buf(65536);
    ssize_t n;
    while ((n = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT)) >= 0)
      got.emplace_back(buf.data(), static_cast<size_t>(n));
    return got;
  }

 private:
  static inline std::atomic<int> here_port{0};

  static void on_event(WEXEVENT id, void *data, int) {
    if (id == WEX_ENGINE_HERE) here_port = static_cast<ENGINE_HERE *>(data)->engine_port;
  }

  [[noreturn]] static void give_up(const char *why) {
    fprintf(stderr, "recording link: %s\n", why);
    exit(2);
  }

  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  // The library's socket is the one other IPv4 datagram socket of the
  // process, bound by the probe.
  sockaddr_in library_address() const {
    for (int fd = 0; fd < 1024; ++fd) {
      int type = 0;
      socklen_t type_len = sizeof type;
      sockaddr_in a{};
      socklen_t len = sizeof a;
      if (fd == fd_ || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_len) != 0 || type != SOCK_DGRAM ||
          getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || a.sin_family != AF_INET ||
          a.sin_port == 0)
        continue;
      return loopback(ntohs(a.sin_port));
    }
    give_up("the library's socket is not bound");
  }

  void send(const sockaddr_in &to, const std::string &datagram) const {
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
  }

  template <class Done>
  static void wait_for(Done done, const char *why) {
    for (int i = 0; i < 3000 && !done(); ++i) usleep(10000);
    if (!done()) give_up(why);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
};
