// SPDX-License-Identifier: LGPL-2.1-or-later
// The datagrams the reader has taken off the socket and the decoder has not
// decoded yet, in the order they came: one reader puts, one decoder takes.
//
// Bounded and allocated once: at most `most_entries` datagrams and
// `most_bytes` of their bytes, fewer when reset() asks for fewer (tests).
// The bytes lie one after another in a circle, each datagram's whole, with a
// byte more for the decoder's terminating NUL; one that would not fit before
// the circle's end starts again at its beginning.
#pragma once

#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

struct ring_entry {
  // Where its bytes begin, counted from the first byte ever put.
  uint64_t start;
  uint32_t length;
  // The kernel's drop counter as the reader last saw it, at this datagram.
  uint32_t kernel_drops;
  // The sender; for a refusal, the address the refused datagram went to.
  sockaddr_in from;
  // Not a datagram: the system refused one the library sent.
  bool refusal;
};

class DatagramRing {
 public:
  static constexpr size_t most_entries = 65536;
  static constexpr size_t most_bytes = 8 << 20;

  DatagramRing() : entries_(new ring_entry[most_entries]), bytes_(new char[most_bytes]) {}

  // Empties the ring and bounds it at `entries` datagrams, each as long as
  // `longest` bytes.  Only while neither the reader nor the decoder runs.
  void reset(size_t entries, size_t longest) {
    entry_room_ = std::min(std::max<size_t>(entries, 1), most_entries);
    byte_room_ = std::min(std::max(entry_room_ * (longest + 1), longest + 1), most_bytes);
    head_ = 0;
    put_at_ = 0;
    published_ = 0;
    shown_ = 0;
    tail_ = 0;
  }

  // --- the reader --------------------------------------------------------

  // How many more datagrams the ring takes now, as far as their number goes.
  size_t entries_free() const { return entry_room_ - static_cast<size_t>(head_ - tail_.load()); }

  // Whether a datagram of `length` bytes fits now.
  bool fits(uint32_t length) const {
    uint64_t start;
    return place(length, &start);
  }

  // Copies a datagram (or a refusal, with no bytes) in behind the others;
  // false when the ring has no room for it.  Unseen by the decoder until
  // publish().
  bool put(const char *bytes, uint32_t length, const sockaddr_in &from, uint32_t kernel_drops, bool refusal) {
    uint64_t start;
    if (!place(length, &start)) return false;
    if (length > 0) memcpy(bytes_.get() + start % byte_room_, bytes, length);
    entries_[head_ % entry_room_] = ring_entry{start, length, kernel_drops, from, refusal};
    ++head_;
    put_at_ = start + length + 1;
    return true;
  }

  // Shows the decoder what was put; true when there was something.
  bool publish() {
    if (published_ == head_) return false;
    published_ = head_;
    shown_.store(head_);
    return true;
  }

  // How many datagrams the decoder has taken so far.
  uint64_t taken() const { return tail_.load(); }

  // --- the decoder -------------------------------------------------------

  size_t waiting() const { return static_cast<size_t>(shown_.load() - tail_.load(std::memory_order_relaxed)); }
  // The oldest, while waiting() > 0; its bytes stay until take().
  const ring_entry &oldest() const { return entries_[tail_.load(std::memory_order_relaxed) % entry_room_]; }
  char *bytes_of(const ring_entry &e) { return bytes_.get() + e.start % byte_room_; }
  // Gives the oldest datagram's room back.
  void take() { tail_.store(tail_.load(std::memory_order_relaxed) + 1); }

 private:
  // Where the next datagram of `length` bytes would begin; false when the
  // ring has no room for it.
  bool place(uint32_t length, uint64_t *start) const {
    const uint64_t tail = tail_.load();
    if (head_ - tail == entry_room_) return false;
    const size_t need = length + 1;
    *start = put_at_;
    const size_t offset = *start % byte_room_;
    if (offset + need > byte_room_) *start += byte_room_ - offset;
    const uint64_t oldest = head_ == tail ? *start : entries_[tail % entry_room_].start;
    return *start + need - oldest <= byte_room_;
  }

  std::unique_ptr<ring_entry[]> entries_;
  std::unique_ptr<char[]> bytes_;
  size_t entry_room_ = most_entries;
  size_t byte_room_ = most_bytes;
  // The reader's: the next entry, the next byte, what it showed last.
  uint64_t head_ = 0;
  uint64_t put_at_ = 0;
  uint64_t published_ = 0;
  // Entries below shown_ are the decoder's to read; below tail_, the
  // reader's to overwrite.  Sequentially consistent, as the flags by which
  // each side asks the other for a wake-up are: a side that sets its flag
  // and then finds nothing new cannot miss the other's next step.
  std::atomic<uint64_t> shown_{0};
  std::atomic<uint64_t> tail_{0};
};
