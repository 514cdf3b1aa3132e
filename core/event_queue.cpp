#include "event_queue.h"

#include <cstring>

QueuedEvent QueuedEvent::bytes(WEXEVENT id, const void *data, int data_size) {
  return bytes(id, data, data_size, 0);
}

QueuedEvent QueuedEvent::bytes(WEXEVENT id, const void *data, int data_size, size_t spare) {
  QueuedEvent e(id);
  e.data_size_ = data_size;
  if (!data || data_size < 0) return e;
  e.has_data_ = true;
  const char *from = static_cast<const char *>(data);
  // A text is followed by its NUL, which its size does not count.
  e.bytes_.reserve(size_t(data_size) + 1 + spare);
  e.bytes_.insert(e.bytes_.end(), from, from + data_size);
  e.bytes_.push_back('\0');
  return e;
}

QueuedEvent QueuedEvent::record(WEXEVENT id, const void *data, int data_size, const uint16_t *texts, size_t n_texts,
                                const uint16_t *blanked, size_t n_blanked) {
  assert(n_texts + n_blanked <= kMostTexts);
  const char *base = static_cast<const char *>(data);
  const char *text_of[kMostTexts];
  size_t text_bytes = 0;
  for (size_t i = 0; i < n_texts; ++i) {
    memcpy(&text_of[i], base + texts[i], sizeof text_of[i]);
    if (text_of[i]) text_bytes += strlen(text_of[i]) + 1;
  }
  QueuedEvent e = bytes(id, data, data_size, text_bytes + n_blanked);
  for (size_t i = 0; i < n_texts; ++i) e.keep_text(texts[i], text_of[i]);
  for (size_t i = 0; i < n_blanked; ++i) e.keep_text(blanked[i], "");
  return e;
}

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
  bool replaced = false;
  if (!key.empty()) {
    auto older = latest_.find(key);
    if (older != latest_.end()) {
      Slot &slot = slots_[older->second];
      slot.skipped = true;
      slot.event = QueuedEvent();
      live_--;
      replaced = true;
    }
  }
  if (!replaced && waiting_ >= kMaxWaiting) {
    dropped_++;
    return false;
  }
  if (slots_.size() > 2 * live_ + kCompactAfter) compact();
  slots_.push_back(Slot{std::move(event), std::move(key), false});
  if (!slots_.back().key.empty()) latest_[slots_.back().key] = slots_.size() - 1;
  live_++;
  // Counted after the slot is in, so a taker that sees the count finds it;
  // the count before tells emptiness even while the taker takes meanwhile.
  return !replaced && waiting_.fetch_add(1) == 0;
}

// Replaced events leave their slots behind until the taker moves them; a
// row updated without end while the queue is held would grow them without
// end.
void EventQueue::compact() {
  std::deque<Slot> kept;
  latest_.clear();
  for (Slot &slot : slots_) {
    if (slot.skipped) continue;
    kept.push_back(std::move(slot));
    if (!kept.back().key.empty()) latest_[kept.back().key] = kept.size() - 1;
  }
  slots_.swap(kept);
}

void EventQueue::gather() {
  std::deque<Slot> moved;
  std::unordered_map<std::string_view, size_t> keys;
  {
    std::lock_guard<std::mutex> hold(lock_);
    moved.swap(slots_);
    keys.swap(latest_);
    live_ = 0;
  }
  // Away from the lock: the inbox's map is freed, and an event waiting on
  // this side is replaced by a newer one of its key.
  for (Slot &slot : moved) {
    if (slot.skipped) continue;
    const uint64_t number = taking_first_ + taking_.size();
    taking_.push_back(std::move(slot));
    const std::string &key = taking_.back().key;
    if (key.empty()) continue;
    auto older = taking_latest_.find(key);
    if (older == taking_latest_.end()) {
      taking_latest_.emplace(key, number);
      continue;
    }
    Slot &replaced = taking_[size_t(older->second - taking_first_)];
    replaced.skipped = true;
    replaced.event = QueuedEvent();
    waiting_--;
    // The map's key is seen in the slot that now holds the latest.
    taking_latest_.erase(older);
    taking_latest_.emplace(key, number);
  }
}

bool EventQueue::take(QueuedEvent *event) {
  if (taking_.empty()) gather();
  while (!taking_.empty()) {
    Slot &front = taking_.front();
    const uint64_t number = taking_first_++;
    const bool skipped = front.skipped;
    // Forgotten while the slot still holds the key the map sees.
    if (!skipped && !front.key.empty()) {
      auto latest = taking_latest_.find(front.key);
      if (latest != taking_latest_.end() && latest->second == number) taking_latest_.erase(latest);
    }
    if (!skipped) *event = std::move(front.event);
    taking_.pop_front();
    if (skipped) continue;
    waiting_--;
    return true;
  }
  return false;
}

uint64_t EventQueue::take_dropped() { return dropped_.exchange(0); }

bool EventQueue::has_work() const { return waiting_ > 0 || dropped_ > 0; }

size_t EventQueue::waiting() const { return waiting_; }
