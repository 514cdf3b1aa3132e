// SPDX-License-Identifier: GPL-2.0-or-later
#include "link.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wire.h"

// Owns the one UDP socket, the record of who holds the engine, and the datagram log. link_open()
// must succeed before anything is sent; after that, output goes through send_to(), which logs a
// datagram and then sends it. send_ui() adds the check that a UI here holds the engine. The log is
// optional: with none open, log_datagram() does nothing.
Link link_state;

namespace {
FILE *log_file = nullptr;
}

bool link_open(const char *address, int port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address, &at.sin_addr) != 1) {
    fprintf(stderr, "doru-sim: %s is not an IPv4 address\n", address);
    return false;
  }
  link_state.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (link_state.fd < 0) {
    fprintf(stderr, "doru-sim: socket: %s\n", strerror(errno));
    return false;
  }
  int on = 1;
  // SO_REUSEADDR counts only if set before bind(); SO_BROADCAST lets sendto() accept a broadcast
  // address.
  setsockopt(link_state.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(link_state.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  // A flood sends far faster than one read per datagram drains a default
  // buffer; a larger one loses fewer of the client's requests meanwhile.
  int room = 4 << 20;
  setsockopt(link_state.fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  setsockopt(link_state.fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  if (bind(link_state.fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
    fprintf(stderr, "doru-sim: cannot bind %s:%d: %s\n", address, port, strerror(errno));
    close(link_state.fd);
    link_state.fd = -1;
    return false;
  }
  return true;
}

void link_close() {
  if (link_state.fd >= 0) close(link_state.fd);
  link_state.fd = -1;
}

bool log_open(const char *file) {
  log_file = fopen(file, "w");
  if (!log_file) fprintf(stderr, "doru-sim: cannot write %s: %s\n", file, strerror(errno));
  return log_file != nullptr;
}

void log_close() {
  if (log_file) fclose(log_file);
  log_file = nullptr;
}

void log_datagram(char direction, std::string_view bytes) {
  if (!log_file) return;
  // Masking comes first because it finds the fields in the raw bytes; escaping then keeps the
  // record on one line, a newline becoming \x0A.
  std::string line = printable(masked(bytes, direction == '<'));
  fprintf(log_file, "%c%s\n", direction, line.c_str());
  fflush(log_file);
}

bool same_peer(const sockaddr_in &a, const sockaddr_in &b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

void send_to(const sockaddr_in &to, const std::string &d) {
  log_datagram('>', d);
  sendto(link_state.fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

void send_ui(const std::string &d) {
  // Port 0 marks an engine held with no UI here to send to, the state hold_for_nobody() sets.
  if (link_state.held && link_state.ui.sin_port != 0) send_to(link_state.ui, d);
}

void hold_for_nobody() {
  link_state.held = true;
  link_state.ui = sockaddr_in{};
}
