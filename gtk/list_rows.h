// SPDX-License-Identifier: GPL-2.0-or-later
// list_rows.h - the list model behind the arenas view: a GtkTreeModel and
// GtkTreeSortable of its own over compact rows, for lists that grow to
// 100,000 rows in a burst.  A GtkListStore row with its index entry and
// its cached collation key took some 400 bytes and a dozen reads of texts
// out of the store for each sorted insert; a row here is one block (the
// path, where the short name starts, the counts, and the name's collation
// key only where it differs from the name), in chunks kept in display
// order, found by the path through a table of its own.
//
// The columns are those of the ARENA_ enum (gui_helper.h) with their
// types; ARENA_NAME is read off the path, ARENA_PICTURE is one of the four
// shared pictures (support.h) by the row's lock and maker.  The order is
// the list store's: texts by their collation keys, numbers by value, rows
// of equal value in the order they came.  Iterators hold until the rows
// are inserted, removed or reordered (the model is GTK_TREE_MODEL_LIST_ONLY,
// not ITERS_PERSIST); the stamp tells a stale one.  Main thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

// A new, empty list sorted by ARENA_NAME, ascending.
GtkTreeModel *NewArenaRows();

struct ArenaCounts {
  uint32_t users = 0;
  uint32_t private_arenas = 0;
};

// Whether `path` (valid UTF-8) is listed.
bool ArenaListed(GtkTreeModel *rows, const std::string &path);
// Lists `path` in its sorted place; a path listed already keeps its row.
void ListArena(GtkTreeModel *rows, const std::string &path, ArenaCounts counts, bool locked, bool user_made);
// Sets the counts of a listed path; false when it is not listed.
bool SetArenaCounts(GtkTreeModel *rows, const std::string &path, ArenaCounts counts);
void UnlistArena(GtkTreeModel *rows, const std::string &path);
void ClearArenas(GtkTreeModel *rows);
