/*
 * Copies engine events into owned buffers and hands them from one thread to another in arrival
 * order. A slot's number is first_ plus its index in slots_, and latest_ maps a key to the number
 * of its waiting slot, so push(), take() and compact() must change these together under lock_.
 */
#include "event_queue.h"

#include <cstring>

QueuedEvent QueuedEvent::bytes(WEXEVENT id, const void *data, int data_size) {
  return bytes(id, data, data_size, 0);
}

QueuedEvent QueuedEvent::bytes(WEXEVENT id, const void *data, int data_size, size_t spare) {
  QueuedEvent e(id);
  e.data_size_ = data_size;
  // Null data keeps its reported size, and view() gives both back; non-null data of size 0 still
  // yields a valid pointer to a NUL.
  if (!data || data_size < 0) return e;
  e.has_data_ = true;
  const char *from = static_cast<const char *>(data);
  // A text is followed by its NUL, which its size does not count.
  e.bytes_.reserve(size_t(data_size) + 1 + spare);
  e.bytes_.insert(e.bytes_.end(), from, from + data_size);
  e.bytes_.push_back('\0');
  return e;
}

// Offsets are stored, not pointers, because bytes_ may move as it grows. After a 32-byte record
// and its NUL, a first text "abc" starts at 33 and the next at 37.
void QueuedEvent::keep_text(size_t field_offset, const char *text) {
  Link &link = link_[links_++];
  link.field = uint32_t(field_offset);
  if (!text) {
    link.text = kNoText;
    return;
  }
  link.text = uint32_t(bytes_.size());
  bytes_.insert(bytes_.end(), text, text + strlen(text) + 1);
}

EventData QueuedEvent::view() {
  if (!has_data_) return EventData{nullptr, data_size_};
  for (size_t i = 0; i < links_; ++i) {
    char *text = link_[i].text == kNoText ? nullptr : &bytes_[link_[i].text];
    memcpy(&bytes_[link_[i].field], &text, sizeof text);
  }
  return EventData{bytes_.data(), data_size_};
}

bool EventQueue::push(QueuedEvent event, std::string key) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool was_empty = live_ == 0;
  bool replaced = false;
  if (!key.empty()) {
    auto older = latest_.find(key);
    if (older != latest_.end()) {
      Slot &slot = slots_[size_t(older->second - first_)];
      slot.skipped = true;
      // Frees the old data now, but the slot stays so that later slots keep their numbers.
      slot.event = QueuedEvent();
      live_--;
      replaced = true;
    }
  }
  // A replacement has just given up its predecessor's place, so the limit does not apply to it.
  if (!replaced && live_ >= kMaxWaiting) {
    dropped_++;
    return was_empty;
  }
  // With 10 live events this compacts above 4116 slots. It must come before the new number is
  // taken, since compacting renumbers the slots.
  if (slots_.size() > 2 * live_ + kCompactAfter) compact();
  if (!key.empty()) latest_[key] = first_ + slots_.size();
  slots_.push_back(Slot{std::move(event), std::move(key), false});
  live_++;
  return was_empty;
}

// Replaced events leave their slots behind until they come up; a row
// updated without end while the queue is held would grow them without end.
void EventQueue::compact() {
  std::deque<Slot> kept;
  latest_.clear();
  for (Slot &slot : slots_) {
    if (slot.skipped) continue;
    if (!slot.key.empty()) latest_[slot.key] = first_ + kept.size();
    kept.push_back(std::move(slot));
  }
  slots_.swap(kept);
}

bool EventQueue::take(QueuedEvent *event) {
  std::lock_guard<std::mutex> hold(lock_);
  while (!slots_.empty()) {
    Slot slot = std::move(slots_.front());
    slots_.pop_front();
    const uint64_t number = first_++;
    if (slot.skipped) continue;
    if (!slot.key.empty()) {
      auto latest = latest_.find(slot.key);
      // A key left behind would point below first_, and the next push() of it would index outside
      // slots_.
      if (latest != latest_.end() && latest->second == number) latest_.erase(latest);
    }
    live_--;
    *event = std::move(slot.event);
    return true;
  }
  return false;
}

uint64_t EventQueue::take_dropped() {
  std::lock_guard<std::mutex> hold(lock_);
  uint64_t dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

bool EventQueue::has_work() {
  std::lock_guard<std::mutex> hold(lock_);
  return live_ > 0 || dropped_ > 0;
}

size_t EventQueue::waiting() {
  std::lock_guard<std::mutex> hold(lock_);
  return live_;
}
