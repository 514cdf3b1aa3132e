// A small HTTP server of a test's own on 127.0.0.1, for users' pictures:
// each path answers with the bytes it was given (a whole response, status
// line and all), or holds the connection and never answers.  Tests that
// use it run in a network namespace of their own, so nothing else reaches
// it.  Also the responses and the PNG files it serves, made here.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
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

class PictureServer {
 public:
  // Served as the answer of a path that never answers.
  static constexpr const char *kHold = "";

  PictureServer();
  ~PictureServer();
  PictureServer(const PictureServer &) = delete;
  PictureServer &operator=(const PictureServer &) = delete;

  void serve(const std::string &path, const std::string &answer);
  // How many requests `path` had.
  int requests(const std::string &path);
  // All the requests there were.
  int all_requests();
  std::string url(const std::string &path) const;

 private:
  void run();
  void answer(int client);

  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::map<std::string, std::string> answers_;
  std::map<std::string, int> requests_;
  std::vector<int> held_;  // only the server's thread touches it until the join
};

}  // namespace testing_support
