// SPDX-License-Identifier: GPL-2.0-or-later
#include "list_rows.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <string_view>
#include <vector>

#include "support.h"

namespace {

// What every row begins with.  A row is one block from g_malloc, its
// texts behind its fixed part.
struct RowHead {
  // Makers leave this 0 and SortedRows::insert() sets it before the row is placed; update() and
  // sort_by() leave it alone, so a row keeps its rank among equals for as long as it is listed.
  uint32_t seq;  // arrival: orders rows of equal value as a sorted store does
};

// The collation key of `name`, kept only where it differs from the name
// (in the C locale, for one) or the name does not end the row's text.
struct Collated {
  std::string key;
  bool stored;
};

// Copies GLib's key into a std::string so that the GLib block can be freed here. `ends_text` says
// whether the name runs up to the row text's terminator; only then can the name inside that text
// serve as a C string for strcmp(), so otherwise the key is stored even when it equals the name.
Collated collate(const std::string &name, bool ends_text) {
  gchar *key = g_utf8_collate_key(name.c_str(), -1);
  Collated c{key, !ends_text || strcmp(key, name.c_str()) != 0};
  g_free(key);
  return c;
}

// The short name as LastPiece() cuts it, the last non-empty piece of the
// path: a trailing "/" is no piece.
std::string_view short_name(std::string_view path) {
  // With "/a/b/" the last character that is no slash is at 3 and the slash before it at 2, so the
  // piece starts at 3 and is 3 - 3 + 1 = 1 long: "b". A path without any slash starts at 0 and is
  // returned whole.
  const size_t end = path.find_last_not_of('/');
  // An empty piece still points into the path, so that its text is "".
  if (end == std::string_view::npos) return path.substr(0, 0);
  const size_t slash = path.find_last_of('/', end);
  const size_t at = slash == std::string_view::npos ? 0 : slash + 1;
  return path.substr(at, end - at + 1);
}

// One arena: the path, then the short name's collation key where stored.
// Sixteen bytes before the text: with a path of 24 the block is 48.
struct ArenaRow {
  RowHead head;
  uint32_t users;
  uint32_t private_arenas;
  uint32_t key_at : 30;  // in text(): the stored key, or the short name ending the path
  uint32_t locked : 1;
  uint32_t user_made : 1;

  char *text() { return reinterpret_cast<char *>(this + 1); }
  const char *path() { return text(); }
  const char *key() { return text() + key_at; }
};

// Builds the row in a single g_malloc block sized for the fixed part, the path with its terminator
// and, where stored, the key with its own. The caller owns the row until SortedRows::insert()
// takes it over.
ArenaRow *make_arena(const std::string &path, ArenaCounts counts, bool locked, bool user_made) {
  const std::string_view name = short_name(path);
  // short_name() returns a view into `path` itself, so the pointer difference is the name's
  // offset. For "/a/b" it is 3, and 3 + 1 equals the length 4: the name ends the text. For "/a/b/"
  // it is 3 + 1 against 5, so the key must be stored.
  const size_t at = size_t(name.data() - path.data());
  const Collated key = collate(std::string(name), at + name.size() == path.size());
  const size_t key_size = key.stored ? key.key.size() + 1 : 0;
  auto *row = static_cast<ArenaRow *>(g_malloc(sizeof(ArenaRow) + path.size() + 1 + key_size));
  row->head.seq = 0;
  row->users = counts.users;
  row->private_arenas = counts.private_arenas;
  // A stored key begins just behind the path's terminator: for "/a/b/", five characters long, at
  // 6. Otherwise key() reads the tail of the path, for "/a/b" from 3.
  row->key_at = key.stored ? uint32_t(path.size() + 1) : uint32_t(at);
  row->locked = locked;
  row->user_made = user_made;
  // The size plus one takes the terminator along; path(), and key() where it reads the path's
  // tail, depend on it.
  memcpy(row->text(), path.c_str(), path.size() + 1);
  if (key.stored) memcpy(row->text() + row->key_at, key.key.c_str(), key_size);
  return row;
}

// One user of the arena: the name, then its collation key where stored.
// The console, rarely known, is a text of its own.  Thirty-two bytes
// before the text: with a name of 11 the block is 48.
struct UserRow {
  RowHead head;
  uint32_t ping;
  uint32_t status : 2;  // 0 to 3
  uint32_t talking : 1;
  uint32_t key_stored : 1;
  char *console;      // null: none
  GdkPixbuf *avatar;  // a reference, or null

  char *text() { return reinterpret_cast<char *>(this + 1); }
  const char *name() { return text(); }
  // The stored key has no offset of its own: it is found by stepping over the name and its
  // terminator, so make_user() must write it exactly there.
  const char *key() { return key_stored ? text() + strlen(text()) + 1 : text(); }
};

// The row gets its own copy of the console text and its own reference to the avatar, both given up
// in UserKind::free(). The caller's `shown` may go away afterwards.
UserRow *make_user(const std::string &name, const ArenaUserShown &shown) {
  const Collated key = collate(name, true);
  const size_t key_size = key.stored ? key.key.size() + 1 : 0;
  auto *row = static_cast<UserRow *>(g_malloc(sizeof(UserRow) + name.size() + 1 + key_size));
  row->head.seq = 0;
  row->ping = shown.ping;
  // The field has two bits, so the mask keeps the low two of whatever comes in: 5 is kept as 1.
  row->status = shown.status & 3;
  row->talking = shown.talking;
  row->key_stored = key.stored;
  row->console = shown.console.empty() ? nullptr : g_strdup(shown.console.c_str());
  row->avatar = shown.avatar ? GDK_PIXBUF(g_object_ref(shown.avatar)) : nullptr;
  memcpy(row->text(), name.c_str(), name.size() + 1);
  if (key.stored) memcpy(row->text() + name.size() + 1, key.key.c_str(), key_size);
  return row;
}

template <typename Number>
int compare_numbers(Number a, Number b) {
  // Gives -1, 0 or 1 without subtracting the values: for unsigned 2 and 5 a difference would wrap
  // to a huge number, while this is 0 - 1 = -1.
  return (a > b) - (a < b);
}

// What differs between the lists: the columns, how a row reads, sorts,
// is found and is freed.
class Kind {
 public:
  virtual ~Kind() = default;
  virtual gint columns() const = 0;
  virtual GType type(gint column) const = 0;
  // Pictures do not sort.
  bool sortable(gint column) const { return column >= 0 && column < columns() && type(column) != GDK_TYPE_PIXBUF; }
  // Compares by one column in ascending order only. SortedRows::compare() adds the direction and
  // the tie-break, so 0 here means "equal in this column", not "the same row".
  virtual int compare(RowHead *a, RowHead *b, gint column) const = 0;
  // Expects `value` already initialised with type(column), as get_value() does.
  virtual void value(RowHead *row, gint column, GValue *value) const = 0;
  // The view points into the row's own text, so it ends with the row. KeyTable files rows by the
  // hash of this text: it must not change while the row is listed, or the row could no longer be
  // found.
  virtual std::string_view key(RowHead *row) const = 0;
  // Rows are plain blocks whose destructors do not run, so a kind whose rows own something must
  // override this and release it, as UserKind does.
  virtual void free(RowHead *row) const { g_free(row); }
};

class ArenaKind : public Kind {
 public:
  gint columns() const override { return ARENA_COLUMNS; }
  GType type(gint column) const override {
    switch (column) {
      case ARENA_PATH:
      case ARENA_NAME: return G_TYPE_STRING;
      case ARENA_PICTURE: return GDK_TYPE_PIXBUF;
      case ARENA_USERS:
      case ARENA_PRIVATE:
      case ARENA_LOCKED: return G_TYPE_UINT;
      default: return G_TYPE_INVALID;
    }
  }
  int compare(RowHead *head_a, RowHead *head_b, gint column) const override {
    ArenaRow *a = arena(head_a), *b = arena(head_b);
    switch (column) {
      // Both keys were made when the rows were, so a comparison is one strcmp(). Sorting by path
      // below has no cached key and collates both texts afresh at each comparison.
      case ARENA_NAME: return strcmp(a->key(), b->key());
      case ARENA_PATH: return g_utf8_collate(a->path(), b->path());
      case ARENA_USERS: return compare_numbers(a->users, b->users);
      case ARENA_PRIVATE: return compare_numbers(a->private_arenas, b->private_arenas);
      case ARENA_LOCKED: return compare_numbers(a->locked, b->locked);
      default: return 0;
    }
  }
  void value(RowHead *head, gint column, GValue *value) const override {
    ArenaRow *row = arena(head);
    switch (column) {
      case ARENA_PATH: g_value_set_string(value, row->path()); break;
      case ARENA_PICTURE: g_value_set_object(value, picture(row)); break;
      case ARENA_USERS: g_value_set_uint(value, row->users); break;
      case ARENA_PRIVATE: g_value_set_uint(value, row->private_arenas); break;
      case ARENA_NAME: {
        const std::string_view name = short_name(row->path());
        // g_strndup() makes a terminated copy, needed because the name may be followed by a "/" in
        // the path; g_value_take_string() then hands that copy to the value, so nothing is left to
        // free here.
        g_value_take_string(value, g_strndup(name.data(), name.size()));
        break;
      }
      case ARENA_LOCKED: g_value_set_uint(value, row->locked ? 1 : 0); break;
      default: break;
    }
  }
  std::string_view key(RowHead *head) const override {
    ArenaRow *row = arena(head);
    return std::string_view(row->path());
  }

  // The cast holds because `head` is the first member of ArenaRow. It does not check the kind of
  // the row; checked_rows() has to have done that for the list.
  static ArenaRow *arena(RowHead *head) { return reinterpret_cast<ArenaRow *>(head); }

 private:
  static GdkPixbuf *picture(const ArenaRow *row) {
    if (row->user_made) return row->locked ? default_user_arena_pass : default_user_arena_no_pass;
    return row->locked ? default_arena_pass : default_arena_no_pass;
  }
};

class UserKind : public Kind {
 public:
  gint columns() const override { return VUSER_COLUMNS; }
  GType type(gint column) const override {
    switch (column) {
      case VUSER_NAME:
      case VUSER_CONSOLE: return G_TYPE_STRING;
      case VUSER_PICTURE:
      case VUSER_TALKING:
      case VUSER_AVATAR: return GDK_TYPE_PIXBUF;
      case VUSER_PING: return G_TYPE_UINT;
      default: return G_TYPE_INVALID;
    }
  }
  int compare(RowHead *head_a, RowHead *head_b, gint column) const override {
    UserRow *a = user(head_a), *b = user(head_b);
    switch (column) {
      case VUSER_NAME: return strcmp(a->key(), b->key());
      case VUSER_PING: return compare_numbers(a->ping, b->ping);
      // A row without a console sorts as an empty text, and value() shows it as one too, so null
      // never reaches the collation.
      case VUSER_CONSOLE: return g_utf8_collate(a->console ? a->console : "", b->console ? b->console : "");
      default: return 0;
    }
  }
  void value(RowHead *head, gint column, GValue *value) const override {
    UserRow *row = user(head);
    switch (column) {
      case VUSER_NAME: g_value_set_string(value, row->name()); break;
      case VUSER_PICTURE: g_value_set_object(value, status_picture(uint8_t(row->status))); break;
      case VUSER_PING: g_value_set_uint(value, row->ping); break;
      case VUSER_TALKING: g_value_set_object(value, row->talking ? TalkingMark() : nullptr); break;
      case VUSER_CONSOLE: g_value_set_string(value, row->console ? row->console : ""); break;
      // The value takes a reference of its own, so the picture outlives a later change of the row
      // for whoever still holds the value. A null avatar gives an empty value.
      case VUSER_AVATAR: g_value_set_object(value, row->avatar); break;
      default: break;
    }
  }
  std::string_view key(RowHead *head) const override {
    UserRow *row = user(head);
    return std::string_view(row->name());
  }
  void free(RowHead *head) const override {
    UserRow *row = user(head);
    g_free(row->console);
    if (row->avatar) g_object_unref(row->avatar);
    g_free(row);
  }

  static UserRow *user(RowHead *head) { return reinterpret_cast<UserRow *>(head); }

 private:
  static GdkPixbuf *status_picture(uint8_t status) {
    switch (status) {
      case 0: return pixmap_idle_user;
      case 1: return pixmap_busy_user;
      case 2: return pixmap_host_user;
      case 3: return pixmap_dedicated_user;
      default: return nullptr;
    }
  }
};

// One object for each kind of list, shared by all lists of that kind. checked_rows() tells the
// kinds apart by these addresses, so a second instance of either class would not pass as the same
// kind.
const ArenaKind kArenaKind;
const UserKind kUserKind;

size_t key_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

// Key to row, open addressing with linear probing: a slot is a pointer,
// where a node-based map would add some 50 bytes to each row.
class KeyTable {
 public:
  explicit KeyTable(const Kind &kind) : kind_(kind) {}

  // Probes from the key's home slot until the key or an empty slot turns up. The loop ends because
  // add() always leaves some slot empty, and it may stop at the first empty one because remove()
  // closes the gaps it makes.
  RowHead *find(std::string_view key) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = key_hash(key) & mask(); slots_[i]; i = (i + 1) & mask())
      if (kind_.key(slots_[i]) == key) return slots_[i];
    return nullptr;
  }

  // The row's key must not be in the table yet: nothing here looks for a duplicate, so the callers
  // ask find() first. With 64 slots the 56th row still fits (448 is not above 448), and the 57th
  // doubles the table first.
  void add(RowHead *row) {
    // At most 7 of 8 slots full: 100,000 rows take 131,072 slots.
    if ((used_ + 1) * 8 > slots_.size() * 7) grow();
    place(row);
    used_++;
  }

  // Shifts the rows after the freed slot back, so that no probe stops short.
  void remove(RowHead *row) {
    if (slots_.empty()) return;
    // Matches by pointer, but the probe starts from the row's key, so the row and its text must
    // still be alive: remove before freeing.
    size_t i = home(row);
    while (slots_[i] && slots_[i] != row) i = (i + 1) & mask();
    if (!slots_[i]) return;
    slots_[i] = nullptr;
    used_--;
    // Walks on to the next empty slot. Say rows with homes 5, 5 and 7 lie in slots 5, 6 and 7 and
    // the first goes: the second moves back to 5, the gap is now 6, and the third stays because
    // its home 7 lies within (6, 7].
    for (size_t j = (i + 1) & mask(); slots_[j]; j = (j + 1) & mask()) {
      const size_t h = home(slots_[j]);
      // Stays when its home lies cyclically in (i, j].
      const bool stays = i < j ? (h > i && h <= j) : (h > i || h <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      slots_[j] = nullptr;
      // The slot just vacated is the new gap, to be filled by the rows still to come in the run.
      i = j;
    }
  }

  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    used_ = 0;
  }

 private:
  // Works as a modulo only for a power of two, which grow() keeps by starting at 64 and doubling.
  // It means nothing while the table has no slots, hence the empty() checks in find() and
  // remove().
  size_t mask() const { return slots_.size() - 1; }
  size_t home(RowHead *row) const { return key_hash(kind_.key(row)) & mask(); }

  void place(RowHead *row) {
    size_t i = home(row);
    while (slots_[i]) i = (i + 1) & mask();
    slots_[i] = row;
  }

  void grow() {
    std::vector<RowHead *> old;
    old.swap(slots_);
    // A new size changes the mask and with it each row's home, so the rows are placed afresh
    // rather than copied slot by slot. used_ stays, since the same rows are listed.
    slots_.assign(old.empty() ? 64 : old.size() * 2, nullptr);
    for (RowHead *row : old)
      if (row) place(row);
  }

  const Kind &kind_;
  std::vector<RowHead *> slots_;
  size_t used_ = 0;
};

// A chunk of rows in display order: an insert moves at most a chunk's
// pointers, where one vector of 100,000 would move 400 KB on average.  Each
// chunk is made with room for its most, so that it never doubles.
constexpr size_t kChunk = 512;

std::vector<RowHead *> new_chunk() {
  std::vector<RowHead *> chunk;
  // One more than kChunk, because put_in() inserts first and splits afterwards: a chunk briefly
  // holds 513 rows.
  chunk.reserve(kChunk + 1);
  return chunk;
}

// A row's position as chunk and index within it. Any insert or removal may make it wrong, so it is
// used at once or computed again.
struct Place {
  size_t chunk, offset;
};

// The rows of one list, in display order, and the signals of their changes.
class SortedRows {
 public:
  SortedRows(GtkTreeModel *model, const Kind &kind, gint sort_column)
      : model_(model), kind_(kind), sort_column_(sort_column), table_(kind) {}
  ~SortedRows() { free_rows(); }

  // A plain pointer, no reference: the model owns this object and deletes it in its finalizer, so
  // a reference back would keep both alive for good.
  GtkTreeModel *const model_;
  const Kind &kind_;
  gint stamp_ = 1;
  gint sort_column_;
  GtkSortType order_ = GTK_SORT_ASCENDING;

  size_t size() const { return count_; }

  // < 0, 0, > 0 as `a` shows before, is, or shows after `b`.
  int compare(RowHead *a, RowHead *b) const {
    int c = kind_.compare(a, b, sort_column_);
    // Only the column's result is turned round, not the arrival order: two arenas with 5 users
    // each show in the order they came whether the sort is ascending or descending.
    if (order_ == GTK_SORT_DESCENDING) c = -c;
    if (c) return c;
    // As listed rows differ in seq, 0 comes back only for a row and itself. place_of() rests on
    // this to find a row by binary search, and sort_by() to get one definite result from
    // std::sort, which is not stable.
    return compare_numbers(a->seq, b->seq);
  }

  RowHead *find(const std::string &key) const { return table_.find(key); }

  // Takes ownership of the row. seq must be set before put_in() compares the row with others, and
  // the signal comes last, when the view can already read the new row through the model.
  void insert(RowHead *row) {
    row->seq = next_seq_++;
    table_.add(row);
    put_in(row);
    bump_stamp();
    emit(row, gtk_tree_model_row_inserted);
  }

  // `set` changes the row's values; it moves to where they sort.
  template <typename Set>
  void update(RowHead *row, Set set) {
    // The row leaves the chunks before `set` runs: the binary searches need them sorted at all
    // times, and place_of() could not find a row whose value had changed in place. `set` must
    // leave the key and seq alone, since the table keeps its entry for the row.
    const Place was = place_of(row);
    const size_t old_position = position(was);
    take_out(was);
    set(row);
    put_in(row);
    const size_t new_position = position(place_of(row));
    if (new_position != old_position) {
      bump_stamp();
      // The rows between the two places each move one place towards the old one.
      std::vector<gint> order(count_);
      // Entry i is to hold the old position of the row now at i, as rows_reordered expects. A move
      // from 5 to 2 turns entries 2 to 5 into 5, 2, 3, 4; a move from 2 to 5 turns them into 3, 4,
      // 5, 2.
      std::iota(order.begin(), order.end(), 0);
      if (new_position < old_position)
        std::rotate(order.begin() + long(new_position), order.begin() + long(old_position),
                    order.begin() + long(old_position) + 1);
      else
        std::rotate(order.begin() + long(old_position), order.begin() + long(old_position) + 1,
                    order.begin() + long(new_position) + 1);
      // An empty path, with a null iterator, stands for the root: the top-level rows are the ones
      // reordered.
      GtkTreePath *root = gtk_tree_path_new();
      gtk_tree_model_rows_reordered(model_, root, nullptr, order.data());
      gtk_tree_path_free(root);
    }
    // Comes after the reorder, since emit() gives the path of the new place, which the view knows
    // only once it has heard of the move.
    emit(row, gtk_tree_model_row_changed);
  }

  // Ends the row's life. Its path is taken while it is still listed; the view is told when the
  // model no longer has it; the row is freed last, because finding its place and its table slot
  // both read it.
  void remove(RowHead *row) {
    const Place at = place_of(row);
    GtkTreePath *path = gtk_tree_path_new_from_indices(gint(position(at)), -1);
    take_out(at);
    table_.remove(row);
    bump_stamp();
    gtk_tree_model_row_deleted(model_, path);
    gtk_tree_path_free(path);
    kind_.free(row);
  }

  void clear() {
    // From the end, so that no row moves while the view hears of each.
    while (count_) {
      const Place last{chunks_.size() - 1, chunks_.back().size() - 1};
      RowHead *row = chunks_.back().back();
      // The last row's position is count_ - 1, so neither a search nor the chunk starts are needed
      // for each of the rows.
      GtkTreePath *path = gtk_tree_path_new_from_indices(gint(count_ - 1), -1);
      take_out(last);
      table_.remove(row);
      bump_stamp();
      gtk_tree_model_row_deleted(model_, path);
      gtk_tree_path_free(path);
      kind_.free(row);
    }
    // No row is left by now; this and the lines below give back the memory that a long list had
    // taken.
    table_.clear();
    chunks_.clear();
    chunks_.shrink_to_fit();
  }

  // Sorts positions instead of the rows, so that the result doubles as the new-to-old table the
  // signal needs. column and order must be set before std::sort, as compare() reads them.
  void sort_by(gint column, GtkSortType order) {
    std::vector<RowHead *> rows;
    rows.reserve(count_);
    for (const std::vector<RowHead *> &chunk : chunks_) rows.insert(rows.end(), chunk.begin(), chunk.end());
    sort_column_ = column;
    order_ = order;
    std::vector<gint> new_order(rows.size());
    std::iota(new_order.begin(), new_order.end(), 0);
    std::sort(new_order.begin(), new_order.end(), [&](gint a, gint b) { return compare(rows[a], rows[b]) < 0; });
    chunks_.clear();
    for (size_t i = 0; i < new_order.size(); i++) {
      // Chunks are filled to half, 256 rows, which leaves room for inserts before a split: 1,000
      // rows become 256, 256, 256 and 232.
      if (i % (kChunk / 2) == 0) chunks_.push_back(new_chunk());
      chunks_.back().push_back(rows[size_t(new_order[i])]);
    }
    starts_dirty_ = true;
    bump_stamp();
    // An empty list has nothing to reorder, but it keeps the new column and direction for the rows
    // to come.
    if (rows.empty()) return;
    GtkTreePath *root = gtk_tree_path_new();
    gtk_tree_model_rows_reordered(model_, root, nullptr, new_order.data());
    gtk_tree_path_free(root);
  }

  // `visit` must not insert, remove or update rows, since that changes the chunks being walked;
  // SetNobodyTalking() collects its rows first for this reason.
  template <typename Visit>
  void each(Visit visit) const {
    for (const std::vector<RowHead *> &chunk : chunks_)
      for (RowHead *row : chunk) visit(row);
  }

  // --- iterators ---

  bool iter_at(size_t n, GtkTreeIter *iter) {
    if (n >= count_) return false;
    refresh_starts();
    // Finds the last chunk that starts at or before `n`. With starts 0, 256 and 512 and n = 300,
    // upper_bound() points at 512, one back is chunk 1, and the offset is 300 - 256 = 44.
    const size_t chunk = size_t(std::upper_bound(starts_.begin(), starts_.end(), n) - starts_.begin()) - 1;
    set_iter(iter, Place{chunk, n - starts_[chunk]});
    return true;
  }

  // The stamp is compared first; the bounds check then keeps the other methods from indexing
  // outside the chunks. Callers that take an iterator from GTK ask this before using it.
  bool valid(GtkTreeIter *iter) const {
    if (!iter || iter->stamp != stamp_) return false;
    const Place at = place_in(iter);
    return at.chunk < chunks_.size() && at.offset < chunks_[at.chunk].size();
  }

  RowHead *row_of(GtkTreeIter *iter) const { return static_cast<RowHead *>(iter->user_data); }

  size_t position_of(GtkTreeIter *iter) { return position(place_in(iter)); }

  bool next(GtkTreeIter *iter) {
    Place at = place_in(iter);
    // Going to offset 0 of the next chunk needs no check for an empty one, because take_out()
    // drops a chunk with its last row.
    if (++at.offset == chunks_[at.chunk].size()) at = Place{at.chunk + 1, 0};
    if (at.chunk == chunks_.size()) {
      // 0 is a stamp the list does not use, so valid() rejects an iterator that has run off the
      // end.
      iter->stamp = 0;
      return false;
    }
    set_iter(iter, at);
    return true;
  }

 private:
  void bump_stamp() {
    if (++stamp_ == 0) stamp_ = 1;
  }

  static Place place_in(GtkTreeIter *iter) {
    return Place{size_t(GPOINTER_TO_SIZE(iter->user_data2)), size_t(GPOINTER_TO_SIZE(iter->user_data3))};
  }

  // An iterator carries the row and its place in its three pointers, so it needs no allocation and
  // next() needs no search. The place must exist: the row is read from it here.
  void set_iter(GtkTreeIter *iter, Place at) const {
    iter->stamp = stamp_;
    iter->user_data = chunks_[at.chunk][at.offset];
    iter->user_data2 = GSIZE_TO_POINTER(at.chunk);
    iter->user_data3 = GSIZE_TO_POINTER(at.offset);
  }

  // The row must be in the chunks already. Its place is searched again because the insert may have
  // split a chunk since.
  void emit(RowHead *row, void (*emit_signal)(GtkTreeModel *, GtkTreePath *, GtkTreeIter *)) {
    const Place at = place_of(row);
    GtkTreeIter iter;
    set_iter(&iter, at);
    GtkTreePath *path = gtk_tree_path_new_from_indices(gint(position(at)), -1);
    emit_signal(model_, path, &iter);
    gtk_tree_path_free(path);
  }

  // Where `row` would go: before the first row that shows after it.
  Place place_for(RowHead *row) const {
    if (chunks_.empty()) return Place{0, 0};
    // First the chunk, then the offset, both by binary search: the first chunk whose last row does
    // not show before `row`. When all of them end before it, the row belongs at the end of the
    // last chunk, so the index steps back by one and the offset becomes that chunk's size.
    size_t chunk = size_t(std::partition_point(chunks_.begin(), chunks_.end(),
                                               [&](const std::vector<RowHead *> &c) {
                                                 return c.empty() || compare(c.back(), row) < 0;
                                               }) -
                          chunks_.begin());
    if (chunk == chunks_.size()) chunk--;
    const std::vector<RowHead *> &rows = chunks_[chunk];
    const size_t offset = size_t(
        std::partition_point(rows.begin(), rows.end(), [&](RowHead *r) { return compare(r, row) < 0; }) - rows.begin());
    return Place{chunk, offset};
  }

  // Where `row`, listed, is: the order is total, so its own place.
  Place place_of(RowHead *row) const { return place_for(row); }

  void put_in(RowHead *row) {
    const Place at = place_for(row);
    if (chunks_.empty()) chunks_.push_back(new_chunk());
    std::vector<RowHead *> &chunk = chunks_[at.chunk];
    chunk.insert(chunk.begin() + long(at.offset), row);
    count_++;
    starts_dirty_ = true;
    if (chunk.size() <= kChunk) return;
    // The 513th row splits the chunk: 256 rows stay and 257 go to a new chunk right behind it.
    // `chunk` must not be used after the insert into chunks_, which may move the chunks in memory.
    std::vector<RowHead *> tail = new_chunk();
    tail.assign(chunk.begin() + long(kChunk / 2), chunk.end());
    chunk.resize(kChunk / 2);
    chunks_.insert(chunks_.begin() + long(at.chunk) + 1, std::move(tail));
  }

  void take_out(Place at) {
    std::vector<RowHead *> &chunk = chunks_[at.chunk];
    chunk.erase(chunk.begin() + long(at.offset));
    if (chunk.empty()) chunks_.erase(chunks_.begin() + long(at.chunk));
    count_--;
    starts_dirty_ = true;
  }

  // Recomputes the first position of each chunk, only when asked for and only after a change.
  // put_in(), take_out() and sort_by() mark the starts dirty, and any new code that touches
  // chunks_ has to do the same.
  void refresh_starts() {
    if (!starts_dirty_) return;
    starts_.resize(chunks_.size());
    size_t start = 0;
    for (size_t i = 0; i < chunks_.size(); i++) {
      starts_[i] = start;
      start += chunks_[i].size();
    }
    starts_dirty_ = false;
  }

  // The reverse of iter_at(): with starts 0, 256 and 512, chunk 1 and offset 44 give 300.
  size_t position(Place at) {
    refresh_starts();
    return at.chunk < starts_.size() ? starts_[at.chunk] + at.offset : count_;
  }

  // For the destructor only: no signals are sent, as the model is being finalized. The table still
  // holds the pointers but does not follow them when it is destroyed.
  void free_rows() {
    for (std::vector<RowHead *> &chunk : chunks_)
      for (RowHead *row : chunk) kind_.free(row);
    chunks_.clear();
  }

  std::vector<std::vector<RowHead *>> chunks_;
  std::vector<size_t> starts_;
  bool starts_dirty_ = true;
  size_t count_ = 0;
  uint32_t next_seq_ = 0;
  KeyTable table_;
};

}  // namespace

GdkPixbuf *TalkingMark() {
  // Rendered once and kept for the life of the program; a missing icon is remembered as null as
  // well. Callers get no reference of their own, so they must not release it.
  static GdkPixbuf *const mark = [] {
    GtkIconSet *set = gtk_icon_factory_lookup_default(GTK_STOCK_MEDIA_RECORD);
    return set ? gtk_icon_set_render_icon(set, gtk_widget_get_default_style(), GTK_TEXT_DIR_NONE, GTK_STATE_NORMAL,
                                          GTK_ICON_SIZE_MENU, nullptr, nullptr)
               : nullptr;
  }();
  return mark;
}

// The GObject must stay the first member: GObject treats the instance as its parent type, and
// rows_of() casts back.
struct ZiruzaRows {
  GObject parent;
  SortedRows *rows;
};

struct ZiruzaRowsClass {
  GObjectClass parent_class;
};

// Declared ahead because the type macro below names them, while their definitions need the
// functions that follow it.
static void ziruza_rows_tree_model_init(GtkTreeModelIface *iface);
static void ziruza_rows_sortable_init(GtkTreeSortableIface *iface);

G_DEFINE_TYPE_WITH_CODE(ZiruzaRows, ziruza_rows, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, ziruza_rows_tree_model_init)
                            G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_SORTABLE, ziruza_rows_sortable_init))

namespace {

SortedRows *rows_of(gpointer model) { return reinterpret_cast<ZiruzaRows *>(model)->rows; }

// The rows of `model` when it is a list of `kind`, else null.
SortedRows *checked_rows(GtkTreeModel *model, const Kind &kind) {
  // Guards each public function but ClearRows(), which needs no kind: a wrong model logs a
  // critical warning and gives null. Without the check of the kind a user row could be read as an
  // arena row, as the rows carry no type of their own.
  g_return_val_if_fail(G_TYPE_CHECK_INSTANCE_TYPE(model, ziruza_rows_get_type()), nullptr);
  SortedRows *rows = rows_of(model);
  g_return_val_if_fail(&rows->kind_ == &kind, nullptr);
  return rows;
}

// The rows can only be attached after g_object_new(), which runs ziruza_rows_init() and leaves the
// pointer null. The caller owns the one reference to the returned model.
GtkTreeModel *new_rows(const Kind &kind, gint sort_column) {
  GtkTreeModel *model = GTK_TREE_MODEL(g_object_new(ziruza_rows_get_type(), nullptr));
  reinterpret_cast<ZiruzaRows *>(model)->rows = new SortedRows(model, kind, sort_column);
  return model;
}

GtkTreeModelFlags get_flags(GtkTreeModel *) { return GTK_TREE_MODEL_LIST_ONLY; }

gint get_n_columns(GtkTreeModel *model) { return rows_of(model)->kind_.columns(); }

GType get_column_type(GtkTreeModel *model, gint column) { return rows_of(model)->kind_.type(column); }

gboolean get_iter(GtkTreeModel *model, GtkTreeIter *iter, GtkTreePath *path) {
  // The list is flat, so a path of any other depth names no row.
  if (gtk_tree_path_get_depth(path) != 1) return FALSE;
  const gint n = gtk_tree_path_get_indices(path)[0];
  return n >= 0 && rows_of(model)->iter_at(size_t(n), iter);
}

GtkTreePath *get_path(GtkTreeModel *model, GtkTreeIter *iter) {
  SortedRows *rows = rows_of(model);
  g_return_val_if_fail(rows->valid(iter), nullptr);
  // The argument list is variadic and read as gint up to the -1, so the cast from size_t is
  // needed.
  return gtk_tree_path_new_from_indices(gint(rows->position_of(iter)), -1);
}

void get_value(GtkTreeModel *model, GtkTreeIter *iter, gint column, GValue *value) {
  SortedRows *rows = rows_of(model);
  g_return_if_fail(column >= 0 && column < rows->kind_.columns());
  // Done before the iterator is checked: with a stale iterator the caller still gets a value of
  // the column's type, only empty, which it can unset as usual.
  g_value_init(value, rows->kind_.type(column));
  g_return_if_fail(rows->valid(iter));
  rows->kind_.value(rows->row_of(iter), column, value);
}

gboolean iter_next(GtkTreeModel *model, GtkTreeIter *iter) {
  SortedRows *rows = rows_of(model);
  g_return_val_if_fail(rows->valid(iter), FALSE);
  return rows->next(iter);
}

gboolean iter_nth_child(GtkTreeModel *model, GtkTreeIter *iter, GtkTreeIter *parent, gint n) {
  // Rows have no children, so only a null parent, the root, has an nth child.
  if (parent || n < 0) return FALSE;
  return rows_of(model)->iter_at(size_t(n), iter);
}

gboolean iter_children(GtkTreeModel *model, GtkTreeIter *iter, GtkTreeIter *parent) {
  return iter_nth_child(model, iter, parent, 0);
}

gboolean iter_has_child(GtkTreeModel *, GtkTreeIter *) { return FALSE; }

// A null iterator asks about the root, whose children are all the rows; a row itself has none.
gint iter_n_children(GtkTreeModel *model, GtkTreeIter *iter) { return iter ? 0 : gint(rows_of(model)->size()); }

gboolean iter_parent(GtkTreeModel *, GtkTreeIter *, GtkTreeIter *) { return FALSE; }

gboolean get_sort_column_id(GtkTreeSortable *sortable, gint *column, GtkSortType *order) {
  SortedRows *rows = rows_of(sortable);
  if (column) *column = rows->sort_column_;
  if (order) *order = rows->order_;
  return TRUE;
}

// There is no unsorted order: a list store sorted once has none either.
void set_sort_column_id(GtkTreeSortable *sortable, gint column, GtkSortType order) {
  SortedRows *rows = rows_of(sortable);
  // Turns away pictures and also GTK's negative ids for "default" and "unsorted", since sortable()
  // wants a column from 0 on.
  g_return_if_fail(rows->kind_.sortable(column));
  if (rows->sort_column_ == column && rows->order_ == order) return;
  // sort_by() tells the view of the new order of rows first; the signal below then lets the
  // headers show the new column and arrow.
  rows->sort_by(column, order);
  gtk_tree_sortable_sort_column_changed(sortable);
}

void set_sort_func(GtkTreeSortable *, gint, GtkTreeIterCompareFunc, gpointer, GDestroyNotify) {
  g_warning("these rows sort by their own rules");
}

void set_default_sort_func(GtkTreeSortable *, GtkTreeIterCompareFunc, gpointer, GDestroyNotify) {
  g_warning("these rows sort by their own rules");
}

gboolean has_default_sort_func(GtkTreeSortable *) { return FALSE; }

// Sets `*rows` even when the name is not listed, and to null when the model is of another kind.
// The cast keeps a null from find() null, so callers need to test the returned user only.
UserRow *listed_user(GtkTreeModel *model, const std::string &name, SortedRows **rows) {
  *rows = checked_rows(model, kUserKind);
  return *rows ? UserKind::user((*rows)->find(name)) : nullptr;
}

}  // namespace

static void ziruza_rows_init(ZiruzaRows *self) { self->rows = nullptr; }

static void ziruza_rows_finalize(GObject *object) {
  // Frees all rows with their texts and picture references. The pointer is still null if no rows
  // were attached, which delete accepts.
  delete rows_of(object);
  G_OBJECT_CLASS(ziruza_rows_parent_class)->finalize(object);
}

static void ziruza_rows_class_init(ZiruzaRowsClass *klass) { G_OBJECT_CLASS(klass)->finalize = ziruza_rows_finalize; }

static void ziruza_rows_tree_model_init(GtkTreeModelIface *iface) {
  iface->get_flags = get_flags;
  iface->get_n_columns = get_n_columns;
  iface->get_column_type = get_column_type;
  iface->get_iter = get_iter;
  iface->get_path = get_path;
  iface->get_value = get_value;
  iface->iter_next = iter_next;
  iface->iter_children = iter_children;
  iface->iter_has_child = iter_has_child;
  iface->iter_n_children = iter_n_children;
  iface->iter_nth_child = iter_nth_child;
  iface->iter_parent = iter_parent;
}

static void ziruza_rows_sortable_init(GtkTreeSortableIface *iface) {
  iface->get_sort_column_id = get_sort_column_id;
  iface->set_sort_column_id = set_sort_column_id;
  iface->set_sort_func = set_sort_func;
  iface->set_default_sort_func = set_default_sort_func;
  iface->has_default_sort_func = has_default_sort_func;
}

void ClearRows(GtkTreeModel *model) {
  g_return_if_fail(G_TYPE_CHECK_INSTANCE_TYPE(model, ziruza_rows_get_type()));
  rows_of(model)->clear();
}

GtkTreeModel *NewArenaRows() { return new_rows(kArenaKind, ARENA_NAME); }

bool ArenaListed(GtkTreeModel *model, const std::string &path) {
  SortedRows *rows = checked_rows(model, kArenaKind);
  return rows && rows->find(path);
}

void ListArena(GtkTreeModel *model, const std::string &path, ArenaCounts counts, bool locked, bool user_made) {
  SortedRows *rows = checked_rows(model, kArenaKind);
  // Looked up before the row is made, so a repeated path costs no allocation and the table does
  // not get the same key twice.
  if (!rows || rows->find(path)) return;
  rows->insert(&make_arena(path, counts, locked, user_made)->head);
}

bool SetArenaCounts(GtkTreeModel *model, const std::string &path, ArenaCounts counts) {
  SortedRows *rows = checked_rows(model, kArenaKind);
  RowHead *row = rows ? rows->find(path) : nullptr;
  if (!row) return false;
  // A list store told the view even of counts that stayed as they were.
  rows->update(row, [counts](RowHead *head) {
    ArenaRow *r = ArenaKind::arena(head);
    r->users = counts.users;
    r->private_arenas = counts.private_arenas;
  });
  return true;
}

void UnlistArena(GtkTreeModel *model, const std::string &path) {
  SortedRows *rows = checked_rows(model, kArenaKind);
  RowHead *row = rows ? rows->find(path) : nullptr;
  if (row) rows->remove(row);
}

GtkTreeModel *NewArenaUserRows() { return new_rows(kUserKind, VUSER_NAME); }

bool ArenaUserListed(GtkTreeModel *model, const std::string &name) {
  SortedRows *rows = nullptr;
  return listed_user(model, name, &rows);
}

void ListArenaUser(GtkTreeModel *model, const std::string &name, const ArenaUserShown &shown) {
  SortedRows *rows = checked_rows(model, kUserKind);
  if (!rows || rows->find(name)) return;
  rows->insert(&make_user(name, shown)->head);
}

bool SetArenaUserPing(GtkTreeModel *model, const std::string &name, uint32_t status, uint32_t ping) {
  SortedRows *rows = nullptr;
  UserRow *user = listed_user(model, name, &rows);
  if (!user) return false;
  // Passing the head is enough: update() hands the same row back to the lambda, at a moment when
  // it is in no chunk and nothing compares it.
  rows->update(&user->head, [status, ping](RowHead *head) {
    UserRow *u = UserKind::user(head);
    u->status = status & 3;
    u->ping = ping;
  });
  return true;
}

bool SetArenaUserConsole(GtkTreeModel *model, const std::string &name, const std::string &console) {
  SortedRows *rows = nullptr;
  UserRow *user = listed_user(model, name, &rows);
  if (!user) return false;
  rows->update(&user->head, [&console](RowHead *head) {
    UserRow *u = UserKind::user(head);
    // The old text can be freed even while the list is sorted by console, because the row is out
    // of the chunks here and no comparison reads it until the new text is in.
    g_free(u->console);
    u->console = console.empty() ? nullptr : g_strdup(console.c_str());
  });
  return true;
}

bool SetArenaUserTalking(GtkTreeModel *model, const std::string &name, bool talking) {
  SortedRows *rows = nullptr;
  UserRow *user = listed_user(model, name, &rows);
  if (!user) return false;
  rows->update(&user->head, [talking](RowHead *head) { UserKind::user(head)->talking = talking; });
  return true;
}

bool SetArenaUserAvatar(GtkTreeModel *model, const std::string &name, GdkPixbuf *avatar) {
  SortedRows *rows = nullptr;
  UserRow *user = listed_user(model, name, &rows);
  if (!user) return false;
  rows->update(&user->head, [avatar](RowHead *head) {
    UserRow *u = UserKind::user(head);
    // The new reference is taken before the old one is dropped: if the same picture is set again
    // and the row held its last reference, the other order would destroy it first. A null avatar
    // just clears the picture.
    if (avatar) g_object_ref(avatar);
    if (u->avatar) g_object_unref(u->avatar);
    u->avatar = avatar;
  });
  return true;
}

void SetNobodyTalking(GtkTreeModel *model) {
  SortedRows *rows = checked_rows(model, kUserKind);
  if (!rows) return;
  // Collected first, because update() takes each row out of the chunks and puts it back, which
  // must not happen while each() walks them. The row pointers stay good meanwhile, since rows are
  // separate blocks that do not move.
  std::vector<RowHead *> talking;
  rows->each([&talking](RowHead *head) {
    if (UserKind::user(head)->talking) talking.push_back(head);
  });
  for (RowHead *head : talking) rows->update(head, [](RowHead *h) { UserKind::user(h)->talking = false; });
}

void UnlistArenaUser(GtkTreeModel *model, const std::string &name) {
  SortedRows *rows = nullptr;
  UserRow *user = listed_user(model, name, &rows);
  // `user` is freed by this call and must not be used after it. A name that is not listed is
  // passed over silently.
  if (user) rows->remove(&user->head);
}
