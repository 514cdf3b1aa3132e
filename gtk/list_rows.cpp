// SPDX-License-Identifier: GPL-2.0-or-later
#include "list_rows.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <string_view>
#include <vector>

#include "gui_helper.h"
#include "support.h"

namespace {

// One arena, allocated with its texts behind it: the path, then the short
// name's collation key unless that is the short name itself, which ends
// the path (in the C locale, for one).
struct Row {
  uint32_t seq;  // arrival: orders rows of equal value as a sorted store does
  uint32_t users;
  uint32_t private_arenas;
  uint32_t path_len;
  uint32_t name_at, name_len;  // the last non-empty piece of the path
  uint32_t key_at;
  bool locked;
  bool user_made;

  char *text() { return reinterpret_cast<char *>(this + 1); }
  const char *path() { return text(); }
  const char *key() { return text() + key_at; }
  std::string_view path_view() { return std::string_view(text(), path_len); }
};

Row *make_row(const std::string &path, ArenaCounts counts, bool locked, bool user_made, uint32_t seq) {
  // The short name as LastPiece() cuts it: a trailing "/" is no piece.
  const size_t end = path.find_last_not_of('/');
  size_t at = 0, len = 0;
  if (end != std::string::npos) {
    const size_t slash = path.find_last_of('/', end);
    at = slash == std::string::npos ? 0 : slash + 1;
    len = end - at + 1;
  }
  const std::string name = path.substr(at, len);
  gchar *key = g_utf8_collate_key(name.c_str(), -1);
  const bool name_is_key = at + len == path.size() && strcmp(key, name.c_str()) == 0;
  const size_t key_size = name_is_key ? 0 : strlen(key) + 1;
  Row *row = static_cast<Row *>(g_malloc(sizeof(Row) + path.size() + 1 + key_size));
  row->seq = seq;
  row->users = counts.users;
  row->private_arenas = counts.private_arenas;
  row->path_len = uint32_t(path.size());
  row->name_at = uint32_t(at);
  row->name_len = uint32_t(len);
  row->key_at = name_is_key ? uint32_t(at) : uint32_t(path.size() + 1);
  row->locked = locked;
  row->user_made = user_made;
  memcpy(row->text(), path.c_str(), path.size() + 1);
  if (!name_is_key) memcpy(row->text() + row->key_at, key, key_size);
  g_free(key);
  return row;
}

size_t path_hash(std::string_view path) { return std::hash<std::string_view>{}(path); }

// Path to row, open addressing with linear probing: a slot is a pointer,
// where a node-based map would add some 50 bytes to each row.
class PathTable {
 public:
  Row *find(std::string_view path) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = path_hash(path) & mask(); slots_[i]; i = (i + 1) & mask())
      if (slots_[i]->path_view() == path) return slots_[i];
    return nullptr;
  }

  void add(Row *row) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    place(row);
    used_++;
  }

  // Shifts the rows after the freed slot back, so that no probe stops short.
  void remove(Row *row) {
    if (slots_.empty()) return;
    size_t i = path_hash(row->path_view()) & mask();
    while (slots_[i] && slots_[i] != row) i = (i + 1) & mask();
    if (!slots_[i]) return;
    slots_[i] = nullptr;
    used_--;
    for (size_t j = (i + 1) & mask(); slots_[j]; j = (j + 1) & mask()) {
      const size_t home = path_hash(slots_[j]->path_view()) & mask();
      // Stays when its home lies cyclically in (i, j].
      const bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      slots_[j] = nullptr;
      i = j;
    }
  }

  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    used_ = 0;
  }

 private:
  size_t mask() const { return slots_.size() - 1; }

  void place(Row *row) {
    size_t i = path_hash(row->path_view()) & mask();
    while (slots_[i]) i = (i + 1) & mask();
    slots_[i] = row;
  }

  void grow() {
    std::vector<Row *> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, nullptr);
    for (Row *row : old)
      if (row) place(row);
  }

  std::vector<Row *> slots_;
  size_t used_ = 0;
};

// A chunk of rows in display order: an insert moves at most a chunk's
// pointers, where one vector of 100,000 would move 400 KB on average.
constexpr size_t kChunk = 512;

struct Place {
  size_t chunk, offset;
};

class ArenaList {
 public:
  explicit ArenaList(GtkTreeModel *model) : model_(model) {}
  ~ArenaList() { free_rows(); }

  GtkTreeModel *model_;
  gint stamp_ = 1;
  gint sort_column_ = ARENA_NAME;
  GtkSortType order_ = GTK_SORT_ASCENDING;

  size_t size() const { return count_; }

  // < 0, 0, > 0 as `a` shows before, is, or shows after `b`.
  int compare(Row *a, Row *b) const {
    int c = 0;
    switch (sort_column_) {
      case ARENA_NAME: c = strcmp(a->key(), b->key()); break;
      case ARENA_PATH: c = g_utf8_collate(a->path(), b->path()); break;
      case ARENA_USERS: c = (a->users > b->users) - (a->users < b->users); break;
      case ARENA_PRIVATE: c = (a->private_arenas > b->private_arenas) - (a->private_arenas < b->private_arenas); break;
      case ARENA_LOCKED: c = int(a->locked) - int(b->locked); break;
      default: break;
    }
    if (order_ == GTK_SORT_DESCENDING) c = -c;
    if (c) return c;
    return (a->seq > b->seq) - (a->seq < b->seq);
  }

  Row *find(const std::string &path) const { return table_.find(path); }

  void insert(Row *row) {
    row->seq = next_seq_++;
    table_.add(row);
    put_in(row);
    bump_stamp();
    emit(row, gtk_tree_model_row_inserted);
  }

  // `set` changes the row's values; it moves to where they sort.
  template <typename Set>
  void update(Row *row, Set set) {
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
      std::iota(order.begin(), order.end(), 0);
      if (new_position < old_position)
        std::rotate(order.begin() + long(new_position), order.begin() + long(old_position),
                    order.begin() + long(old_position) + 1);
      else
        std::rotate(order.begin() + long(old_position), order.begin() + long(old_position) + 1,
                    order.begin() + long(new_position) + 1);
      GtkTreePath *root = gtk_tree_path_new();
      gtk_tree_model_rows_reordered(model_, root, nullptr, order.data());
      gtk_tree_path_free(root);
    }
    emit(row, gtk_tree_model_row_changed);
  }

  void remove(Row *row) {
    const Place at = place_of(row);
    GtkTreePath *path = gtk_tree_path_new_from_indices(gint(position(at)), -1);
    take_out(at);
    table_.remove(row);
    bump_stamp();
    gtk_tree_model_row_deleted(model_, path);
    gtk_tree_path_free(path);
    g_free(row);
  }

  void clear() {
    // From the end, so that no row moves while the view hears of each.
    while (count_) {
      const Place last{chunks_.size() - 1, chunks_.back().size() - 1};
      Row *row = chunks_.back().back();
      GtkTreePath *path = gtk_tree_path_new_from_indices(gint(count_ - 1), -1);
      take_out(last);
      table_.remove(row);
      bump_stamp();
      gtk_tree_model_row_deleted(model_, path);
      gtk_tree_path_free(path);
      g_free(row);
    }
    table_.clear();
    chunks_.clear();
    chunks_.shrink_to_fit();
  }

  void sort_by(gint column, GtkSortType order) {
    std::vector<Row *> rows;
    rows.reserve(count_);
    for (const std::vector<Row *> &chunk : chunks_) rows.insert(rows.end(), chunk.begin(), chunk.end());
    sort_column_ = column;
    order_ = order;
    std::vector<gint> new_order(rows.size());
    std::iota(new_order.begin(), new_order.end(), 0);
    std::sort(new_order.begin(), new_order.end(), [&](gint a, gint b) { return compare(rows[a], rows[b]) < 0; });
    chunks_.clear();
    for (size_t i = 0; i < new_order.size(); i++) {
      if (i % (kChunk / 2) == 0) chunks_.emplace_back();
      chunks_.back().push_back(rows[size_t(new_order[i])]);
    }
    starts_dirty_ = true;
    bump_stamp();
    if (rows.empty()) return;
    GtkTreePath *root = gtk_tree_path_new();
    gtk_tree_model_rows_reordered(model_, root, nullptr, new_order.data());
    gtk_tree_path_free(root);
  }

  // --- iterators ---

  bool iter_at(size_t n, GtkTreeIter *iter) {
    if (n >= count_) return false;
    refresh_starts();
    const size_t chunk = size_t(std::upper_bound(starts_.begin(), starts_.end(), n) - starts_.begin()) - 1;
    set_iter(iter, Place{chunk, n - starts_[chunk]});
    return true;
  }

  bool valid(GtkTreeIter *iter) const {
    if (!iter || iter->stamp != stamp_) return false;
    const Place at = place_in(iter);
    return at.chunk < chunks_.size() && at.offset < chunks_[at.chunk].size();
  }

  Row *row_of(GtkTreeIter *iter) const { return static_cast<Row *>(iter->user_data); }

  size_t position_of(GtkTreeIter *iter) { return position(place_in(iter)); }

  bool next(GtkTreeIter *iter) {
    Place at = place_in(iter);
    if (++at.offset == chunks_[at.chunk].size()) at = Place{at.chunk + 1, 0};
    if (at.chunk == chunks_.size()) {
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

  void set_iter(GtkTreeIter *iter, Place at) const {
    iter->stamp = stamp_;
    iter->user_data = chunks_[at.chunk][at.offset];
    iter->user_data2 = GSIZE_TO_POINTER(at.chunk);
    iter->user_data3 = GSIZE_TO_POINTER(at.offset);
  }

  void emit(Row *row, void (*emit_signal)(GtkTreeModel *, GtkTreePath *, GtkTreeIter *)) {
    const Place at = place_of(row);
    GtkTreeIter iter;
    set_iter(&iter, at);
    GtkTreePath *path = gtk_tree_path_new_from_indices(gint(position(at)), -1);
    emit_signal(model_, path, &iter);
    gtk_tree_path_free(path);
  }

  // Where `row` would go: before the first row that shows after it.
  Place place_for(Row *row) const {
    if (chunks_.empty()) return Place{0, 0};
    size_t chunk = size_t(std::partition_point(chunks_.begin(), chunks_.end(),
                                               [&](const std::vector<Row *> &c) {
                                                 return c.empty() || compare(c.back(), row) < 0;
                                               }) -
                          chunks_.begin());
    if (chunk == chunks_.size()) chunk--;
    const std::vector<Row *> &rows = chunks_[chunk];
    const size_t offset = size_t(
        std::partition_point(rows.begin(), rows.end(), [&](Row *r) { return compare(r, row) < 0; }) - rows.begin());
    return Place{chunk, offset};
  }

  // Where `row`, listed, is: the order is total, so its own place.
  Place place_of(Row *row) const { return place_for(row); }

  void put_in(Row *row) {
    const Place at = place_for(row);
    if (chunks_.empty()) chunks_.emplace_back();
    std::vector<Row *> &chunk = chunks_[at.chunk];
    chunk.insert(chunk.begin() + long(at.offset), row);
    count_++;
    starts_dirty_ = true;
    if (chunk.size() <= kChunk) return;
    std::vector<Row *> tail(chunk.begin() + long(kChunk / 2), chunk.end());
    chunk.resize(kChunk / 2);
    chunks_.insert(chunks_.begin() + long(at.chunk) + 1, std::move(tail));
  }

  void take_out(Place at) {
    std::vector<Row *> &chunk = chunks_[at.chunk];
    chunk.erase(chunk.begin() + long(at.offset));
    if (chunk.empty()) chunks_.erase(chunks_.begin() + long(at.chunk));
    count_--;
    starts_dirty_ = true;
  }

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

  size_t position(Place at) {
    refresh_starts();
    return at.chunk < starts_.size() ? starts_[at.chunk] + at.offset : count_;
  }

  void free_rows() {
    for (std::vector<Row *> &chunk : chunks_)
      for (Row *row : chunk) g_free(row);
    chunks_.clear();
  }

  std::vector<std::vector<Row *>> chunks_;
  std::vector<size_t> starts_;
  bool starts_dirty_ = true;
  size_t count_ = 0;
  uint32_t next_seq_ = 0;
  PathTable table_;
};

GType column_type(gint column) {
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

GdkPixbuf *picture_of(const Row *row) {
  if (row->user_made) return row->locked ? default_user_arena_pass : default_user_arena_no_pass;
  return row->locked ? default_arena_pass : default_arena_no_pass;
}

}  // namespace

struct ArenaRowsModel {
  GObject parent;
  ArenaList *list;
};

struct ArenaRowsModelClass {
  GObjectClass parent_class;
};

static void arena_rows_tree_model_init(GtkTreeModelIface *iface);
static void arena_rows_sortable_init(GtkTreeSortableIface *iface);

G_DEFINE_TYPE_WITH_CODE(ArenaRowsModel, arena_rows_model, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, arena_rows_tree_model_init)
                            G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_SORTABLE, arena_rows_sortable_init))

namespace {

ArenaList *list_of(gpointer model) { return reinterpret_cast<ArenaRowsModel *>(model)->list; }

ArenaList *checked_list(GtkTreeModel *model) {
  g_return_val_if_fail(G_TYPE_CHECK_INSTANCE_TYPE(model, arena_rows_model_get_type()), nullptr);
  return list_of(model);
}

GtkTreeModelFlags get_flags(GtkTreeModel *) { return GTK_TREE_MODEL_LIST_ONLY; }

gint get_n_columns(GtkTreeModel *) { return ARENA_COLUMNS; }

GType get_column_type(GtkTreeModel *, gint column) { return column_type(column); }

gboolean get_iter(GtkTreeModel *model, GtkTreeIter *iter, GtkTreePath *path) {
  if (gtk_tree_path_get_depth(path) != 1) return FALSE;
  const gint n = gtk_tree_path_get_indices(path)[0];
  return n >= 0 && list_of(model)->iter_at(size_t(n), iter);
}

GtkTreePath *get_path(GtkTreeModel *model, GtkTreeIter *iter) {
  ArenaList *list = list_of(model);
  g_return_val_if_fail(list->valid(iter), nullptr);
  return gtk_tree_path_new_from_indices(gint(list->position_of(iter)), -1);
}

void get_value(GtkTreeModel *model, GtkTreeIter *iter, gint column, GValue *value) {
  ArenaList *list = list_of(model);
  g_return_if_fail(column >= 0 && column < ARENA_COLUMNS);
  g_value_init(value, column_type(column));
  g_return_if_fail(list->valid(iter));
  Row *row = list->row_of(iter);
  switch (column) {
    case ARENA_PATH: g_value_set_string(value, row->path()); break;
    case ARENA_PICTURE: g_value_set_object(value, picture_of(row)); break;
    case ARENA_USERS: g_value_set_uint(value, row->users); break;
    case ARENA_PRIVATE: g_value_set_uint(value, row->private_arenas); break;
    case ARENA_NAME: g_value_take_string(value, g_strndup(row->path() + row->name_at, row->name_len)); break;
    case ARENA_LOCKED: g_value_set_uint(value, row->locked ? 1 : 0); break;
    default: break;
  }
}

gboolean iter_next(GtkTreeModel *model, GtkTreeIter *iter) {
  ArenaList *list = list_of(model);
  g_return_val_if_fail(list->valid(iter), FALSE);
  return list->next(iter);
}

gboolean iter_nth_child(GtkTreeModel *model, GtkTreeIter *iter, GtkTreeIter *parent, gint n) {
  if (parent || n < 0) return FALSE;
  return list_of(model)->iter_at(size_t(n), iter);
}

gboolean iter_children(GtkTreeModel *model, GtkTreeIter *iter, GtkTreeIter *parent) {
  return iter_nth_child(model, iter, parent, 0);
}

gboolean iter_has_child(GtkTreeModel *, GtkTreeIter *) { return FALSE; }

gint iter_n_children(GtkTreeModel *model, GtkTreeIter *iter) {
  return iter ? 0 : gint(list_of(model)->size());
}

gboolean iter_parent(GtkTreeModel *, GtkTreeIter *, GtkTreeIter *) { return FALSE; }

gboolean get_sort_column_id(GtkTreeSortable *sortable, gint *column, GtkSortType *order) {
  ArenaList *list = list_of(sortable);
  if (column) *column = list->sort_column_;
  if (order) *order = list->order_;
  return TRUE;
}

// Every column but the picture sorts; there is no unsorted order.
void set_sort_column_id(GtkTreeSortable *sortable, gint column, GtkSortType order) {
  ArenaList *list = list_of(sortable);
  g_return_if_fail(column >= 0 && column < ARENA_COLUMNS && column != ARENA_PICTURE);
  if (list->sort_column_ == column && list->order_ == order) return;
  list->sort_by(column, order);
  gtk_tree_sortable_sort_column_changed(sortable);
}

void set_sort_func(GtkTreeSortable *, gint, GtkTreeIterCompareFunc, gpointer, GDestroyNotify) {
  g_warning("the arena rows sort by their own rules");
}

void set_default_sort_func(GtkTreeSortable *, GtkTreeIterCompareFunc, gpointer, GDestroyNotify) {
  g_warning("the arena rows sort by their own rules");
}

gboolean has_default_sort_func(GtkTreeSortable *) { return FALSE; }

}  // namespace

static void arena_rows_model_init(ArenaRowsModel *self) { self->list = new ArenaList(GTK_TREE_MODEL(self)); }

static void arena_rows_model_finalize(GObject *object) {
  delete list_of(object);
  G_OBJECT_CLASS(arena_rows_model_parent_class)->finalize(object);
}

static void arena_rows_model_class_init(ArenaRowsModelClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = arena_rows_model_finalize;
}

static void arena_rows_tree_model_init(GtkTreeModelIface *iface) {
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

static void arena_rows_sortable_init(GtkTreeSortableIface *iface) {
  iface->get_sort_column_id = get_sort_column_id;
  iface->set_sort_column_id = set_sort_column_id;
  iface->set_sort_func = set_sort_func;
  iface->set_default_sort_func = set_default_sort_func;
  iface->has_default_sort_func = has_default_sort_func;
}

GtkTreeModel *NewArenaRows() { return GTK_TREE_MODEL(g_object_new(arena_rows_model_get_type(), nullptr)); }

bool ArenaListed(GtkTreeModel *rows, const std::string &path) {
  ArenaList *list = checked_list(rows);
  return list && list->find(path);
}

void ListArena(GtkTreeModel *rows, const std::string &path, ArenaCounts counts, bool locked, bool user_made) {
  ArenaList *list = checked_list(rows);
  if (!list || list->find(path)) return;
  list->insert(make_row(path, counts, locked, user_made, 0));
}

bool SetArenaCounts(GtkTreeModel *rows, const std::string &path, ArenaCounts counts) {
  ArenaList *list = checked_list(rows);
  Row *row = list ? list->find(path) : nullptr;
  if (!row) return false;
  // A list store told the view even of counts that stayed as they were.
  list->update(row, [counts](Row *r) {
    r->users = counts.users;
    r->private_arenas = counts.private_arenas;
  });
  return true;
}

void UnlistArena(GtkTreeModel *rows, const std::string &path) {
  ArenaList *list = checked_list(rows);
  Row *row = list ? list->find(path) : nullptr;
  if (row) list->remove(row);
}

void ClearArenas(GtkTreeModel *rows) {
  if (ArenaList *list = checked_list(rows)) list->clear();
}
