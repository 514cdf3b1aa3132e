// SPDX-License-Identifier: GPL-2.0-or-later
// line_output.h - ziruza-text's lines on their way to standard output.
//
// A reader that stops reading must not stop the program: its main thread
// would stop applying events, the queue would fill, and a line typed would
// go unanswered.  The lines go into a buffer that a thread of its own
// writes out, waiting for the reader as long as it must; the main thread
// never waits.  Past `room` bytes not yet written, a line that may go (a
// chat line, a row) is dropped and counted; the others are kept up to
// `kept_room`, beyond which they are dropped and counted too, so the buffer
// stays bounded whatever the engine sends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class LineOutput {
 public:
  static constexpr size_t kRoom = size_t(2) << 20;
  static constexpr size_t kKeptRoom = size_t(8) << 20;

  // Writes to `fd`, which it takes and closes.  `changed` runs on the main
  // context when the buffer has emptied after lines were dropped, and when
  // a write failed.
  LineOutput(int fd, void (*changed)(), size_t room = kRoom, size_t kept_room = kKeptRoom);
  // Writes what is left, for as long as the reader takes to read it, unless
  // a write has failed.
  ~LineOutput();
  LineOutput(const LineOutput &) = delete;
  LineOutput &operator=(const LineOutput &) = delete;

  // A line that may be dropped would be now: the caller can spare making it.
  bool full() const { return unwritten_ >= room_; }
  // Half the room is free again: the drops can be told without the next
  // line that may go being dropped at once, and told again.
  bool has_room() const { return unwritten_ <= room_ / 2; }
  // A line of `bytes` would be taken now, and still be when put next: the
  // writer only ever makes room.
  bool fits(size_t bytes, bool may_drop) const { return unwritten_ + bytes <= (may_drop ? room_ : kept_room_); }
  // False when the line was dropped, and counted.
  bool put(const std::string &line, bool may_drop);
  // `n` more were dropped before they came here (by the queue).
  void count_dropped(uint64_t n) { dropped_ += n; }
  // Counted by the thread that puts only.
  uint64_t dropped() const { return dropped_; }
  uint64_t take_dropped() { return dropped_.exchange(0); }
  // The errno of the write that failed; 0 while none has.
  int error() const { return error_; }

 private:
  void write_out();

  const int fd_;
  void (*const changed_)();
  const size_t room_, kept_room_;
  std::mutex lock_;
  std::condition_variable woken_;
  std::string pending_;  // under lock_
  bool ending_ = false;  // under lock_
  // Taken in and not yet written, pending_ and the writer's batch.
  std::atomic<size_t> unwritten_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<int> error_{0};
  std::thread writer_;
};
