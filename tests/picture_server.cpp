// SPDX-License-Identifier: GPL-2.0-or-later
#include "picture_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <cerrno>

#include <gtest/gtest.h>

namespace testing_support {

namespace {

// The CRC that ends a PNG chunk, worked out bit by bit without a table. The subtraction gives a
// mask of all ones when the low bit is set and zero otherwise, so the polynomial is applied
// without a branch. For "IEND" alone the result is 0xae426082.
uint32_t crc32_of(const std::string &bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Both sums are reduced at each byte and so fit 16 bits. For "a" (97) both are 98, which gives
// 0x00620062.
uint32_t adler32_of(const std::string &bytes) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : bytes) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// A zlib stream of stored (uncompressed) blocks: valid, and simple enough
// to write here.
std::string zlib_stored(const std::string &data) {
  std::string out("\x78\x01", 2);
  size_t at = 0;
  // A block's length field has 16 bits, hence the cut at 65535: 70000 bytes become blocks of 65535
  // and 4465. The test comes at the end so that empty data still yields one block, marked as the
  // last.
  do {
    const size_t size = data.size() - at < 65535 ? data.size() - at : 65535;
    const bool last = at + size == data.size();
    out += char(last ? 1 : 0);
    out += char(size & 0xff);
    out += char(size >> 8);
    // The length is followed by its complement, both low byte first: 4465 (0x1171) is written 71
    // 11 8e ee.
    out += char(~size & 0xff);
    out += char((~size >> 8) & 0xff);
    out += data.substr(at, size);
    at += size;
  } while (at < data.size());
  // The checksum covers the data without the block headers and, unlike the lengths, goes high byte
  // first.
  return out + BigEndian32(adler32_of(data));
}

// The monotonic clock keeps the due times of slow answers right when the system time is changed.
long long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// What an endless body is made of.
const std::string &filler() {
  static const std::string bytes(16384, 'x');
  return bytes;
}

}  // namespace

// `headers` must be empty or end with a line break, since another header follows it directly.
std::string HttpResponse(const std::string &status, const std::string &headers, const std::string &body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

std::string HttpWithLength(const std::string &status, const std::string &type, const std::string &body) {
  return HttpResponse(status, "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
                      body);
}

std::string HttpOk(const std::string &type, const std::string &body) { return HttpWithLength("200 OK", type, body); }

std::string BigEndian32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// The length counts the data alone, while the CRC covers the type as well.
std::string PngChunk(const std::string &type, const std::string &data) {
  return BigEndian32(uint32_t(data.size())) + type + data + BigEndian32(crc32_of(type + data));
}

std::string SolidPng(uint32_t width, uint32_t height, uint32_t rgb) {
  // Eight bits a sample and colour type 2, three samples a pixel, which is what the row loop below
  // writes. A 2x3 picture has rows of 1 + 6 bytes, 21 bytes in all before zlib.
  const std::string ihdr = BigEndian32(width) + BigEndian32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  std::string row(1, '\0');  // no filter
  for (uint32_t x = 0; x < width; ++x) row += {char(rgb >> 16), char(rgb >> 8), char(rgb)};
  std::string pixels;
  for (uint32_t y = 0; y < height; ++y) pixels += row;
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", zlib_stored(pixels)) +
         PngChunk("IEND", "");
}

// The pixel data is the same nine bytes whatever size is claimed, so the file is 66 bytes long.
// The chunk CRCs are right, so a decoder does get to see the claimed size.
std::string PngHeaderClaiming(uint32_t width, uint32_t height) {
  const std::string ihdr = BigEndian32(width) + BigEndian32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) +
         PngChunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)) + PngChunk("IEND", "");
}

PictureServer::PictureServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  // Port 0 lets the kernel choose a free port, and getsockname() reads back which one it was.
  if (bind(listener_, reinterpret_cast<sockaddr *>(&at), size) != 0 || listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &size) != 0)
    ADD_FAILURE() << "the picture server cannot listen";
  port_ = ntohs(at.sin_port);
  // run() empties the wake pipe until a read fails, so that pipe must not block. The stop pipe is
  // only polled.
  if (pipe(stop_) != 0 || pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
  // Started last, because run() uses the listener and both pipes from its first round.
  thread_ = std::thread([this] { run(); });
}

PictureServer::~PictureServer() {
  if (write(stop_[1], "x", 1) != 1) ADD_FAILURE() << "the picture server does not stop";
  // Until the join the thread may still use the clients and the descriptors, so they are closed
  // only after it.
  thread_.join();
  for (const Client &c : clients_) close(c.fd);
  close(listener_);
  close(stop_[0]);
  close(stop_[1]);
  close(wake_[0]);
  close(wake_[1]);
}

void PictureServer::add(const std::string &path, Answer answer) {
  std::lock_guard<std::mutex> hold(lock_);
  // A new answer replaces the pointer, not the object: a connection already sending the old one
  // keeps it alive and reads it without the lock.
  answers_[path] = std::make_shared<const Answer>(std::move(answer));
}

void PictureServer::serve(const std::string &path, const std::string &answer) { add(path, Answer{answer}); }

void PictureServer::serve_slowly(const std::string &path, const std::string &answer, size_t bytes, int every_ms) {
  add(path, Answer{answer, bytes, every_ms, false});
}

void PictureServer::serve_endless(const std::string &path, const std::string &head) {
  add(path, Answer{head, 0, 0, true});
}

void PictureServer::serve_held(const std::string &path, const std::string &answer) {
  {
    // Held before the answer is added, or a request arriving in between would be answered at once.
    // The lock is let go first because add() takes it again.
    std::lock_guard<std::mutex> hold(lock_);
    held_.insert(path);
  }
  serve(path, answer);
}

void PictureServer::release(const std::string &path) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    held_.erase(path);
  }
  // The path is no longer held when the thread wakes. In the other order it could copy the old set
  // and go back to sleep with no time limit.
  if (write(wake_[1], "x", 1) != 1) ADD_FAILURE() << "the picture server is not woken";
}

int PictureServer::requests(const std::string &path) {
  std::lock_guard<std::mutex> hold(lock_);
  // Asking about an unknown path adds an entry of 0, which leaves the sum in all_requests()
  // unchanged.
  return requests_[path];
}

int PictureServer::all_requests() {
  std::lock_guard<std::mutex> hold(lock_);
  int all = 0;
  for (const auto &r : requests_) all += r.second;
  return all;
}

std::string PictureServer::url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PictureServer::run() {
  for (;;) {
    // Rebuilt each round: three fixed entries, then client i at index i + 3.
    std::vector<pollfd> fds{{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const long long now = now_ms();
    int wait_ms = -1;
    std::set<std::string> held;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // A copy, so that the lock is not held during poll().
      held = held_;
    }
    for (const Client &c : clients_) {
      short events = 0;
      if (!c.answer) {
        events = POLLIN;
      } else if (held.count(c.path)) {
        // Watched for nothing until released.
      } else if (c.answer->endless || c.sent < c.answer->bytes.size()) {
        if (c.next_ms <= now) {
          events = POLLOUT;
        } else {
          // Not due yet, so POLLOUT is not asked for: a writable socket would make poll() return
          // at once, over and over. The shortest wait wins: 30 and 80 ms give 30, and -1 means no
          // limit.
          const int due = int(c.next_ms - now);
          wait_ms = wait_ms < 0 ? due : std::min(wait_ms, due);
        }
      }
      // A held connection is only watched for nothing: it stays open.
      fds.push_back({c.fd, events, 0});
    }
    if (poll(fds.data(), fds.size(), wait_ms) < 0) continue;
    if (fds[1].revents) return;
    if (fds[2].revents) {
      char drained[64];
      while (read(wake_[0], drained, sizeof drained) > 0) {
      }
    }
    std::vector<Client> kept;
    for (size_t i = 0; i < clients_.size(); i++) {
      Client &c = clients_[i];
      bool open = true;
      if (!c.answer && fds[i + 3].revents) open = read_request(&c);
      // poll() reports POLLERR and POLLHUP even when nothing was asked for, so a connection that
      // breaks while held or waiting gets here too and is closed when the send fails.
      if (open && c.answer && (fds[i + 3].revents & (POLLOUT | POLLERR | POLLHUP))) open = send_some(&c, now_ms());
      if (open) {
        kept.push_back(std::move(c));
      } else {
        close(c.fd);
      }
    }
    clients_.swap(kept);
    // New connections are added only after the loop above, since they have no entry in `fds` this
    // round. The listener does not block, so accept4() fails once the queue is empty and ends the
    // loop.
    if (fds[0].revents)
      for (int fd; (fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
        clients_.emplace_back();
        clients_.back().fd = fd;
      }
  }
}

bool PictureServer::read_request(Client *c) {
  char buffer[4096];
  const ssize_t got = recv(c->fd, buffer, sizeof buffer, 0);
  // 0 means that the client closed the connection; EAGAIN only that nothing has arrived yet.
  if (got <= 0) return got < 0 && errno == EAGAIN;
  c->request.append(buffer, size_t(got));
  // A request may come in pieces: reading goes on until the blank line after the headers, or until
  // 65536 bytes are there.
  if (c->request.find("\r\n\r\n") == std::string::npos && c->request.size() < 65536) return true;
  // In "GET /a.png HTTP/1.1" the spaces are at 3 and 10, so the path is the six bytes from 4.
  const size_t start = c->request.find(' ') + 1;
  const std::string path = c->request.substr(start, c->request.find(' ', start) - start);
  c->path = path;
  std::lock_guard<std::mutex> hold(lock_);
  ++requests_[path];
  auto found = answers_.find(path);
  // Setting the answer turns the connection from reading to sending in run(). Held and unknown
  // paths get one too, and both are counted above.
  c->answer = found != answers_.end()
                  ? found->second
                  : std::make_shared<const Answer>(Answer{HttpResponse("404 Not Found", "Content-Length: 0\r\n", "")});
  c->next_ms = 0;
  return true;
}

// The client may hang up once it has read enough.
bool PictureServer::send_some(Client *c, long long now_ms) {
  const Answer &a = *c->answer;
  for (;;) {
    const bool in_bytes = c->sent < a.bytes.size();
    // Everything is sent; returning false closes the connection.
    if (!in_bytes && !a.endless) return false;
    const char *data = in_bytes ? a.bytes.data() + c->sent : filler().data();
    size_t size = in_bytes ? a.bytes.size() - c->sent : filler().size();
    if (a.each && size > a.each) size = a.each;
    // Without MSG_NOSIGNAL, a send after the client hung up would raise SIGPIPE and could end the
    // test program.
    const ssize_t put = send(c->fd, data, size, MSG_NOSIGNAL);
    if (put < 0) return errno == EAGAIN;
    // Filler is not counted, so `sent` stays at the end of the head and an endless body goes on.
    if (in_bytes) c->sent += size_t(put);
    // A slow answer sends one piece a call. Ten bytes, four at a time, go out as 4, 4 and 2 if the
    // socket takes each piece whole, and the third call returns false.
    if (a.each) {
      c->next_ms = now_ms + a.every_ms;
      return c->sent < a.bytes.size();
    }
  }
}

}  // namespace testing_support
