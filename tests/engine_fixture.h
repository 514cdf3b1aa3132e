// SPDX-License-Identifier: GPL-2.0-or-later
// Test support for the engine link library: a scripted engine on a real UDP
// socket, a recorder of the library's events, and a fixture that brings the
// library from "no engine" to any connection state through the real
// protocol.  Tests that use it run in a network namespace of their own
// (tests/netns-run), so the engine port is theirs alone.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wexui.h"

// One UDP socket playing the engine.
class TestEngine {
 public:
  explicit TestEngine(const char *address = "127.0.0.1", uint16_t port = 34522);
  // The socket is made by a child process running as `owner` (the test
  // runs as root), so that the kernel's socket table names that user.
  TestEngine(const char *address, uint16_t port, uid_t owner);
  ~TestEngine();
  TestEngine(const TestEngine &) = delete;
  TestEngine &operator=(const TestEngine &) = delete;

  // The next datagram from anyone, or nothing after `timeout_ms`.  The
  // sender becomes `client`.
  std::optional<std::string> receive(int timeout_ms = 3000);
  // Datagrams that arrive within `timeout_ms`, for checking that nothing came.
  std::vector<std::string> drain(int timeout_ms = 100);
  // Sends to `client`.
  void reply(std::string_view datagram);
  void send_to(const sockaddr_in &to, std::string_view datagram);

  sockaddr_in client{};
  uint16_t port() const { return port_; }

 private:
  void bind_to(const char *address, uint16_t port);

  int fd_ = -1;
  uint16_t port_ = 0;
};

// Another engine where the lost one was: whoever answers a sweep or a
// probe is the engine to the library, at the address it answered from.
// This one hears them on the engine's address but answers from a socket of
// its own at `address`:`port` (0: any free port), attaches the client and
// asks it to log in, as an engine that has never seen it would.
class Impostor {
 public:
  // `owner`: the user whose socket answers.  The sweeps and probes to the
  // engine port of 127.0.0.1 are caught by a socket of their own unless the
  // answering one is there.
  Impostor(const char *address, uint16_t port, uid_t owner);
  ~Impostor() { stop(); }
  Impostor(const Impostor &) = delete;
  Impostor &operator=(const Impostor &) = delete;

  // Where the client is told the engine is, as ziruza-text shows it.
  std::string where() const { return address_ + ":" + std::to_string(answering_.port()); }
  // Every datagram either socket got, in order.
  std::vector<std::string> received() const;
  // Stops answering; what was received stays.
  void stop();

 private:
  // `engine`: the socket the client takes for its engine.
  void serve(TestEngine &socket, bool engine);

  std::string address_;
  TestEngine answering_;
  std::unique_ptr<TestEngine> listening_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::vector<std::thread> threads_;
};

// What an event carried, as one line: the id, then the record's fields in
// order separated by '|' (texts as they are, numbers in decimal).  A
// mismatch between the id's data form and `data`/`data_size` reads "BAD".
std::string describe(WEXEVENT id, void *data, int data_size);

// Collects the library's events; the callback to hand to Init().
class Events {
 public:
  static void callback(WEXEVENT id, void *data, int data_size);
  static Events &get();

  // The next event's description, or nothing after `timeout_ms`.
  std::optional<std::string> next(int timeout_ms = 3000);
  // Runs `action` on the receive thread, inside the callback, after an
  // event with this id has been recorded.
  void on(WEXEVENT id, std::function<void()> action);
  void reset();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> queue_;
  std::map<WEXEVENT, std::function<void()>> actions_;
};

// The lines of `text` (a trace) that begin with `prefix`, without the prefix.
std::vector<std::string> lines_after(const std::string &text, const std::string &prefix);

// Captures standard output, to read the library's trace lines.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  // Everything written so far (and keeps capturing).
  std::string text();

 private:
  int saved_ = -1;
  std::string path_;
};

// Starts the library for each test and ends it after.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs a discovery sweep and answers it: the library then knows the engine.
  void discover();
  // ... and the engine accepts it.
  void attach();
  // ... and the user is logged in.
  void login();

  // Sends `datagram` from the engine, then a marker, and returns the
  // descriptions of the events that came before the marker's: exactly the
  // events the datagram caused, in order.
  std::vector<std::string> feed(std::string_view datagram);
  // The datagrams the client sent since the last call, up to a marker
  // request that this call sends itself through the library.
  std::vector<std::string> sent();

  TestEngine engine;
  Events &events = Events::get();

 private:
  void sync_state();
  int marker_ = 0;
};
