// SPDX-License-Identifier: GPL-2.0-or-later
// A small HTTP server of a test's own on 127.0.0.1, for users' pictures:
// each path answers with the bytes it was given (a whole response, status
// line and all), at once or a few at a time, or sends a body that never
// ends, or holds the connection and never answers.  Every connection is
// served side by side, so a slow one holds up no other.  Tests that
// use it run in a network namespace of their own, so nothing else reaches
// it.  Also the responses and the PNG files it serves, made here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

std::string HttpResponse(const std::string &status, const std::string &headers, const std::string &body);
// With Content-Type and Content-Length.
std::string HttpWithLength(const std::string &status, const std::string &type, const std::string &body);
std::string HttpOk(const std::string &type, const std::string &body);

// PNG pieces: a chunk with its length and CRC, and a whole picture of one
// opaque colour (0xRRGGBB), made without any picture library.
std::string PngChunk(const std::string &type, const std::string &data);
std::string BigEndian32(uint32_t value);
std::string SolidPng(uint32_t width, uint32_t height, uint32_t rgb);
// A few hundred bytes that claim width x height pixels: decoding them
// whole would ask for gigabytes.
std::string PngHeaderClaiming(uint32_t width, uint32_t height);

class PictureServer {
 public:
  // Served as the answer of a path that never answers.
  static constexpr const char *kHold = "";

  PictureServer();
  ~PictureServer();
  PictureServer(const PictureServer &) = delete;
  PictureServer &operator=(const PictureServer &) = delete;

  void serve(const std::string &path, const std::string &answer);
  // `answer`, `bytes` of it every `every_ms` milliseconds.
  void serve_slowly(const std::string &path, const std::string &answer, size_t bytes, int every_ms);
  // `head` (status line and headers), then body bytes for as long as the
  // client reads them.
  void serve_endless(const std::string &path, const std::string &head);
  // `answer`, held back from every request until release(path): the test
  // sees what the program shows before a picture comes.
  void serve_held(const std::string &path, const std::string &answer);
  void release(const std::string &path);
  // How many requests `path` had.
  int requests(const std::string &path);
  // All the requests there were.
  int all_requests();
  std::string url(const std::string &path) const;

 private:
  struct Answer {
    std::string bytes;
    size_t each = 0;  // 0: all at once
    int every_ms = 0;
    bool endless = false;
  };
  // One connection, from its request to its close; only the server's
  // thread touches them until the join.
  struct Client {
    int fd = -1;
    std::string request;
    std::string path;
    std::shared_ptr<const Answer> answer;  // null while the request is read
    size_t sent = 0;
    long long next_ms = 0;  // when the next few bytes of a slow answer are due
  };

  void run();
  // False once the connection is done with.
  bool read_request(Client *c);
  bool send_some(Client *c, long long now_ms);
  void add(const std::string &path, Answer answer);

  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int wake_[2] = {-1, -1};  // a held answer was released
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<const Answer>> answers_;
  std::map<std::string, int> requests_;
  std::set<std::string> held_;
  std::vector<Client> clients_;
};

}  // namespace testing_support
