// event_queue.h - engine events on their way from the engine link's
// receive thread to the main thread.
//
// The library owns an event's data only while its callback runs, so the
// callback keeps an owned copy (QueuedEvent) and returns at once; the main
// thread takes the copies out in arrival order.  The queue is the one place
// the two threads share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wexui.h"

class QueuedEvent {
 public:
  QueuedEvent() = default;
  // An event whose data this front end does not read.
  explicit QueuedEvent(WEXEVENT id) : id_(id) {}
  // An event with a text, or with data that is no record of the size its
  // event carries: kept as bytes, so the handler sees the size it came with.
  static QueuedEvent bytes(WEXEVENT id, const void *data, int data_size);
  // A record, its texts copied; `texts` are its char * members.
  template <class Record>
  static QueuedEvent record(WEXEVENT id, const Record &r, std::initializer_list<char *Record::*> texts) {
    QueuedEvent e = bytes(id, &r, int(sizeof r));
    for (char *Record::*field : texts) {
      size_t at = size_t(reinterpret_cast<const char *>(&(r.*field)) - reinterpret_cast<const char *>(&r));
      e.keep_text(at, r.*field);
    }
    return e;
  }

  WEXEVENT id() const { return id_; }
  // The data as the library handed it over, its pointers into this copy;
  // valid while this event lives and is not moved.
  EventData view();
  // The bytes held, so the queue can tell how much it keeps.
  size_t held() const { return bytes_.size() + texts_.size(); }

 private:
  void keep_text(size_t field_offset, const char *text);

  WEXEVENT id_ = 0;
  int data_size_ = 0;
  bool has_data_ = false;
  std::vector<char> bytes_;
  std::vector<char> texts_;
  // Where each char * member sits in bytes_, and where its text starts in
  // texts_ (npos for a null pointer).
  std::vector<std::pair<size_t, size_t>> links_;
};

class EventQueue {
 public:
  // More than this many events waiting, none of them replaceable, and a
  // new one is dropped and counted.
  static constexpr size_t kMaxWaiting = 200000;

  // Puts `event` last.  An event with a non-empty `key` replaces a waiting
  // one of the same key: the older is skipped and the newer keeps its own
  // place, so that nothing between them is seen out of order.  True when
  // the queue was empty before.
  bool push(QueuedEvent event, std::string key);
  // The next event in arrival order; false when none waits.
  bool take(QueuedEvent *event);
  // Events dropped since the last call.
  uint64_t take_dropped();
  bool has_work();
  size_t waiting();

 private:
  struct Slot {
    QueuedEvent event;
    std::string key;
    bool skipped = false;
  };

  static constexpr size_t kCompactAfter = 4096;
  void compact();

  std::mutex lock_;
  std::deque<Slot> slots_;
  uint64_t first_ = 0;  // the number of slots_.front() in arrival order
  size_t live_ = 0;
  uint64_t dropped_ = 0;
  std::unordered_map<std::string, uint64_t> latest_;
};
