// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's socket, the one user interface that holds the engine, and the
// log of every datagram in both directions.
#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>

struct Link {
  int fd = -1;
  bool held = false;        // a UI holds the engine
  sockaddr_in ui{};         // ... this one (meaningless unless held)
  bool told = false;        // ... and has had the whole state since it attached
  sockaddr_in last_peer{};  // the sender of the last datagram, held or not
  bool have_peer = false;
  bool muted = false;  // received datagrams are logged but not answered
};
extern Link link_state;

// Binds the socket; false (with a message on stderr) when it cannot.
bool link_open(const char *address, int port);
void link_close();
// Opens the log; false when the file cannot be written.
bool log_open(const char *file);
void log_close();
// One line a datagram, its passwords masked: a log is read and kept by
// people who must not learn them.
void log_datagram(char direction, std::string_view bytes);

// Another UI, one that is not on this network, takes the engine: the engine
// is held, and the UIs here get no answer but ENGINE_IN_USE.
void hold_for_nobody();
// Sends to the UI that holds the engine; nothing when none does.
void send_ui(const std::string &datagram);
void send_to(const sockaddr_in &to, const std::string &datagram);
bool same_peer(const sockaddr_in &a, const sockaddr_in &b);
