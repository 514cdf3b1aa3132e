// SPDX-License-Identifier: GPL-2.0-or-later
// engine_identity.h - which engine a secret was given to.
//
// An engine is known by its address and port and, when it runs on this
// machine, by the user who owns its socket: once the engine has gone, any
// other user's program may bind the engine port on the same address, and
// must not pass for it.
#pragma once

#include <string>

struct EngineIdentity {
  std::string host;  // dotted; empty: no engine
  int port = 0;
  // The user id owning the engine's socket when the engine is on this
  // machine; kNotLocal elsewhere, kNoSocket when the kernel lists none
  // there (an engine behind a forwarded port), kUnclear when sockets of
  // several users share the port.
  long owner = kNotLocal;

  static constexpr long kNotLocal = -1;
  static constexpr long kNoSocket = -2;
  static constexpr long kUnclear = -3;
};

// Whether a secret given to `a` may go to `b`: the same address, port and
// owner, and an owner that is not unclear.
bool SameEngine(const EngineIdentity &a, const EngineIdentity &b);

// `host` is an address of this machine: 0.0.0.0, one in 127.0.0.0/8 or one
// of its interfaces'.
bool IsLocalAddress(const std::string &host);

// The owner of the UDP socket bound to `port` on `host` or on every
// address, as the kernel's socket tables list it (/proc/net/udp and
// /proc/net/udp6): a socket bound to the address itself wins over one
// bound to every address, as the kernel delivers to it.
long SocketOwner(const std::string &host, int port);

// The engine at `host`:`port` as it is now.
EngineIdentity IdentifyEngine(const std::string &host, int port);

// The engine as the user is shown it, translated: "10.0.0.8:34522", or
// "127.0.0.1:34522, run by alice" for one on this machine.
std::string EngineDescription(const EngineIdentity &engine);
