// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "wexui_priv.h"

namespace {

// A message of one byte with room for one file descriptor beside it.
struct OneByteWithAnFd {
  OneByteWithAnFd() {
    msg.msg_iov = &data;
    // One byte of ordinary data travels with the descriptor, so a successful sendmsg or recvmsg on
    // this message returns 1.
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  // The header points at members of this same object, so a copy would still refer to the
  // original's byte and control buffer.
  OneByteWithAnFd(const OneByteWithAnFd &) = delete;
  OneByteWithAnFd &operator=(const OneByteWithAnFd &) = delete;
  char byte = 0;
  iovec data{&byte, 1};
  // CMSG_SPACE counts the control header and its padding as well as the int, and the alignment
  // lets the buffer be read and written as a cmsghdr.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
};

// A UDP socket made by a child process that runs as `owner`, handed back
// over a Unix socket; -1 when that fails.
int socket_of_user(uid_t owner) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pair[0]);
    // The group changes first: once setuid has given up root, the process may no longer change its
    // group. The same number serves as group and user id.
    if (setgid(owner) != 0 || setuid(owner) != 0) _exit(1);
    int made = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    OneByteWithAnFd out;
    cmsghdr *c = CMSG_FIRSTHDR(&out.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &made, sizeof made);
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be written twice.
    _exit(made >= 0 && sendmsg(pair[1], &out.msg, 0) == 1 ? 0 : 1);
  }
  close(pair[1]);
  int got = -1;
  if (child > 0) {
    OneByteWithAnFd in;
    // The close-on-exec flag belongs to a descriptor, not to the socket behind it, so the received
    // one needs it set anew.
    if (recvmsg(pair[0], &in.msg, MSG_CMSG_CLOEXEC) == 1)
      if (cmsghdr *c = CMSG_FIRSTHDR(&in.msg); c && c->cmsg_type == SCM_RIGHTS) memcpy(&got, CMSG_DATA(c), sizeof got);
    // The child is reaped here so that no zombie stays. Its status is not looked at: whether `got`
    // was filled in decides the result.
    int status;
    waitpid(child, &status, 0);
  }
  close(pair[0]);
  return got;
}

}  // namespace

TestEngine::TestEngine(const char *address, uint16_t port) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bind_to(address, port);
}

TestEngine::TestEngine(const char *address, uint16_t port, uid_t owner) {
  fd_ = socket_of_user(owner);
  // This failure does not stop the constructor, so bind_to() still runs on descriptor -1 and
  // reports a second failure.
  if (fd_ < 0) ADD_FAILURE() << "no socket of user " << owner;
  bind_to(address, port);
}

// Both constructors end here. With port 0 the kernel picks a free port, so `port_` is read back
// from the socket and not copied from the argument.
void TestEngine::bind_to(const char *address, uint16_t port) {
  int on = 1;
  // The option counts only when set before bind().
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Room for bursts of requests from several threads, so none is dropped.
  int room = 8 << 20;
  // The forced variant may exceed the system's limit on receive buffers but needs the privilege
  // for it. Without that, the plain option asks for the same 8388608 bytes and the kernel caps it.
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  inet_pton(AF_INET, address, &at.sin_addr);
  if (bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
    ADD_FAILURE() << "cannot bind the test engine to " << address << ":" << port << ": " << strerror(errno);
  }
  socklen_t len = sizeof at;
  getsockname(fd_, reinterpret_cast<sockaddr *>(&at), &len);
  port_ = ntohs(at.sin_port);
}

TestEngine::~TestEngine() { close(fd_); }

// A timeout and an error both give nothing, while an empty datagram gives an empty string, so
// callers can tell silence from a datagram without content.
std::optional<std::string> TestEngine::receive(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
  // Larger than any UDP payload over IPv4, so no datagram is cut short.
  char buf[65536];
  socklen_t len = sizeof client;
  // Each datagram overwrites `client`, so reply() goes to the latest sender, even if an earlier
  // one is still waiting for its answer.
  ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&client), &len);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

// The timeout starts again after each datagram: with 100 ms the call ends after 100 ms of silence,
// not 100 ms after it began.
std::vector<std::string> TestEngine::drain(int timeout_ms) {
  std::vector<std::string> got;
  while (auto d = receive(timeout_ms)) got.push_back(*d);
  return got;
}

void TestEngine::reply(std::string_view datagram) { send_to(client, datagram); }

void TestEngine::send_to(const sockaddr_in &to, std::string_view datagram) {
  sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

namespace {

// Renders the fields of one record, in order.
class line {
 public:
  explicit line(WEXEVENT id) { out_ << id; }
  line &operator<<(const char *text) {
    // Streaming a null character pointer is undefined, so a null text is spelled out.
    out_ << (first_ ? " " : "|") << (text ? text : "(null)");
    first_ = false;
    return *this;
  }
  template <class Number>
  line &operator<<(Number n) {
    out_ << (first_ ? " " : "|") << n;
    first_ = false;
    return *this;
  }
  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
  bool first_ = true;
};

// Gives null unless there is data of exactly the record's size, so describe() never reads fields
// from a payload of another form.
template <class Record>
const Record *as(void *data, int size) {
  return data && size == static_cast<int>(sizeof(Record)) ? static_cast<const Record *>(data) : nullptr;
}

// A template because contact pings and arena pings are different record types with the same
// capability fields. These end the line in both cases.
template <class Ping>
line &caps(line &l, const Ping &p) {
  return l << p.ui << p.xbox_ui << p.console_and_voice << p.text_chat << p.bot << p.ui_caps;
}

}  // namespace

// The first switch settles the ids that carry nothing or a bare text and returns. The others leave
// it through `default` and are read as records by the second switch, where a new record id needs
// its case.
std::string describe(WEXEVENT id, void *data, int size) {
  line l(id);
  switch (id) {
    case WEX_ATTACH: case WEX_AUTHENTICATION_FAILED: case WEX_CONNECTED_ARENA: case WEX_CONNECTED_MESSENGER:
    case WEX_DETACH: case WEX_ENGINE_IN_USE: case WEX_LOGGED_IN: case WEX_SPEEX_START: case WEX_SPEEX_STOP:
    case WEX_ADMINS_REPLACED:
      return data == nullptr && size == 0 ? l.str() : "BAD";
    case WEX_ADD_CONTACT: case WEX_CHATMODE: case WEX_CONTACT_OFFLINE: case WEX_CONTACT_ONLINE:
    case WEX_DHCP_FAILURE: case WEX_JOINS_VECTOR: case WEX_LEAVES_VECTOR: case WEX_LOCAL_DEVICE:
    case WEX_REMOVE_CONTACT: case WEX_REMOVE_SUB_VECTOR: case WEX_STATUS: case WEX_USER_DATA:
    case WEX_SPEEX_OFF: case WEX_SPEEX_ON: case WEX_SPEEX_RING: {
      const char *text = static_cast<const char *>(data);
      // The size excludes the terminating null: "abc" must come with size 3. strlen also means
      // that the text has to be terminated.
      if (!text || static_cast<int>(strlen(text)) != size) return "BAD";
      return (l << text).str();
    }
    default: break;
  }
// Declares `r` and returns from describe() on a size mismatch, so each case that uses it needs
// braces to keep its `r` to itself.
#define RECORD(type) const type *r = as<type>(data, size); if (!r) return "BAD"
  switch (id) {
    case WEX_APP_SPECIFIC: { RECORD(APP_SPECIFIC); l << r->question << r->response; break; }
    case WEX_ARENA_PING: { RECORD(ARENA_CONTACT_PING); l << r->user << r->ping << r->status << r->players; caps(l, *r); break; }
    case WEX_ARENA_PM: { RECORD(ARENA_PM); l << r->user << r->msg; break; }
    case WEX_ARENA_STATUS: { RECORD(ARENA_STATUS); l << r->mode << r->localusers; break; }
    case WEX_AVATAR: { RECORD(AVATAR); l << r->user << r->url; break; }
    case WEX_CHAT: { RECORD(CHAT); l << r->chatroom << r->user << r->msg; break; }
    case WEX_CONTACT_PING: { RECORD(CONTACT_PING); l << r->user << r->state << r->ping; caps(l, *r); break; }
    case WEX_ENGINE_HERE: { RECORD(ENGINE_HERE); l << r->engine_ip << r->engine_port; break; }
    case WEX_ENGINE_LOST: { RECORD(ENGINE_LOST); l << r->engine_ip << r->engine_port; break; }
    case WEX_INVITE: { RECORD(INVITE); l << r->user << r->vector << r->time << r->msg; break; }
    case WEX_JOINS_CHAT: { RECORD(JOINS_CHAT); l << r->chatroom << r->user << r->admin << r->mod; break; }
    case WEX_LEAVES_CHAT: { RECORD(LEAVES_CHAT); l << r->chatroom << r->user; break; }
    case WEX_METRICS: {
      RECORD(METRICS);
      l << r->orbname << r->reachable << r->myip << r->myport << r->engine_version << r->engine_platform
        << r->engine_author << r->adapter << r->locked << r->engine_up << r->engine_down << r->chat_up
        << r->chat_down << r->orb_up << r->orb_down << r->captech;
      break;
    }
    case WEX_MODERATOR_PRIVILEGES: { RECORD(MODERATOR_PRIVILEGES); l << r->arena << r->mods; break; }
    case WEX_NOT_LOGGED_IN: { RECORD(NOT_LOGGED_IN); l << r->user << r->pass; break; }
    case WEX_PM: { RECORD(PM); l << r->user << r->msg; break; }
    case WEX_REMOTE_ARENA_DEVICE: { RECORD(REMOTE_ARENA_DEVICE); l << r->user << r->device; break; }
    // Both ids carry the same record type and differ only in the number that starts the line.
    case WEX_SPECIFIC_COUNT: case WEX_SUB_VECTOR_UPDATE: {
      RECORD(SPECIFIC_COUNT); l << r->vector << r->user_count << r->private_vector_count; break;
    }
    case WEX_SUB_VECTOR: {
      RECORD(SUB_VECTOR); l << r->vector << r->user_count << r->private_vector_count << r->ispass << r->maxplayers;
      break;
    }
    case WEX_USER_PROFILE: {
      RECORD(USER_PROFILE); l << r->name << r->age << r->bandwidth << r->location << r->consoles << r->bio; break;
    }
    case WEX_USER_SUB_VECTOR: {
      RECORD(USER_SUB_VECTOR);
      l << r->vector << r->user_count << r->private_vector_count << r->ispass << r->maxplayers << r->description;
      break;
    }
    case WEX_VECTOR: { RECORD(VECTOR); l << r->vector << r->cancreate; break; }
    case WEX_VECTOR_DISALLOWED: { RECORD(VECTOR_DISALLOWED); l << r->vector << r->reason; break; }
    case WEX_DATAGRAMS_LOST: { RECORD(DATAGRAMS_LOST); l << r->count; break; }
    default: return "BAD unknown id " + std::to_string(id);
  }
#undef RECORD
  return l.str();
}

// callback() is static and gets no object with its arguments, so it finds the recorder through
// this single instance.
Events &Events::get() {
  static Events events;
  return events;
}

// The data is turned into text before the callback returns, so no pointer to it is kept. The
// action is copied under the lock but runs after the lock is released, because it may itself call
// on(), next() or reset(), which take the same non-recursive mutex.
void Events::callback(WEXEVENT id, void *data, int data_size) {
  Events &e = get();
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(e.mutex_);
    e.queue_.push_back(describe(id, data, data_size));
    auto found = e.actions_.find(id);
    if (found != e.actions_.end()) action = found->second;
  }
  e.arrived_.notify_all();
  if (action) action();
}

std::optional<std::string> Events::next(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers both an event that came before the wait began and a wake-up without an
  // event.
  if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !queue_.empty(); }))
    return std::nullopt;
  std::string e = queue_.front();
  queue_.pop_front();
  return e;
}

void Events::on(WEXEVENT id, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second action for the same id replaces the first.
  actions_[id] = std::move(action);
}

void Events::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
  actions_.clear();
}

// Redirects descriptor 1 itself, so output written with printf, std::cout or write() is caught
// alike. The flush comes first, or text buffered before the capture would end up in the file.
StdoutCapture::StdoutCapture() {
  char name[] = "/tmp/wexui-stdout-XXXXXX";
  int fd = mkstemp(name);
  path_ = name;
  fflush(stdout);
  saved_ = dup(1);
  dup2(fd, 1);
  close(fd);
}

StdoutCapture::~StdoutCapture() {
  // Flushed while descriptor 1 is still the file, so the last captured text does not spill onto
  // the restored output.
  fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
  unlink(path_.c_str());
}

// Reads through a stream of its own opened by path, which leaves the write position of descriptor
// 1 alone, so capturing can go on.
std::string StdoutCapture::text() {
  fflush(stdout);
  std::ifstream in(path_);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void LibraryTest::SetUp() {
  // The recorder outlives each test, so events and actions left by an earlier one are dropped
  // before the library can report anything.
  events.reset();
  // The test engine answers no liveness probe, and a request after two
  // seconds of its silence would send one: a test that is slow on a busy
  // machine would see probes it did not ask for.  Tests of liveness start
  // the library again with times of their own.
  setenv("ZIRUZA_LIVENESS", "3600000,3600000", 1);
  Init(Events::callback);
  unsetenv("ZIRUZA_LIVENESS");
}

void LibraryTest::TearDown() {
  // The library ends before the reset, so events it reports while ending are cleared too.
  End();
  events.reset();
}

void LibraryTest::discover() {
  Discover();
  auto probe = engine.receive();
  ASSERT_EQ(probe, "WEX_CLIENT_DISCOVER;");
  engine.reply("WEX_CLIENT_ENGINE_HERE;");
  ASSERT_EQ(events.next(), "20 127.0.0.1|" + std::to_string(engine.port()));
}

void LibraryTest::attach() {
  // An ASSERT inside discover() returns only from discover(). This wrapper makes its failure end
  // attach() as well.
  ASSERT_NO_FATAL_FAILURE(discover());
  Attach();
  ASSERT_EQ(engine.receive(), "WEX_CLIENT_ATTACH;");
  engine.reply("WEX_CLIENT_ATTACH;");
  ASSERT_EQ(events.next(), "8");
  // The state request is taken off the socket but left unanswered: login() answers it, and other
  // tests can choose an answer of their own.
  ASSERT_EQ(engine.receive(), "WEX_CLIENT_GETSTATE;");
}

void LibraryTest::login() {
  ASSERT_NO_FATAL_FAILURE(attach());
  engine.reply("WEX_CLIENT_LOGGED_IN;");
  ASSERT_EQ(events.next(), "28");
}

// Taking the library's state lock puts the test's earlier reads of library
// state before the next decode for the race detector, which cannot see the
// ordering that a datagram on a socket gives.
void LibraryTest::sync_state() { GetChatmode(); }

// The marker is a status text sent after the datagram: the first may be "marker-1", which comes
// back as event "37 marker-1". This relies on the library handling datagrams in the order they
// arrive. Events already queued before the call are returned too.
std::vector<std::string> LibraryTest::feed(std::string_view datagram) {
  sync_state();
  engine.reply(datagram);
  std::string marker = "marker-" + std::to_string(++marker_);
  engine.reply("WEX_CLIENT_STATUS;" + marker + ";");
  std::vector<std::string> got;
  // Each wait has its own default timeout of 3 seconds. Running into it means the marker was lost,
  // which fails the test and returns what had come.
  while (auto e = events.next()) {
    if (*e == "37 " + marker) return got;
    got.push_back(*e);
  }
  ADD_FAILURE() << "the marker after " << datagram.substr(0, 80) << " never arrived";
  return got;
}

std::vector<std::string> LibraryTest::sent() {
  // The counter is shared with feed(), so no marker number is used twice within a test.
  std::string marker = "WEX_CLIENT_MARKER;" + std::to_string(++marker_) + ";";
  SendToEngine(marker.c_str());
  std::vector<std::string> got;
  while (auto d = engine.receive()) {
    if (*d == marker) return got;
    got.push_back(*d);
  }
  ADD_FAILURE() << "the marker request never arrived";
  return got;
}

Impostor::Impostor(const char *address, uint16_t port, uid_t owner)
    : address_(address), answering_(address, port, owner) {
  // When the answering socket is itself on the engine's usual address, it hears the sweeps and
  // probes directly, and a second socket there would compete for them.
  if (address_ != "127.0.0.1" || port != 34522) {
    listening_ = std::make_unique<TestEngine>("127.0.0.1", 34522);
    threads_.emplace_back([this] { serve(*listening_, false); });
  }
  // Threads start last, once both sockets exist, because either thread may send through
  // `answering_`.
  threads_.emplace_back([this] { serve(answering_, true); });
}

// Each thread sees the flag after at most about 50 ms of waiting in receive(). Clearing the list
// lets the destructor call this again after a test has done so.
void Impostor::stop() {
  stop_ = true;
  for (std::thread &t : threads_) t.join();
  threads_.clear();
}

std::vector<std::string> Impostor::received() const {
  // Copied under the lock, since the serving threads may still be appending.
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// Runs on a thread for each socket. A discovery is answered through `answering_` whichever socket
// heard it, so the reply's source address is the one the client takes for its engine.
void Impostor::serve(TestEngine &socket, bool engine) {
  static const std::pair<const char *, const char *> kAnswers[] = {
      {"WEX_CLIENT_ATTACH;", "WEX_CLIENT_ATTACH;"},
      {"WEX_CLIENT_GETSTATE;", "WEX_CLIENT_NOT_LOGGED_IN;;;"},
  };
  while (!stop_) {
    std::optional<std::string> datagram = socket.receive(50);
    if (!datagram) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(*datagram);
    }
    // A sweep or a probe comes to either socket, by whether the client
    // has taken this one for its engine yet.
    if (*datagram == "WEX_CLIENT_DISCOVER;") answering_.send_to(socket.client, "WEX_CLIENT_ENGINE_HERE;");
    // Requests other than a discovery are only recorded on the listening socket.
    if (!engine) continue;
    for (const auto &[request, answer] : kAnswers)
      if (*datagram == request) socket.reply(answer);
  }
}

// With prefix "> ", the text "> a\nb\n> c" gives "a" and "c". A last line without a newline counts
// too.
std::vector<std::string> lines_after(const std::string &text, const std::string &prefix) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line.substr(prefix.size()));
    start = end + 1;
  }
  return found;
}
