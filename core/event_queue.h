// SPDX-License-Identifier: GPL-2.0-or-later
// event_queue.h - engine events on their way from the engine link's
// receive thread to the main thread.
//
// The library owns an event's data only while its callback runs, so the
// callback keeps an owned copy (QueuedEvent, made by CopyEvent in
// event_copy.h) and returns at once; the main thread takes the copies out
// in arrival order.  The queue is the one place the two threads share.
#pragma once

#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wexui.h"

class QueuedEvent {
 public:
  // The most char * members of any record kept (METRICS has nine).
  static constexpr size_t kMostTexts = 9;

  QueuedEvent() = default;
  // An event whose data this front end does not read.
  explicit QueuedEvent(WEXEVENT id) : id_(id) {}
  QueuedEvent(QueuedEvent &&other) noexcept;
  QueuedEvent &operator=(QueuedEvent &&other) noexcept;
  QueuedEvent(const QueuedEvent &) = delete;
  QueuedEvent &operator=(const QueuedEvent &) = delete;
  ~QueuedEvent();
  // An event with a text, or with data that is no record of the size its
  // event carries: kept as bytes, so the handler sees the size it came with.
  static QueuedEvent bytes(WEXEVENT id, const void *data, int data_size);
  // A record of `data_size` bytes at `data`, the char * members at the
  // offsets `texts` copied with it and those at `blanked` made empty.
  static QueuedEvent record(WEXEVENT id, const void *data, int data_size, const uint16_t *texts, size_t n_texts,
                            const uint16_t *blanked, size_t n_blanked);

  WEXEVENT id() const { return id_; }
  // The data as the library handed it over, its pointers into this copy;
  // valid while this event lives and is not moved.
  EventData view();
  // The bytes held, so the queue can tell how much it keeps.
  size_t held() const { return size_; }

  // Pieces of the pool that copies hold now, on every thread: what a test
  // looks at to see that every copy gave its bytes back.
  static size_t PooledInUse();
  // Gives the pool's blocks whose pieces are all unused back to the heap,
  // once a burst is over; returns the blocks the pool keeps.
  static size_t FreeUnusedPool();

 private:
  // `spare` more bytes are reserved for the texts of a record, so that an
  // event costs one allocation.
  static QueuedEvent bytes(WEXEVENT id, const void *data, int data_size, size_t spare);
  void keep_text(size_t field_offset, const char *text);
  void release();

  static constexpr uint32_t kNoText = UINT32_MAX;
  struct Link {
    uint32_t field;  // where the char * member sits in bytes_
    uint32_t text;   // where its text starts in bytes_, or kNoText
  };

  WEXEVENT id_ = 0;
  int data_size_ = 0;
  bool has_data_ = false;
  uint8_t links_ = 0;
  // The record or text, its NUL, then the record's texts: in a piece of the
  // pool when they fit one, else on the heap.
  char *bytes_ = nullptr;
  uint32_t size_ = 0;
  bool pooled_ = false;
  std::array<Link, kMostTexts> link_{};
};

// What a full queue does with an event.  Rows, pings, counts and chat
// lines are dropped and counted: a lost one is only a line or a row out of
// date, and the front end asks for the listing again.  What changes the
// session, or asks the user, must come through, or the front end would go
// on as if logged in to an engine that is gone, or never answer a question.
enum class WhenFull : uint8_t {
  kDrop,
  // Kept in a room of their own beyond the bound, so that an engine that
  // sends nothing but these is still bounded.
  kKeep,
  // WEX_ENGINE_LOST: the library raises one per loss of an engine it had
  // found, so these are bounded by the finds.
  kAlways,
};
WhenFull WhenFullOf(WEXEVENT id);

// The receive thread pushes into an inbox under a lock; the main thread
// moves everything the inbox holds to its own side in one go (gather(), once
// a pass, or take() when its side is empty) and takes from there without the
// lock.  A lock taken per event would let the main thread, preempted while
// it holds it, stop the receive thread for as long as the system gives it
// no processor, while the socket fills.
class EventQueue {
 public:
  // More than this many events waiting, none of them replaceable, and a
  // new one that WhenFullOf() lets go is dropped and counted.
  static constexpr size_t kMaxWaiting = 200000;
  // The events kept past kMaxWaiting (WhenFull::kKeep) have this many more
  // places; beyond them they too are dropped and counted.
  static constexpr size_t kKeptRoom = 4096;

  // Puts `event` last.  An event with a non-empty `key` replaces a waiting
  // one of the same key: the older is skipped and the newer keeps its own
  // place, so that nothing between them is seen out of order.  One waiting
  // on the taker's side is replaced when it is gathered.  True when the
  // queue was empty before.
  bool push(QueuedEvent event, std::string key);
  // Moves what the inbox holds to the taker's side.  Only one thread
  // gathers and takes.
  void gather();
  // The next event in arrival order; false when none waits.
  bool take(QueuedEvent *event);
  // Events dropped since the last call.
  uint64_t take_dropped();
  // Neither takes the lock: the main loop asks on every turn.
  bool has_work() const;
  size_t waiting() const;

 private:
  struct Slot {
    QueuedEvent event;
    std::string key;
    bool skipped = false;
  };

  bool room_for(WEXEVENT id) const;

  static constexpr size_t kCompactAfter = 4096;
  void compact();

  // What one gather() took from the inbox, in arrival order; `first` is the
  // number of its front slot in the order of everything gathered.
  struct Batch {
    std::deque<Slot> slots;
    uint64_t first = 0;
  };
  // The slot numbered `number` on the taker's side.
  Slot &taken_slot(uint64_t number);

  std::mutex lock_;
  // The inbox, under lock_.
  std::deque<Slot> slots_;
  size_t live_ = 0;  // slots_ not skipped
  // The slot of the latest event of each key.  The key is seen in a slot's
  // own, which stays put while the slot is in slots_ and on the taker's
  // side: a deque's push_back and swap move no element, and compact() makes
  // the map anew.
  std::unordered_map<std::string_view, uint64_t> latest_;
  // The taker's side: the inboxes gathered, each whole, so that a gather
  // touches only the keyed events it brings, not every event; never an
  // empty batch.  Slots are numbered across batches, by which
  // taking_latest_ finds one.
  std::deque<Batch> taking_;
  uint64_t next_number_ = 0;
  std::unordered_map<std::string_view, uint64_t> taking_latest_;
  // Events on both sides, not skipped: a full queue still takes
  // replacements.
  std::atomic<size_t> waiting_{0};
  std::atomic<uint64_t> dropped_{0};
};
