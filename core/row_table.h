// SPDX-License-Identifier: GPL-2.0-or-later
// row_table.h - the model's rows of a list that may hold 100,000 of them
// (the arenas, the arena's users), by their key text.
//
// An std::unordered_map<std::string, V> costs a node (links, the string,
// the value, the cached hash), a second allocation for any key past the
// string's own room, and a bucket: some 120 bytes a row.  Here a row is one
// allocation, the value and then the key's bytes with their NUL (keys hold
// no NUL: they are texts the engine sent), and the table is an array of
// pointers to rows searched by linear probing; a row erased pulls the rows
// after it back so that no probe sequence is left with a hole (no
// tombstones).  The hashes are worked out again where needed, not kept: a
// row of 100,000 arenas is then 48 bytes and its slot 10.  The part of
// unordered_map the model and the front ends use: an entry is read as
// .first (the key, valid while the row is) and .second (the value).
// Iterators hold until the table changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

template <typename V>
class RowTable {
  struct Row {
    V value;
    const char *text() const { return reinterpret_cast<const char *>(this + 1); }
    std::string_view key() const { return text(); }
    bool is(std::string_view key) const {
      return strncmp(text(), key.data(), key.size()) == 0 && text()[key.size()] == '\0';
    }
  };

 public:
  using Entry = std::pair<std::string_view, V &>;

  class iterator {
   public:
    struct Arrow {
      Entry entry;
      Entry *operator->() { return &entry; }
    };
    Entry operator*() const { return Entry((*at_)->key(), (*at_)->value); }
    Arrow operator->() const { return Arrow{**this}; }
    iterator &operator++() {
      ++at_;
      skip();
      return *this;
    }
    bool operator==(const iterator &other) const { return at_ == other.at_; }
    bool operator!=(const iterator &other) const { return at_ != other.at_; }

   private:
    friend class RowTable;
    iterator(Row *const *at, Row *const *end) : at_(at), end_(end) { skip(); }
    void skip() {
      while (at_ != end_ && !*at_) ++at_;
    }
    Row *const *at_;
    Row *const *end_;
  };

  RowTable() = default;
  RowTable(const RowTable &) = delete;
  RowTable &operator=(const RowTable &) = delete;
  RowTable(RowTable &&other) noexcept { *this = std::move(other); }
  RowTable &operator=(RowTable &&other) noexcept {
    if (this == &other) return *this;
    clear();
    slots_.swap(other.slots_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~RowTable() { clear(); }

  iterator begin() const { return iterator(slots_.data(), slots_.data() + slots_.size()); }
  iterator end() const { return iterator(slots_.data() + slots_.size(), slots_.data() + slots_.size()); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  iterator find(std::string_view key) const {
    if (slots_.empty()) return end();
    const size_t at = slot_of(key);
    if (!slots_[at]) return end();
    return iterator(slots_.data() + at, slots_.data() + slots_.size());
  }
  size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }

  // Adds `key` with `value` unless it is there; like unordered_map's.
  bool emplace(std::string_view key, V value) {
    if (!slots_.empty() && slots_[slot_of(key)]) return false;
    add(key, std::move(value));
    return true;
  }
  V &operator[](std::string_view key) {
    if (!slots_.empty()) {
      Row *row = slots_[slot_of(key)];
      if (row) return row->value;
    }
    return add(key, V{})->value;
  }
  V &at(std::string_view key) {
    iterator found = find(key);
    if (found == end()) throw std::out_of_range("RowTable::at");
    return (*found).second;
  }

  size_t erase(std::string_view key) {
    if (slots_.empty()) return 0;
    size_t hole = slot_of(key);
    if (!slots_[hole]) return 0;
    drop(slots_[hole]);
    slots_[hole] = nullptr;
    --size_;
    // The rows after the hole that would no longer be found move back.
    const size_t mask = slots_.size() - 1;
    for (size_t next = (hole + 1) & mask; slots_[next]; next = (next + 1) & mask) {
      const size_t home = hash_of(slots_[next]->key()) & mask;
      if (((next - home) & mask) >= ((next - hole) & mask)) {
        slots_[hole] = slots_[next];
        slots_[next] = nullptr;
        hole = next;
      }
    }
    return 1;
  }

  void clear() {
    for (Row *row : slots_)
      if (row) drop(row);
    std::vector<Row *>().swap(slots_);
    size_ = 0;
  }

 private:
  static size_t hash_of(std::string_view key) { return std::hash<std::string_view>()(key); }

  // Where `key` is, or the empty slot where it would go; slots_ not empty.
  size_t slot_of(std::string_view key) const {
    const size_t mask = slots_.size() - 1;
    size_t at = hash_of(key) & mask;
    while (slots_[at] && !slots_[at]->is(key)) at = (at + 1) & mask;
    return at;
  }

  Row *add(std::string_view key, V value) {
    // At most 7 of 8 slots full: 100,000 rows take 131,072 slots.
    if ((size_ + 1) * 8 > slots_.size() * 7) grow();
    void *bytes = malloc(sizeof(Row) + key.size() + 1);
    if (!bytes) throw std::bad_alloc();
    Row *row = new (bytes) Row{std::move(value)};
    char *text = reinterpret_cast<char *>(row + 1);
    memcpy(text, key.data(), key.size());
    text[key.size()] = '\0';
    slots_[slot_of(key)] = row;
    ++size_;
    return row;
  }

  void grow() {
    std::vector<Row *> old(slots_.empty() ? 16 : slots_.size() * 2, nullptr);
    old.swap(slots_);  // now the rows to move
    const size_t mask = slots_.size() - 1;
    for (Row *row : old) {
      if (!row) continue;
      size_t at = hash_of(row->key()) & mask;
      while (slots_[at]) at = (at + 1) & mask;
      slots_[at] = row;
    }
  }

  static void drop(Row *row) {
    row->~Row();
    free(row);
  }

  std::vector<Row *> slots_;  // a power of two of them, or none
  size_t size_ = 0;
};
