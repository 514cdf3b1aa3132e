#include "picture_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testing_support {

namespace {

uint32_t crc32_of(const std::string &bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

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
  do {
    const size_t size = data.size() - at < 65535 ? data.size() - at : 65535;
    const bool last = at + size == data.size();
    out += char(last ? 1 : 0);
    out += char(size & 0xff);
    out += char(size >> 8);
    out += char(~size & 0xff);
    out += char((~size >> 8) & 0xff);
    out += data.substr(at, size);
    at += size;
  } while (at < data.size());
  return out + BigEndian32(adler32_of(data));
}

}  // namespace

std::string HttpResponse(const std::string &status, const std::string &headers, const std::string &body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

std::string HttpWithLength(const std::string &status, const std::string &type, const std::string &body) {
  return HttpResponse(status, "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
                      body);
}

std::string HttpOk(const std::string &type, const std::string &body) { return HttpWithLength("200 OK", type, body); }

std::string BigEndian32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string PngChunk(const std::string &type, const std::string &data) {
  return BigEndian32(uint32_t(data.size())) + type + data + BigEndian32(crc32_of(type + data));
}

std::string SolidPng(uint32_t width, uint32_t height, uint32_t rgb) {
  const std::string ihdr = BigEndian32(width) + BigEndian32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  std::string row(1, '\0');  // no filter
  for (uint32_t x = 0; x < width; ++x) row += {char(rgb >> 16), char(rgb >> 8), char(rgb)};
  std::string pixels;
  for (uint32_t y = 0; y < height; ++y) pixels += row;
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", zlib_stored(pixels)) +
         PngChunk("IEND", "");
}

PictureServer::PictureServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (bind(listener_, reinterpret_cast<sockaddr *>(&at), size) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &size) != 0)
    ADD_FAILURE() << "the picture server cannot listen";
  port_ = ntohs(at.sin_port);
  if (pipe(stop_) != 0) ADD_FAILURE() << "no pipe";
  thread_ = std::thread([this] { run(); });
}

PictureServer::~PictureServer() {
  if (write(stop_[1], "x", 1) != 1) ADD_FAILURE() << "the picture server does not stop";
  thread_.join();
  for (int fd : held_) close(fd);
  close(listener_);
  close(stop_[0]);
  close(stop_[1]);
}

void PictureServer::serve(const std::string &path, const std::string &answer) {
  std::lock_guard<std::mutex> hold(lock_);
  answers_[path] = answer;
}

int PictureServer::requests(const std::string &path) {
  std::lock_guard<std::mutex> hold(lock_);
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
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) answer(client);
  }
}

void PictureServer::answer(int client) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, size_t(got));
  }
  const size_t start = request.find(' ') + 1;
  const std::string path = request.substr(start, request.find(' ', start) - start);
  std::string answer;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++requests_[path];
    auto found = answers_.find(path);
    answer = found == answers_.end() ? HttpResponse("404 Not Found", "Content-Length: 0\r\n", "") : found->second;
  }
  if (answer.empty()) {
    held_.push_back(client);
    return;
  }
  // The client may hang up once it has read enough.
  for (size_t sent = 0; sent < answer.size();) {
    const ssize_t put = send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) break;
    sent += size_t(put);
  }
  close(client);
}

}  // namespace testing_support
