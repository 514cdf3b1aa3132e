// SPDX-License-Identifier: GPL-2.0-or-later
// The transport against a test engine on real sockets: discovery sweeps over
// real interfaces of the test's own network namespace, the sender filter,
// Connect's results, attach, takeover and detach, and the receive thread
// under load from several threads, its batched reads, the reader's ring
// before it and the kernel's drop count behind a full ring.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "errors.h"
#include "wexui_priv.h"

namespace {

void shell(const char *commands) { ASSERT_EQ(system(commands), 0) << commands; }

// Catches discovery probes on every address of the namespace and tells to
// which address each was sent.
class ProbeCatcher {
 public:
  ProbeCatcher() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(34522);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
  }
  ~ProbeCatcher() { close(fd_); }

  // "destination payload" of each datagram, in order of arrival.
  std::vector<std::string> probes(int timeout_ms = 300) {
    std::vector<std::string> got;
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, timeout_ms) > 0) {
      char data[256];
      char control[256];
      iovec io{data, sizeof data};
      msghdr m{};
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      ssize_t n = recvmsg(fd_, &m, 0);
      if (n < 0) break;
      std::string to = "?";
      for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info;
          memcpy(&info, CMSG_DATA(c), sizeof info);
          char text[INET_ADDRSTRLEN];
          inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
          to = text;
        }
      }
      got.push_back(to + " " + std::string(data, static_cast<size_t>(n)));
    }
    return got;
  }

 private:
  int fd_ = -1;
};

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override { Init(Events::callback); }
  void TearDown() override {
    End();
    Events::get().reset();
  }
};

constexpr char probe[] = "WEX_CLIENT_DISCOVER;";

TEST_F(Discovery, WithOnlyLoopbackFallsBackToTheAllOnesBroadcast) {
  shell("ip route add default dev lo");
  ProbeCatcher catcher;
  StdoutCapture out;
  Discover();
  EXPECT_EQ(catcher.probes(), (std::vector<std::string>{std::string("127.0.0.1 ") + probe,
                                                        std::string("255.255.255.255 ") + probe}));
  EXPECT_NE(out.text().find("Couldn't find valid BC interfaces, sending to default (255.255.255.255)\n"),
            std::string::npos);
  char text[75];
  EXPECT_EQ(LibError(text), 0);
}

TEST_F(Discovery, UnreachableFallbackIsReportedAndTheSweepEnds) {
  ProbeCatcher catcher;
  StdoutCapture out;
  Discover();
  EXPECT_EQ(catcher.probes(), std::vector<std::string>{std::string("127.0.0.1 ") + probe});
  EXPECT_NE(out.text().find("ERROR sending DISCOVER to 255.255.255.255\n"), std::string::npos);
  char text[75];
  EXPECT_EQ(LibError(text), 6);
  EXPECT_STREQ(text, "Error in sendto() - SendingBC Discover");
}

// A sweep's lines are said only when they differ from the last sweep's: a
// machine that cannot broadcast says so once, not every second, and again
// once after a sweep that could.
TEST_F(Discovery, ASweepSaysOnlyWhatTheSweepBeforeItDidNotSay) {
  const std::string falls_back = "Couldn't find valid BC interfaces, sending to default (255.255.255.255)\n";
  const std::string fails = falls_back + "ERROR sending DISCOVER to 255.255.255.255\n";
  const struct {
    const char *what;
    const char *before;  // a change of the routes first
    std::string said;
  } kSweeps[] = {
      {"the first sweep, with no route", nullptr, fails},
      {"the same again", nullptr, ""},
      {"and again", nullptr, ""},
      {"with a route to broadcast on", "ip route add default dev lo", falls_back},
      {"without it again", "ip route del default dev lo", fails},
  };
  for (const auto &sweep : kSweeps) {
    SCOPED_TRACE(sweep.what);
    if (sweep.before) shell(sweep.before);
    StdoutCapture out;
    Discover();
    EXPECT_EQ(out.text(), sweep.said);
  }
}

// Two broadcast interfaces get a probe each, in the order the system lists
// them; a point-to-point link, an interface that is down and one without an
// IPv4 address get none, and no fallback goes out.
TEST_F(Discovery, ProbesEveryBroadcastInterfaceInOrder) {
  shell("ip link add v0 type veth peer name v0p && ip addr add 10.8.0.1/24 brd + dev v0 && "
        "ip link set v0 up && ip link set v0p up && "
        "ip link add v1 type veth peer name v1p && ip addr add 10.8.1.1/24 brd + dev v1 && "
        "ip link set v1 up && ip link set v1p up && "
        "ip tuntap add dev tun7 mode tun && ip addr add 10.9.0.1 peer 10.9.0.2 dev tun7 && ip link set tun7 up && "
        "ip link add br7 type bridge && ip addr add 10.10.0.1/24 brd + dev br7");
  ProbeCatcher catcher;
  StdoutCapture out;
  Discover();
  EXPECT_EQ(catcher.probes(), (std::vector<std::string>{std::string("127.0.0.1 ") + probe,
                                                        std::string("10.8.0.255 ") + probe,
                                                        std::string("10.8.1.255 ") + probe}));
  std::string lines = out.text();
  EXPECT_NE(lines.find("Sending DISCOVER to 10.8.0.255\nSending DISCOVER to 10.8.1.255\n"), std::string::npos);
  EXPECT_EQ(lines.find("Couldn't find"), std::string::npos);
}

// Once an engine is found the socket may broadcast no more: a later sweep
// still reaches loopback, and its broadcast probes fail and say so.
TEST_F(Discovery, AfterDiscoveryBroadcastProbesFail) {
  shell("ip link add v0 type veth peer name v0p && ip addr add 10.8.0.1/24 brd + dev v0 && "
        "ip link set v0 up && ip link set v0p up");
  TestEngine engine;
  Discover();
  ASSERT_EQ(engine.receive(), probe);
  engine.reply("WEX_CLIENT_ENGINE_HERE;");
  ASSERT_EQ(Events::get().next(), "20 127.0.0.1|34522");

  StdoutCapture out;
  error_nr = lib_error::none;
  Discover();
  EXPECT_EQ(engine.receive(), probe);
  EXPECT_NE(out.text().find("ERROR sending DISCOVER to 10.8.0.255\n"), std::string::npos);
  EXPECT_EQ(error_nr, lib_error::discover_send);
}

class Transport : public LibraryTest {};

// Any host may answer, but only from the engine port: another port is open
// to any user's program.
TEST_F(Transport, BeforeDiscoveryOnlyEngineHereFromTheEnginePortCountsFromAnySender) {
  TestEngine other("127.0.0.2", 34522);
  TestEngine other_port("127.0.0.1", 40001);
  Discover();
  ASSERT_EQ(engine.receive(), probe);
  sockaddr_in client = engine.client;

  StdoutCapture out;
  other_port.send_to(client, "WEX_CLIENT_ENGINE_HERE;");
  other.send_to(client, "WEX_CLIENT_STATUS;early;");
  other.send_to(client, "wex_client_engine_here;");
  EXPECT_EQ(events.next(), "20 127.0.0.2|34522");
  EXPECT_NE(out.text().find("ENGINE HERE EXPECTED: WEX_CLIENT_STATUS;early;\n"), std::string::npos);
  EXPECT_NE(out.text().find("Ignored an engine at 127.0.0.1:40001, not the engine port\n"), std::string::npos);

  // Everything now goes to the sender of the answer, and only it is heard.
  Attach();
  EXPECT_EQ(other.receive(), "WEX_CLIENT_ATTACH;");
  EXPECT_EQ(engine.drain(), std::vector<std::string>{});
}

TEST_F(Transport, AfterDiscoveryOnlyTheEngineEndpointIsHeard) {
  ASSERT_NO_FATAL_FAILURE(discover());
  TestEngine same_host_other_port("127.0.0.1", 0);
  TestEngine other_host_engine_port("127.0.0.2", 34522);
  same_host_other_port.send_to(engine.client, "WEX_CLIENT_STATUS;spoofed port;");
  other_host_engine_port.send_to(engine.client, "WEX_CLIENT_STATUS;spoofed host;");
  other_host_engine_port.send_to(engine.client, "WEX_CLIENT_ENGINE_HERE;");
  EXPECT_EQ(feed("WEX_CLIENT_STATUS;genuine;"), std::vector<std::string>{"37 genuine"});
}

struct Bad {
  const char *what;
  std::string datagram;
  std::vector<std::string> events;
};

TEST_F(Transport, UntrustedDatagramsAreDroppedOrCut) {
  ASSERT_NO_FATAL_FAILURE(login());
  const std::string huge = "WEX_CLIENT_STATUS;" + std::string(20000 - 18, 'x');
  const Bad cases[] = {
      {"empty", "", {}},
      {"only separators", std::string(300, ';'), {}},
      {"lower-case prefix", "wex_client_status;quiet;", {}},
      {"prefix letter only", "W", {}},
      {"binary", std::string("W\xff\x00\x01;\x02\x7f", 7), {}},
      {"opcode without its field", "WEX_CLIENT_STATUS;", {}},
      {"second engine answer", "WEX_CLIENT_ENGINE_HERE;", {}},
      {"more than a datagram holds", huge, {"37 " + huge.substr(18, 16383 - 18)}},
      {"NUL inside", std::string("WEX_CLIENT_STATUS;ab\0cd;", 24), {"37 ab"}},
  };
  for (const Bad &c : cases) EXPECT_EQ(feed(c.datagram), c.events) << c.what;
}

// The loopback address as the system's resolver gives it for `host`, or
// why it does not.
std::string loopback_or_why(const char *host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *found = nullptr;
  if (int rc = getaddrinfo(host, nullptr, &hints, &found))
    return std::string(host) + " does not resolve here (" + gai_strerror(rc) + "): no /etc/hosts entry for it?";
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  if (strcmp(text, "127.0.0.1") != 0) return std::string(host) + " resolves to " + text + " here, not 127.0.0.1";
  return "";
}

TEST_F(Transport, ConnectResults) {
  struct {
    const char *host;
    int result;
    bool probes;
  } const cases[] = {
      {nullptr, -1, false},
      {"", -1, false},
      {"no such host!", -2, false},
      {"::1", -1, false},
      {"127.0.0.1", 0, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Connect(c.host), c.result) << (c.host ? c.host : "null");
    std::vector<std::string> expected;
    if (c.probes) expected.push_back(probe);
    EXPECT_EQ(engine.drain(), expected) << (c.host ? c.host : "null");
  }
  // A name goes through the system's resolver, whose answer for localhost
  // is the machine's to give.
  const std::string why = loopback_or_why("localhost");
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(Connect("localhost"), 0);
  EXPECT_EQ(engine.drain(), std::vector<std::string>{probe});
}

TEST_F(Transport, ConnectOnceAnEngineIsKnownSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(discover());
  EXPECT_EQ(Connect("127.0.0.1"), -1);
  ASSERT_NO_FATAL_FAILURE(Attach());
  EXPECT_EQ(engine.receive(), "WEX_CLIENT_ATTACH;");
  EXPECT_EQ(engine.drain(), std::vector<std::string>{});
}

TEST_F(Transport, ConnectAnswerIsTakenLikeADiscoveryAnswer) {
  TestEngine remote("127.0.0.3", 34522);
  ASSERT_EQ(Connect("127.0.0.3"), 0);
  ASSERT_EQ(remote.receive(), probe);
  remote.reply("WEX_CLIENT_ENGINE_HERE;");
  EXPECT_EQ(events.next(), "20 127.0.0.3|34522");
}

// The engine serves another front end: the library hands the socket to a
// new receive loop, the callback asks for the engine, and the conversation
// goes on through the new loop, as often as it happens.
TEST_F(Transport, TakeoverFromAnotherFrontEnd) {
  ASSERT_NO_FATAL_FAILURE(discover());
  events.on(WEX_ENGINE_IN_USE, [] { Takeover(); });
  for (int round = 0; round < 3; ++round) {
    Attach();
    ASSERT_EQ(engine.receive(), "WEX_CLIENT_ATTACH;");
    engine.reply("WEX_CLIENT_ENGINE_IN_USE;");
    ASSERT_EQ(events.next(), "21");
    ASSERT_EQ(engine.receive(), "WEX_CLIENT_TAKEOVER;");
    ASSERT_EQ(feed("WEX_CLIENT_ENGINE_IN_USE;"), std::vector<std::string>{"21"}) << "still not attached";
    ASSERT_EQ(engine.receive(), "WEX_CLIENT_TAKEOVER;");
    EXPECT_EQ(feed("WEX_CLIENT_DETACH;"), std::vector<std::string>{"18"});
  }
  engine.reply("WEX_CLIENT_ATTACH;");
  EXPECT_EQ(events.next(), "8");
  EXPECT_EQ(engine.receive(), "WEX_CLIENT_GETSTATE;");
  EXPECT_EQ(feed("WEX_CLIENT_ENGINE_IN_USE;"), std::vector<std::string>{}) << "attached: ignored";
  EXPECT_EQ(feed("WEX_CLIENT_LOGGED_IN;"), std::vector<std::string>{"28"});
}

// The loop that takes over reads nothing while the old one's callback
// runs: the engine's next message waits until the callback has returned,
// so the front end sees its events one at a time and in order.
TEST_F(Transport, TakeoverDecodesNothingUntilTheOldCallbackReturns) {
  ASSERT_NO_FATAL_FAILURE(discover());
  // Holds the callback until let_go(), or until the test ends however it
  // ends, so that End() never waits for a held callback.
  struct hold {
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    bool let = false;
    void let_go() {
      if (!let) release.set_value();
      let = true;
    }
    ~hold() { let_go(); }
  } callback;
  events.on(WEX_ENGINE_IN_USE, [&callback] {
    Takeover();
    callback.entered.set_value();
    callback.released.wait();
  });

  Attach();
  ASSERT_EQ(engine.receive(), "WEX_CLIENT_ATTACH;");
  engine.reply("WEX_CLIENT_ENGINE_IN_USE;");
  ASSERT_EQ(events.next(), "21");
  callback.entered.get_future().wait();
  ASSERT_EQ(engine.receive(), "WEX_CLIENT_TAKEOVER;");
  engine.reply("WEX_CLIENT_STATUS;after the takeover;");
  EXPECT_EQ(events.next(500), std::nullopt) << "decoded while the old callback still ran";
  callback.let_go();
  EXPECT_EQ(events.next(), "37 after the takeover");
}

TEST_F(Transport, EngineDetachKeepsTheEngineAddressed) {
  ASSERT_NO_FATAL_FAILURE(login());
  EXPECT_EQ(feed("WEX_CLIENT_DETACH;"), std::vector<std::string>{"18"});
  EXPECT_EQ(discovered, 1);
  Chat("lost");
  Attach();
  EXPECT_EQ(engine.receive(), "WEX_CLIENT_ATTACH;");
  engine.reply("WEX_CLIENT_ATTACH;");
  EXPECT_EQ(events.next(), "8");
  EXPECT_EQ(engine.receive(), "WEX_CLIENT_GETSTATE;");
}

TEST_F(Transport, DetachTellsTheEngineAndStopsListening) {
  ASSERT_NO_FATAL_FAILURE(login());
  Detach();
  EXPECT_EQ(engine.receive(), "WEX_CLIENT_DETACH;");
  EXPECT_EQ(discovered + attached + Logged_in, 0);
  engine.reply("WEX_CLIENT_STATUS;nobody listens;");
  EXPECT_EQ(events.next(300), std::nullopt);
  Chat("after detach");
  EXPECT_EQ(engine.drain(), std::vector<std::string>{});
}

TEST_F(Transport, EndDetachesOnlyWhenLoggedIn) {
  ASSERT_NO_FATAL_FAILURE(attach());
  End();
  EXPECT_EQ(engine.drain(), std::vector<std::string>{});

  Init(Events::callback);
  ASSERT_NO_FATAL_FAILURE(login());
  End();
  EXPECT_EQ(engine.receive(), "WEX_CLIENT_DETACH;");
}

// A front end ends the program from inside its callback when the engine
// drops it; the receive thread must not wait for itself.
TEST_F(Transport, EndFromInsideTheCallback) {
  ASSERT_NO_FATAL_FAILURE(login());
  std::atomic<bool> ended{false};
  events.on(WEX_STATUS, [&] {
    End();
    ended = true;
  });
  engine.reply("WEX_CLIENT_STATUS;bye;");
  EXPECT_EQ(events.next(), "37 bye");
  EXPECT_EQ(engine.receive(), "WEX_CLIENT_DETACH;");
  for (int i = 0; i < 200 && !ended; ++i) usleep(10000);
  EXPECT_TRUE(ended);
}

// Commands from two threads while the receive thread decodes a stream and
// the callback answers each message: every datagram arrives whole, nothing
// is lost, and the sanitizer builds see no race.
TEST_F(Transport, CommandsFromSeveralThreadsWhileDecoding) {
  ASSERT_NO_FATAL_FAILURE(login());
  constexpr int per_thread = 300;
  constexpr int stream = 600;
  events.on(WEX_CHAT, [] { GetVectors("Arena/A;B"); });
  ASSERT_EQ(feed("WEX_CLIENT_CHATMODE;Room;"), std::vector<std::string>{"12 Room"});

  std::atomic<bool> go{false};
  auto talker = [&](const char *word) {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < per_thread; ++i) Chat(word);
  };
  std::thread a(talker, "from a"), b(talker, "from b");
  go = true;

  int chats = 0, vectors = 0, decoded = 0;
  auto count = [&](const std::string &d) {
    if (d == "WEX_CLIENT_CHAT;from a;" || d == "WEX_CLIENT_CHAT;from b;")
      ++chats;
    else if (d == "WEX_CLIENT_GET_VECTORS;Arena/A\x02" "B;")
      ++vectors;
    else
      ADD_FAILURE() << "unexpected datagram " << d;
  };
  // Keep a bounded number in flight so loopback never drops a datagram.
  for (int sent = 0; sent < stream; sent += 20) {
    for (int i = 0; i < 20; ++i) engine.reply("WEX_CLIENT_CHAT;room;someone;line " + std::to_string(sent + i) + ";");
    for (int i = 0; i < 20; ++i) {
      auto e = events.next();
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(*e, "11 Room|someone|line " + std::to_string(sent + i));
      ++decoded;
    }
    while (auto d = engine.receive(0)) count(*d);
  }
  a.join();
  b.join();
  while (chats + vectors < 2 * per_thread + stream) {
    auto d = engine.receive();
    if (!d) break;
    count(*d);
  }
  EXPECT_EQ(decoded, stream);
  EXPECT_EQ(chats, 2 * per_thread);
  EXPECT_EQ(vectors, stream);
}

// How many copies of `datagram` a loopback socket holds unread when it asks
// for a receive buffer of `room` bytes (0: the system's default), counted up
// to `most`: the kernel drops what does not fit.
int datagrams_held(int room, const std::string &datagram, int most) {
  int in = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (room) setsockopt(in, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  int held = 0;
  if (bind(in, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 &&
      getsockname(in, reinterpret_cast<sockaddr *>(&at), &len) == 0) {
    for (int i = 0; i < most; ++i)
      sendto(out, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&at), sizeof at);
    char buf[256];
    while (recv(in, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++held;
  }
  close(in);
  close(out);
  return held;
}

// While the front end is busy in one event (a redraw, a dialog), the engine
// goes on sending; the socket holds what comes meanwhile.  The burst is
// sized from what the kernel grants the library's request for 4 MiB: it
// caps that at net.core.rmem_max and then doubles it, so even where the cap
// is the default size the widened buffer holds more than a default one.
TEST_F(Transport, ABurstWhileTheFrontEndIsBusyIsKept) {
  const std::string longest = "WEX_CLIENT_CHAT;Room;bot;line 99999;";
  const int held = datagrams_held(4 << 20, longest, 20000);
  const int by_default = datagrams_held(0, longest, 20000);
  // A quarter kept free for what the kernel counts differently on the
  // library's socket.
  const int burst = held - held / 4;
  ASSERT_GT(burst, by_default) << "a widened buffer holds " << held << " datagrams, a default one " << by_default
                               << ": no burst tells them apart";

  ASSERT_NO_FATAL_FAILURE(login());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_EQ(feed("WEX_CLIENT_CHATMODE;Room;"), std::vector<std::string>{"12 Room"});
  events.on(WEX_CHATMODE, [released] { released.wait(); });

  engine.reply("WEX_CLIENT_CHATMODE;Room;");
  ASSERT_EQ(events.next(), "12 Room");
  for (int i = 0; i < burst; ++i) engine.reply("WEX_CLIENT_CHAT;Room;bot;line " + std::to_string(i) + ";");
  release.set_value();
  int kept = 0;
  while (auto e = events.next()) {
    EXPECT_EQ(*e, "11 Room|bot|line " + std::to_string(kept));
    ++kept;
  }
  EXPECT_EQ(kept, burst);
}

// Holds the receive thread inside its first callback until opened, or until
// the test ends however it ends, so that End() never waits for it.
struct gate {
  std::promise<void> open_promise;
  std::shared_future<void> opened = open_promise.get_future().share();
  std::atomic<bool> first{true};
  bool is_open = false;
  void open() {
    if (!is_open) open_promise.set_value();
    is_open = true;
  }
  // True for the first caller, after the gate has opened.
  bool hold() {
    if (!first.exchange(false)) return false;
    opened.wait();
    return true;
  }
  ~gate() { open(); }
};

// Datagrams that wait in the socket while a callback runs are read in one
// go once it returns; a callback that stops the loop or hands it over still
// ends it there, and what waits behind is read by the next loop or by none.
TEST_F(Transport, ACallbackThatStopsTheLoopEndsItsBatch) {
  struct {
    const char *name;
    void (*from_callback)();
    std::vector<std::string> expected;
  } cases[] = {
      {"Detach", Detach, {"37 first"}},
      {"End", End, {"37 first"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Init(Events::callback);
    events.reset();
    ASSERT_NO_FATAL_FAILURE(login());
    gate held;
    auto stop = c.from_callback;
    events.on(WEX_STATUS, [&held, stop] {
      if (held.hold()) stop();
    });
    engine.reply("WEX_CLIENT_STATUS;first;");
    ASSERT_EQ(events.next(), "37 first");
    engine.reply("WEX_CLIENT_STATUS;second;");
    engine.reply("WEX_CLIENT_STATUS;third;");
    // Loopback queues a datagram within sendto: both wait in the socket.
    held.open();
    std::vector<std::string> got{"37 first"};
    while (auto e = events.next(500)) got.push_back(*e);
    EXPECT_EQ(got, c.expected);
    engine.drain(50);
    End();
  }
}

// After a takeover the old loop leaves as its callback returns, and the new
// one reads what waited behind ENGINE_IN_USE, once and in order.
TEST_F(Transport, TakeoverInsideABatchHandsTheRestToTheNewLoop) {
  ASSERT_NO_FATAL_FAILURE(discover());
  gate held;
  std::mutex seen_mutex;
  std::thread::id old_loop;
  std::vector<std::thread::id> after;
  events.on(WEX_ENGINE_IN_USE, [&] {
    std::lock_guard<std::mutex> lock(seen_mutex);
    old_loop = std::this_thread::get_id();
  });
  events.on(WEX_STATUS, [&] {
    if (held.hold()) return;
    std::lock_guard<std::mutex> lock(seen_mutex);
    after.push_back(std::this_thread::get_id());
  });
  engine.reply("WEX_CLIENT_STATUS;before;");
  ASSERT_EQ(events.next(), "37 before");
  engine.reply("WEX_CLIENT_ENGINE_IN_USE;");
  constexpr int behind = 50;
  for (int i = 0; i < behind; ++i) engine.reply("WEX_CLIENT_STATUS;after " + std::to_string(i) + ";");
  held.open();
  ASSERT_EQ(events.next(), "21");
  for (int i = 0; i < behind; ++i) ASSERT_EQ(events.next(), "37 after " + std::to_string(i));
  EXPECT_EQ(events.next(300), std::nullopt);
  std::lock_guard<std::mutex> lock(seen_mutex);
  ASSERT_EQ(after.size(), static_cast<size_t>(behind));
  for (std::thread::id t : after) EXPECT_NE(t, old_loop) << "the old loop went on reading after the takeover";
}

// Starts the library again with a ring of `datagrams` between the reader
// and the decoder (nullptr: the one it has by default), with the liveness
// times LibraryTest gives it.
void restart_with_ring(Events &events, const char *datagrams) {
  End();
  events.reset();
  setenv("ZIRUZA_LIVENESS", "3600000,3600000", 1);
  if (datagrams) setenv("ZIRUZA_RING", datagrams, 1);
  Init(Events::callback);
  unsetenv("ZIRUZA_RING");
  unsetenv("ZIRUZA_LIVENESS");
}

// What waited in the socket while the front end was busy is read in
// batches: each case is sent while the receive thread is held in the
// callback of "37 hold", then let go.  Strangers' datagrams inside a batch
// are dropped and the engine's around them kept in order; a batch may end
// in a datagram cut to what a datagram holds; a run longer than a batch
// goes on in the next.  Through a ring of three datagrams, what does not
// fit waits in the socket, and the ring's bytes go round many times.
TEST_F(Transport, WhatWaitedIsDecodedInBatches) {
  struct Sent {
    bool stranger;
    std::string datagram;
  };
  const std::string huge = "WEX_CLIENT_STATUS;" + std::string(20000 - 18, 'y');
  std::vector<Sent> long_run;
  std::vector<std::string> long_run_kept;
  for (int i = 0; i < 150; ++i) {
    const bool stranger = i % 7 == 3;
    long_run.push_back({stranger, "WEX_CLIENT_STATUS;" + std::to_string(i) + ";"});
    if (!stranger) long_run_kept.push_back("37 " + std::to_string(i));
  }
  const struct {
    const char *what;
    std::vector<Sent> sent;
    std::vector<std::string> expected;
  } cases[] = {
      {"strangers between the engine's datagrams",
       {{false, "WEX_CLIENT_STATUS;a;"},
        {true, "WEX_CLIENT_STATUS;x;"},
        {false, "WEX_CLIENT_STATUS;b;"},
        {true, "WEX_CLIENT_ENGINE_HERE;"},
        {true, "WEX_CLIENT_STATUS;y;"},
        {false, "WEX_CLIENT_STATUS;c;"}},
       {"37 a", "37 b", "37 c"}},
      {"ending in a datagram too long to hold",
       {{false, "WEX_CLIENT_STATUS;a;"}, {false, ""}, {false, huge}},
       {"37 a", "37 " + huge.substr(18, 16383 - 18)}},
      {"more than a batch, strangers among them", long_run, long_run_kept},
  };
  TestEngine stranger("127.0.0.1", 0);
  for (const char *ring : {static_cast<const char *>(nullptr), "3"}) {
    SCOPED_TRACE(ring ? "a ring of 3" : "the ring by default");
    restart_with_ring(events, ring);
    ASSERT_NO_FATAL_FAILURE(login());
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      // Shared with the callback, which may still be running for the last
      // datagram of a case while the next case begins.
      auto held = std::make_shared<gate>();
      events.on(WEX_STATUS, [held] { held->hold(); });
      engine.reply("WEX_CLIENT_STATUS;hold;");
      ASSERT_EQ(events.next(), "37 hold");
      for (const Sent &d : c.sent) {
        if (d.stranger)
          stranger.send_to(engine.client, d.datagram);
        else
          engine.reply(d.datagram);
      }
      held->open();
      std::vector<std::string> got;
      while (got.size() < c.expected.size()) {
        auto e = events.next();
        if (!e) break;
        got.push_back(*e);
      }
      EXPECT_EQ(got, c.expected);
      EXPECT_EQ(feed("WEX_CLIENT_STATUS;after;"), std::vector<std::string>{"37 after"}) << "something more came";
      events.on(WEX_STATUS, [] {});
    }
    End();
    engine.drain(50);
  }
}

// The library's socket, found by the port it sends from.
int socket_on_port(uint16_t port) {
  for (int fd = 0; fd < 1024; ++fd) {
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_DGRAM) continue;
    sockaddr_in at{};
    len = sizeof at;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len) == 0 && at.sin_family == AF_INET &&
        at.sin_port == port)
      return fd;
  }
  return -1;
}

// Waits until the receive loop has read everything the library's socket
// holds, so that the next datagram finds room.
void wait_until_read(int library) {
  int waiting = 1;
  for (int i = 0; i < 10000 && waiting > 0; ++i) {
    ASSERT_EQ(ioctl(library, FIONREAD, &waiting), 0);
    if (waiting > 0) usleep(1000);
  }
  ASSERT_EQ(waiting, 0) << "the loop never read what waited";
}

// The kernel's drop counter of the UDP socket bound to `port` (network
// order), read from the `drops` column, the last, of /proc/net/udp; -1 when
// no such socket is listed.
long drops_on_port(uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    size_t colon = local.find(':');
    if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != ntohs(port)) continue;
    std::string field, last;
    while (fields >> field) last = field;
    return std::stol(last);
  }
  return -1;
}

// The library's socket shrunk to a few dozen small datagrams (the kernel
// doubles the size asked for and keeps a floor), and its receive thread
// held inside the callback of a chat-room event until `held` opens, so that
// what the engine sends next waits in the socket or is dropped.  Logged in
// and in the room "Room" already.
void hold_with_small_buffer(TestEngine &engine, Events &events, gate &held, int *library) {
  *library = socket_on_port(engine.client.sin_port);
  ASSERT_GE(*library, 0) << "the library's socket is not among this process's";
  int small = 4096;
  ASSERT_EQ(setsockopt(*library, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  events.on(WEX_CHATMODE, [&held] { held.hold(); });
  engine.reply("WEX_CLIENT_CHATMODE;Room;");
  ASSERT_EQ(events.next(), "12 Room");
}

// A burst that neither the reader's ring nor the receive buffer behind it
// can hold while the front end is busy: the ring keeps what it holds, the
// reader leaves the rest in the socket, and the kernel drops what the
// socket cannot hold.  Each loss is told just before the engine's next
// datagram kept after it, as the count of lines missing there: the reader
// may have made room in the socket while the burst went on, so a loss may
// lie between kept lines.
TEST_F(Transport, DatagramsTheKernelDroppedAreCounted) {
  for (const char *ring : {"1", "16"}) {
    SCOPED_TRACE(std::string("a ring of ") + ring);
    restart_with_ring(events, ring);
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_EQ(feed("WEX_CLIENT_CHATMODE;Room;"), std::vector<std::string>{"12 Room"});
    gate held;
    int library = -1;
    ASSERT_NO_FATAL_FAILURE(hold_with_small_buffer(engine, events, held, &library));
    // The ring is filled first, so that what it keeps does not hang on
    // whether the reader ran while the rest of the burst came.  The held
    // datagram keeps its place in the ring until it is decoded.
    constexpr int burst = 500;
    const int ring_room = atoi(ring) - 1;
    for (int i = 0; i < burst; ++i) {
      engine.reply("WEX_CLIENT_CHAT;Room;bot;line " + std::to_string(i) + ";");
      if (i + 1 == ring_room) {
        ASSERT_NO_FATAL_FAILURE(wait_until_read(library));
      }
    }
    held.open();
    ASSERT_NO_FATAL_FAILURE(wait_until_read(library));
    engine.reply("WEX_CLIENT_STATUS;after the burst;");

    int kept = 0, last_line = -1;
    long lost = 0, untold = 0;
    std::optional<std::string> e;
    for (e = events.next(); e && *e != "37 after the burst"; e = events.next()) {
      if (e->rfind("100 ", 0) == 0) {
        untold += std::stol(e->substr(4));
        continue;
      }
      ASSERT_EQ(e->rfind("11 Room|bot|line ", 0), 0u) << *e;
      const int line = std::stoi(e->substr(e->rfind(' ') + 1));
      EXPECT_EQ(line - last_line - 1, untold) << "before line " << line;
      lost += untold;
      untold = 0;
      last_line = line;
      ++kept;
    }
    ASSERT_TRUE(e.has_value()) << "the datagram after the burst never came";
    EXPECT_EQ(burst - 1 - last_line, untold) << "before the datagram after the burst";
    lost += untold;
    EXPECT_GT(lost, 0);
    EXPECT_EQ(kept + lost, burst) << kept << " kept";
    EXPECT_GE(kept, ring_room) << "the ring did not keep what it holds";
    EXPECT_EQ(feed("WEX_CLIENT_STATUS;nothing lost since;"), std::vector<std::string>{"37 nothing lost since"});
    End();
    engine.drain(50);
  }
}

// The smallest loss: while the front end is busy and the ring is full the
// kernel drops exactly one datagram of the engine's, and the front end
// hears of that one just before the engine's next datagram.  In a second
// session, on a new socket whose counter starts from zero again, one more
// drop is again told as one.
TEST_F(Transport, ASingleDroppedDatagramIsToldInEachSession) {
  for (int session = 1; session <= 2; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    if (session > 1) {
      End();
      ASSERT_EQ(engine.receive(), "WEX_CLIENT_DETACH;");
    }
    restart_with_ring(events, "16");
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_EQ(feed("WEX_CLIENT_CHATMODE;Room;"), std::vector<std::string>{"12 Room"});
    const uint16_t port = engine.client.sin_port;
    ASSERT_EQ(drops_on_port(port), 0);
    gate held;
    int library = -1;
    ASSERT_NO_FATAL_FAILURE(hold_with_small_buffer(engine, events, held, &library));
    // One at a time until the buffer is full and the last one was dropped.
    int sent = 0;
    long drops = 0;
    while (sent < 10000 && drops == 0) {
      engine.reply("WEX_CLIENT_CHAT;Room;bot;line " + std::to_string(sent++) + ";");
      drops = drops_on_port(port);
    }
    ASSERT_EQ(drops, 1) << "after " << sent << " datagrams";
    held.open();
    ASSERT_NO_FATAL_FAILURE(wait_until_read(library));
    engine.reply("WEX_CLIENT_STATUS;after the loss;");

    std::vector<std::string> expected;
    for (int i = 0; i + 1 < sent; ++i) expected.push_back("11 Room|bot|line " + std::to_string(i));
    expected.push_back("100 1");
    expected.push_back("37 after the loss");
    std::vector<std::string> got;
    while (got.size() < expected.size()) {
      auto e = events.next();
      if (!e) break;
      got.push_back(*e);
    }
    EXPECT_EQ(got, expected);
  }
}

}  // namespace

namespace {

// The engine going away and coming back.  The silence and probe times are
// shortened through the environment, so a loss takes a second, not 16.
class Liveness : public ::testing::Test {
 protected:
  // Times in milliseconds: the silence before the first probe, and the gap
  // between probes.
  void start(const char *times) {
    setenv("ZIRUZA_LIVENESS", times, 1);
    Init(Events::callback);
  }
  void TearDown() override {
    End();
    unsetenv("ZIRUZA_LIVENESS");
    events.reset();
  }

  // A sweep caught by `catcher` on the engine port of 127.0.0.1, answered
  // by `engine` from its own address, then attach and login: the engine is
  // not where the sweep's first probe goes, as with an engine on the LAN.
  void log_in_through(TestEngine &catcher, TestEngine &engine) {
    Discover();
    ASSERT_EQ(catcher.receive(), probe);
    engine.send_to(catcher.client, "WEX_CLIENT_ENGINE_HERE;");
    ASSERT_TRUE(events.next().has_value());
    Attach();
    ASSERT_EQ(engine.receive(), "WEX_CLIENT_ATTACH;");
    engine.reply("WEX_CLIENT_ATTACH;");
    ASSERT_EQ(events.next(), "8");
    ASSERT_EQ(engine.receive(), "WEX_CLIENT_GETSTATE;");
    engine.reply("WEX_CLIENT_LOGGED_IN;");
    ASSERT_EQ(events.next(), "28");
  }

  // The client sends chat lines only while logged in.
  bool chat_goes_out(TestEngine &engine, const char *line) {
    Chat(line);
    return engine.receive(500) == std::string("WEX_CLIENT_CHAT;") + line + ";";
  }

  Events &events = Events::get();
};

// Once attached, a probe asks for the session's state.
constexpr char state_probe[] = "WEX_CLIENT_GETSTATE;";

TEST_F(Liveness, AnsweredProbesKeepTheEngine) {
  start("200,1000");
  TestEngine catcher("127.0.0.1", 34522);
  TestEngine engine("127.0.0.2", 34522);
  ASSERT_NO_FATAL_FAILURE(log_in_through(catcher, engine));
  // Each answer counts as hearing from the engine, so the count of
  // unanswered probes starts again: more answered probes than it takes to
  // lose the engine.  An answer that finds the session as it was is no
  // event; any other datagram counts as well.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(engine.receive(5000), state_probe) << "probe " << i;
    engine.reply(i % 2 ? "WEX_CLIENT_LOGGED_IN;" : "WEX_CLIENT_ENGINE_HERE;");
  }
  EXPECT_EQ(events.next(0), std::nullopt);
  EXPECT_TRUE(chat_goes_out(engine, "still here"));
  // Not a word reached the sweep's address: the probes are unicast.
  EXPECT_EQ(catcher.drain(), std::vector<std::string>{});
}

TEST_F(Liveness, ThreeUnansweredProbesLoseTheEngineWhichIsThenProbedAndFoundAgain) {
  start("200,300");
  TestEngine catcher("127.0.0.1", 34522);
  TestEngine engine("127.0.0.2", 34522);
  ASSERT_NO_FATAL_FAILURE(log_in_through(catcher, engine));
  engine.reply("WEX_CLIENT_VECTOR;Arena/Xbox;1;");
  engine.reply("WEX_CLIENT_CHATMODE;Arena/Xbox;");
  engine.reply("WEX_CLIENT_ADMIN_PRIVILEGES;root;");
  engine.reply("WEX_CLIENT_MODERATOR_PRIVILEGES;Arena/Xbox;alice;");
  ASSERT_EQ(events.next(), "43 Arena/Xbox|1");
  ASSERT_EQ(events.next(), "12 Arena/Xbox");
  ASSERT_EQ(events.next(), std::to_string(WEX_ADMINS_REPLACED));
  ASSERT_EQ(events.next(), "30 Arena/Xbox|alice");
  ASSERT_EQ(MayModerate("root") + MayModerate("alice"), 2);

  // The front end handles the loss while the receive thread, which sends
  // the probes, waits in the callback: the probes the engine holds by then
  // are all that went out before the loss, and none after it can pass for
  // one of them.
  std::promise<void> handled;
  events.on(WEX_ENGINE_LOST, [held = handled.get_future().share()] { held.wait(); });
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(engine.receive(5000), state_probe) << "probe " << i;
  EXPECT_EQ(events.next(5000), "101 127.0.0.2|34522");
  EXPECT_EQ(engine.drain(), std::vector<std::string>{}) << "probed more than three times before the loss";
  handled.set_value();

  // Undiscovered again: nothing of the old session is sent or kept.
  EXPECT_FALSE(chat_goes_out(engine, "gone"));
  char arena[16384];
  GetCurrentArena(arena);
  EXPECT_STREQ(arena, "");
  EXPECT_EQ(GetChatmode(), 0);
  EXPECT_EQ(MayModerate("root") + MayModerate("alice"), 0) << "rights the lost engine gave";

  // The lost address is probed still; its answer is an engine found as at
  // the start, and the link begins again with the attach.
  ASSERT_EQ(engine.receive(5000), probe);
  engine.reply("WEX_CLIENT_ENGINE_HERE;");
  EXPECT_EQ(events.next(), "20 127.0.0.2|34522");
  Attach();
  EXPECT_EQ(engine.receive(), "WEX_CLIENT_ATTACH;");
}

// While the engine is silent, datagrams to the client's port from anyone
// else are not the engine's: neither their answers to the probes nor their
// chat lines count, and the engine is lost after its third unanswered
// probe as if they had never come.  One sender shares the engine's address,
// the other its port.  The probe time leaves the stranger ample room to
// speak before the loss, after which any sender's answer may rightly find
// an engine again.
TEST_F(Liveness, DatagramsFromOtherSendersAreNotTheEngine) {
  struct {
    const char *what;
    const char *address;
    bool engine_port;
  } const cases[] = {
      {"the engine's host, another port", "127.0.0.2", false},
      {"another host, the engine's port", "10.9.0.1", true},
  };
  start("200,1000");
  shell("ip addr add 10.9.0.1/32 dev lo");
  TestEngine catcher("127.0.0.1", 34522);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Init(Events::callback);
    events.reset();
    TestEngine engine("127.0.0.2", 34522);
    TestEngine stranger(c.address, c.engine_port ? engine.port() : 0);
    ASSERT_NO_FATAL_FAILURE(log_in_through(catcher, engine));
    engine.reply("WEX_CLIENT_CHATMODE;Room;");
    ASSERT_EQ(events.next(), "12 Room");

    // Held in the loss's callback, the receive thread sends no probe after
    // the loss that could pass for one before it.
    std::promise<void> handled;
    events.on(WEX_ENGINE_LOST, [held = handled.get_future().share()] { held.wait(); });
    for (int i = 1; i <= 3; ++i) {
      ASSERT_EQ(engine.receive(5000), state_probe) << "probe " << i;
      stranger.send_to(engine.client, "WEX_CLIENT_ENGINE_HERE;");
      stranger.send_to(engine.client, "WEX_CLIENT_LOGGED_IN;");
      stranger.send_to(engine.client, "WEX_CLIENT_CHAT;Room;mallory;not the engine;");
    }
    EXPECT_EQ(events.next(5000), "101 127.0.0.2|34522");
    EXPECT_EQ(engine.drain(), std::vector<std::string>{}) << "probed more than three times before the loss";
    handled.set_value();
  }
}

// How the system says that the engine's address cannot be reached, made
// after the login; the silence time is long enough that only the refusal
// starts the probes, which then go unanswered.
struct Unreachable {
  const char *what;
  const char *commands;  // null: the engine's socket is closed
};

TEST_F(Liveness, ARefusalStartsTheProbesWhoseSilenceLosesTheEngine) {
  const Unreachable kCases[] = {
      {"port closed (ECONNREFUSED)", nullptr},
      {"unreachable route (EHOSTUNREACH)", "ip addr del 10.9.0.1/32 dev lo && ip route add unreachable 10.9.0.1"},
      {"no route (ENETUNREACH)", "ip addr del 10.9.0.1/32 dev lo"},
  };
  start("600000,200");
  shell("ip addr add 10.9.0.1/32 dev lo");
  TestEngine catcher("127.0.0.1", 34522);
  for (const Unreachable &c : kCases) {
    SCOPED_TRACE(c.what);
    shell("ip addr replace 10.9.0.1/32 dev lo && ip route del unreachable 10.9.0.1 2>/dev/null; true");
    auto engine = std::make_unique<TestEngine>("10.9.0.1", 34522);
    ASSERT_NO_FATAL_FAILURE(log_in_through(catcher, *engine));
    if (c.commands)
      shell(c.commands);
    else
      engine.reset();
    Chat("anyone?");
    EXPECT_EQ(events.next(5000), "101 10.9.0.1|34522");
    EXPECT_EQ(events.next(0), std::nullopt);
    engine.reset();
  }
}

// The ICMP port unreachable that a datagram from the client to the engine
// would bring, sent by someone else while the engine lives: its quoted
// header names the client's and the engine's ports, which is all the
// kernel checks.
void forge_port_unreachable(const sockaddr_in &client, const sockaddr_in &engine_at) {
  int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  ASSERT_GE(raw, 0) << strerror(errno);
  unsigned char packet[8 + 20 + 8] = {};
  packet[0] = 3;  // destination unreachable
  packet[1] = 3;  // port unreachable
  unsigned char *ip = packet + 8;
  ip[0] = 0x45;
  const uint16_t ip_length = htons(20 + 8 + 4);
  memcpy(ip + 2, &ip_length, 2);
  ip[8] = 64;
  ip[9] = IPPROTO_UDP;
  memcpy(ip + 12, &client.sin_addr, 4);
  memcpy(ip + 16, &engine_at.sin_addr, 4);
  unsigned char *udp = ip + 20;
  memcpy(udp, &client.sin_port, 2);
  memcpy(udp + 2, &engine_at.sin_port, 2);
  const uint16_t udp_length = htons(8 + 4);
  memcpy(udp + 4, &udp_length, 2);
  uint32_t sum = 0;
  for (size_t i = 0; i < sizeof packet; i += 2) sum += uint32_t(packet[i] << 8 | packet[i + 1]);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  const uint16_t check = htons(uint16_t(~sum));
  memcpy(packet + 2, &check, 2);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = client.sin_addr;
  ASSERT_EQ(sendto(raw, packet, sizeof packet, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to),
            ssize_t(sizeof packet))
      << strerror(errno);
  close(raw);
}

// A refusal only starts the probes: a live engine answers them and is kept.
TEST_F(Liveness, AForgedRefusalDoesNotLoseALiveEngine) {
  start("600000,200");
  TestEngine catcher("127.0.0.1", 34522);
  TestEngine engine("127.0.0.2", 34522);
  ASSERT_NO_FATAL_FAILURE(log_in_through(catcher, engine));
  sockaddr_in engine_at{};
  engine_at.sin_family = AF_INET;
  engine_at.sin_port = htons(34522);
  inet_pton(AF_INET, "127.0.0.2", &engine_at.sin_addr);
  ASSERT_NO_FATAL_FAILURE(forge_port_unreachable(engine.client, engine_at));
  ASSERT_EQ(engine.receive(5000), state_probe) << "the refusal starts the probes at once";
  engine.reply("WEX_CLIENT_LOGGED_IN;");
  EXPECT_TRUE(chat_goes_out(engine, "still here"));
  EXPECT_EQ(events.next(0), std::nullopt);
}

// The engine restarts on its address before the probes run out: the new one
// holds no session of this client.  It says so, or it says nothing to a
// client it does not know and is lost, then found anew.
TEST_F(Liveness, AnEngineThatRestartsIsNoticed) {
  const struct {
    const char *what;
    const char *answer;  // to the state probe; null: none
  } kCases[] = {
      {"answers that nobody is logged in", "WEX_CLIENT_NOT_LOGGED_IN;;;"},
      {"answers nothing to a stranger", nullptr},
  };
  start("200,200");
  TestEngine catcher("127.0.0.1", 34522);
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    Init(Events::callback);
    events.reset();
    auto engine = std::make_unique<TestEngine>("127.0.0.2", 34522);
    ASSERT_NO_FATAL_FAILURE(log_in_through(catcher, *engine));
    engine.reset();
    engine = std::make_unique<TestEngine>("127.0.0.2", 34522);
    ASSERT_EQ(engine->receive(5000), state_probe);
    if (c.answer) {
      engine->reply(c.answer);
      EXPECT_EQ(events.next(), "31 |");
      EXPECT_FALSE(chat_goes_out(*engine, "a session the engine forgot"));
      continue;
    }
    EXPECT_EQ(events.next(5000), "101 127.0.0.2|34522");
    std::optional<std::string> got;
    while ((got = engine->receive(5000)) && *got != probe) continue;
    ASSERT_EQ(got, probe);
    engine->reply("WEX_CLIENT_ENGINE_HERE;");
    EXPECT_EQ(events.next(), "20 127.0.0.2|34522");
  }
}

// A refusal that comes while the engine's datagrams wait behind a busy
// front end: those are still decoded, in order, and the loss follows them.
TEST_F(Liveness, ARefusalBehindWaitingDatagramsComesAfterThem) {
  start("600000,200");
  TestEngine catcher("127.0.0.1", 34522);
  auto engine = std::make_unique<TestEngine>("127.0.0.2", 34522);
  ASSERT_NO_FATAL_FAILURE(log_in_through(catcher, *engine));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  events.on(WEX_STATUS, [&first, released] {
    if (first.exchange(false)) released.wait();
  });
  engine->reply("WEX_CLIENT_STATUS;hold;");
  ASSERT_EQ(events.next(), "37 hold");
  for (int i = 0; i < 100; ++i) engine->reply("WEX_CLIENT_STATUS;" + std::to_string(i) + ";");
  engine.reset();
  Chat("anyone?");
  release.set_value();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(events.next(), "37 " + std::to_string(i));
  EXPECT_EQ(events.next(5000), "101 127.0.0.2|34522");
  EXPECT_EQ(events.next(0), std::nullopt);
}

// The system's refusal of a sweep probe, after the engine was found
// elsewhere, says nothing about the engine: it stays, and the next request
// still leaves although the refusal is reported on it.
TEST_F(Liveness, ARefusedSweepProbeIsNoLoss) {
  start("600000,600000");
  auto catcher = std::make_unique<TestEngine>("127.0.0.1", 34522);
  TestEngine engine("127.0.0.2", 34522);
  ASSERT_NO_FATAL_FAILURE(log_in_through(*catcher, engine));
  catcher.reset();
  Discover();
  EXPECT_TRUE(chat_goes_out(engine, "after the sweep"));
  EXPECT_EQ(events.next(200), std::nullopt);
}

}  // namespace
