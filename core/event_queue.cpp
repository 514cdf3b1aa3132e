// SPDX-License-Identifier: GPL-2.0-or-later
#include "event_queue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>

// The bytes of the copies.  A copy is made on the receive thread and freed
// on the main thread; from the heap, that costs an allocation per event on
// the thread that must keep up with the socket, and the allocator's locks
// between the two threads.  Most copies fit a piece of kPiece bytes: those
// come from a pool that grows by blocks up to kMostBlocks, the rest (and any
// once the pool is used up) from the heap.  Each thread keeps a few pieces
// of its own and trades them with the pool kBatch at a time, so a burst
// takes the pool's lock once per kBatch events.  Once a burst is over the
// pool frees the blocks all of whose pieces came back: which block a piece
// is in is worked out then, once, so that no event pays for it.
namespace {

constexpr size_t kPiece = 256;
constexpr size_t kPiecesPerBlock = 1024;
// 16 MiB: 65,536 events waiting at once before copies come from the heap.
constexpr size_t kMostBlocks = 64;
constexpr size_t kBatch = 64;

struct FreePiece {
  FreePiece *next;
};

class Pool {
 public:
  // Moves up to kBatch pieces to `list`; none when the pool is used up.
  size_t take(FreePiece *&list) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!free_ && blocks_ < kMostBlocks) grow();
    size_t n = 0;
    while (free_ && n < kBatch) {
      FreePiece *p = free_;
      free_ = p->next;
      p->next = list;
      list = p;
      ++n;
    }
    return n;
  }
  // Takes back `n` pieces, `first` linked to `last`.
  void give(FreePiece *first, FreePiece *last) {
    std::lock_guard<std::mutex> hold(lock_);
    last->next = free_;
    free_ = first;
  }
  // Frees the blocks none of whose pieces is in a copy or a thread's cache;
  // returns how many are kept.
  size_t free_unused_blocks() {
    std::lock_guard<std::mutex> hold(lock_);
    std::sort(block_, block_ + blocks_, std::less<>());
    size_t free_in[kMostBlocks] = {};
    for (FreePiece *p = free_; p; p = p->next) ++free_in[block_of(p)];
    for (FreePiece **link = &free_; *link;) {
      if (free_in[block_of(*link)] == kPiecesPerBlock)
        *link = (*link)->next;
      else
        link = &(*link)->next;
    }
    size_t kept = 0;
    for (size_t b = 0; b < blocks_; ++b) {
      if (free_in[b] == kPiecesPerBlock)
        free(block_[b]);
      else
        block_[kept++] = block_[b];
    }
    blocks_ = kept;
    return kept;
  }
  std::atomic<size_t> in_use{0};

 private:
  void grow() {
    char *block = static_cast<char *>(malloc(kPiece * kPiecesPerBlock));
    if (!block) return;
    block_[blocks_++] = block;
    for (size_t i = 0; i < kPiecesPerBlock; ++i) {
      FreePiece *p = reinterpret_cast<FreePiece *>(block + i * kPiece);
      p->next = free_;
      free_ = p;
    }
  }

  // The block that holds `p`, block_ sorted by address.
  size_t block_of(const FreePiece *p) const {
    const char *at = reinterpret_cast<const char *>(p);
    return size_t(std::upper_bound(block_, block_ + blocks_, at, std::less<>()) - block_) - 1;
  }

  std::mutex lock_;
  FreePiece *free_ = nullptr;
  char *block_[kMostBlocks];
  size_t blocks_ = 0;
};

// Never destroyed: a thread's pieces go back to it when the thread ends,
// which may be after the process's own destructors have run.
Pool &pool = *new Pool;

class Cache {
 public:
  char *get() {
    if (!list_) count_ = pool.take(list_);
    if (!list_) return nullptr;
    FreePiece *p = list_;
    list_ = p->next;
    --count_;
    pool.in_use.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<char *>(p);
  }
  void put(char *bytes) {
    FreePiece *p = reinterpret_cast<FreePiece *>(bytes);
    p->next = list_;
    list_ = p;
    ++count_;
    pool.in_use.fetch_sub(1, std::memory_order_relaxed);
    if (count_ >= 2 * kBatch) give_back(kBatch);
  }
  ~Cache() { give_back(count_); }

 private:
  void give_back(size_t n) {
    if (n == 0) return;
    FreePiece *first = list_, *last = list_;
    for (size_t i = 1; i < n; ++i) last = last->next;
    list_ = last->next;
    count_ -= n;
    pool.give(first, last);
  }

  FreePiece *list_ = nullptr;
  size_t count_ = 0;
};

thread_local Cache cache;

}  // namespace

size_t QueuedEvent::PooledInUse() { return pool.in_use.load(); }

size_t QueuedEvent::FreeUnusedPool() { return pool.free_unused_blocks(); }

QueuedEvent::QueuedEvent(QueuedEvent &&other) noexcept { *this = std::move(other); }

QueuedEvent &QueuedEvent::operator=(QueuedEvent &&other) noexcept {
  if (this == &other) return *this;
  release();
  id_ = other.id_;
  data_size_ = other.data_size_;
  has_data_ = other.has_data_;
  links_ = other.links_;
  link_ = other.link_;
  bytes_ = other.bytes_;
  size_ = other.size_;
  pooled_ = other.pooled_;
  other.bytes_ = nullptr;
  other.size_ = 0;
  other.has_data_ = false;
  other.links_ = 0;
  return *this;
}

QueuedEvent::~QueuedEvent() { release(); }

void QueuedEvent::release() {
  if (!bytes_) return;
  if (pooled_)
    cache.put(bytes_);
  else
    free(bytes_);
  bytes_ = nullptr;
  size_ = 0;
}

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
  const size_t room = size_t(data_size) + 1 + spare;
  if (room <= kPiece) e.bytes_ = cache.get();
  e.pooled_ = e.bytes_ != nullptr;
  if (!e.bytes_) e.bytes_ = static_cast<char *>(malloc(room));
  if (!e.bytes_) throw std::bad_alloc();
  memcpy(e.bytes_, from, size_t(data_size));
  e.bytes_[data_size] = '\0';
  e.size_ = uint32_t(data_size) + 1;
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
  link.text = size_;
  const size_t n = strlen(text) + 1;
  memcpy(bytes_ + size_, text, n);
  size_ += uint32_t(n);
}

EventData QueuedEvent::view() {
  if (!has_data_) return EventData{nullptr, data_size_};
  for (size_t i = 0; i < links_; ++i) {
    char *text = link_[i].text == kNoText ? nullptr : &bytes_[link_[i].text];
    memcpy(&bytes_[link_[i].field], &text, sizeof text);
  }
  return EventData{bytes_, data_size_};
}

WhenFull WhenFullOf(WEXEVENT id) {
  switch (id) {
    case WEX_ENGINE_LOST:
      return WhenFull::kAlways;
    // The link's state: found, attached, held by another, detached.
    case WEX_ENGINE_HERE:
    case WEX_ATTACH:
    case WEX_ENGINE_IN_USE:
    case WEX_DETACH:
    // The login and the mode it ends in.
    case WEX_NOT_LOGGED_IN:
    case WEX_AUTHENTICATION_FAILED:
    case WEX_LOGGED_IN:
    case WEX_USER_DATA:
    case WEX_CONNECTED_MESSENGER:
    case WEX_CONNECTED_ARENA:
    // Where the user is, which the session keeps to go back to.
    case WEX_VECTOR:
    case WEX_CHATMODE:
    case WEX_ARENA_STATUS:
    // What the user may do.
    case WEX_MODERATOR_PRIVILEGES:
    case WEX_ADMINS_REPLACED:
    // Questions to the user.
    case WEX_VECTOR_DISALLOWED:
    case WEX_INVITE:
      return WhenFull::kKeep;
    default:
      return WhenFull::kDrop;
  }
}

bool EventQueue::room_for(WEXEVENT id) const {
  switch (WhenFullOf(id)) {
    case WhenFull::kDrop: return waiting_ < kMaxWaiting;
    case WhenFull::kKeep: return waiting_ < kMaxWaiting + kKeptRoom;
    case WhenFull::kAlways: return true;
  }
  return true;
}

bool EventQueue::push(QueuedEvent event, std::string key) {
  std::lock_guard<std::mutex> hold(lock_);
  bool replaced = false;
  // The map's key is seen in the older slot: its entry comes out, and goes
  // back in with the newer's key below, without an allocation.
  decltype(latest_)::node_type entry;
  if (!key.empty()) {
    auto older = latest_.find(key);
    if (older != latest_.end()) {
      Slot &slot = slots_[older->second];
      slot.skipped = true;
      slot.event = QueuedEvent();
      live_--;
      replaced = true;
      entry = latest_.extract(older);
    }
  }
  if (!replaced && !room_for(event.id())) {
    dropped_++;
    return false;
  }
  if (slots_.size() > 2 * live_ + kCompactAfter) compact();
  slots_.push_back(Slot{std::move(event), std::move(key), false});
  if (entry) {
    entry.key() = slots_.back().key;
    entry.mapped() = slots_.size() - 1;
    latest_.insert(std::move(entry));
  } else if (!slots_.back().key.empty()) {
    latest_.emplace(slots_.back().key, slots_.size() - 1);
  }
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
  Batch batch;
  std::unordered_map<std::string_view, uint64_t> keys;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (slots_.empty()) return;
    batch.slots.swap(slots_);
    keys.swap(latest_);
    live_ = 0;
  }
  // Away from the lock: an event waiting on this side is replaced by a newer
  // one of its key.  The inbox held only the latest of each key unskipped.
  batch.first = next_number_;
  next_number_ += batch.slots.size();
  taking_.push_back(std::move(batch));
  const uint64_t first = taking_.back().first;
  for (const auto &[key, index] : keys) {
    const uint64_t number = first + index;
    auto older = taking_latest_.find(key);
    if (older == taking_latest_.end()) {
      taking_latest_.emplace(key, number);
      continue;
    }
    Slot &replaced = taken_slot(older->second);
    replaced.skipped = true;
    replaced.event = QueuedEvent();
    waiting_--;
    // The map's key is seen in the slot that now holds the latest.
    auto entry = taking_latest_.extract(older);
    entry.key() = key;
    entry.mapped() = number;
    taking_latest_.insert(std::move(entry));
  }
}

EventQueue::Slot &EventQueue::taken_slot(uint64_t number) {
  // The last batch whose first slot is at or before `number`.
  auto after = std::upper_bound(taking_.begin(), taking_.end(), number,
                                [](uint64_t n, const Batch &b) { return n < b.first; });
  Batch &b = *std::prev(after);
  return b.slots[size_t(number - b.first)];
}

bool EventQueue::take(QueuedEvent *event) {
  if (taking_.empty()) gather();
  while (!taking_.empty()) {
    Batch &batch = taking_.front();
    Slot &front = batch.slots.front();
    const uint64_t number = batch.first++;
    const bool skipped = front.skipped;
    // Forgotten while the slot still holds the key the map sees.
    if (!skipped && !front.key.empty()) {
      auto latest = taking_latest_.find(front.key);
      if (latest != taking_latest_.end() && latest->second == number) taking_latest_.erase(latest);
    }
    if (!skipped) *event = std::move(front.event);
    batch.slots.pop_front();
    if (batch.slots.empty()) taking_.pop_front();
    if (skipped) continue;
    waiting_--;
    return true;
  }
  return false;
}

uint64_t EventQueue::take_dropped() { return dropped_.exchange(0); }

bool EventQueue::has_work() const { return waiting_ > 0 || dropped_ > 0; }

size_t EventQueue::waiting() const { return waiting_; }
