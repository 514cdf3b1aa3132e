// SPDX-License-Identifier: GPL-2.0-or-later
// list_rows.h - the list models behind the arenas view and the arena's
// users view: a GtkTreeModel and GtkTreeSortable of their own over compact
// rows, for lists that grow to 100,000 rows in a burst.  A GtkListStore row
// with its index entry and its cached collation key took some 400 bytes,
// and each sorted insert read a dozen rows' texts out of the store; a row
// here is one block (its key text, its numbers and flags, and the sort
// name's collation key only where it differs from the name), in chunks
// kept in display order, found by its key through a table of its own.
//
// The columns are those of the ARENA_ and VUSER_ enums below with their
// types.  ARENA_NAME is read off the path; the pictures are shared
// ones chosen by the row's state (support.h, TalkingMark()).  The order is
// the sorted list store's: texts by their collation keys, numbers by
// value, rows of equal value in the order they came.  Iterators hold until
// rows are inserted, removed or reordered (GTK_TREE_MODEL_LIST_ONLY, not
// ITERS_PERSIST); the stamp tells a stale one.  Keys are valid UTF-8.
// Main thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

// Columns of the two lists.  Column 0 of each is the row's key.
enum {  // user_vect_list, the users of the current arena (arena_users_list)
  VUSER_NAME,     // gchararray
  VUSER_PICTURE,  // GdkPixbuf: status picture
  VUSER_PING,     // guint
  VUSER_TALKING,  // GdkPixbuf: TalkingMark() while the user talks, else null
  VUSER_CONSOLE,  // gchararray: ShownPart of the console the engine named for the user, else empty
  VUSER_AVATAR,   // GdkPixbuf: the user's own picture at kUserListAvatarSide, null until it is known
  VUSER_COLUMNS
};
enum {  // arenas, the arenas below the current one (arena_list)
  ARENA_PATH,     // gchararray: full path
  ARENA_PICTURE,  // GdkPixbuf
  ARENA_USERS,    // guint
  ARENA_PRIVATE,  // guint: private sub-arenas
  ARENA_NAME,     // gchararray: last part of the path
  ARENA_LOCKED,   // guint: 1 when entering needs a password
  ARENA_COLUMNS
};

// The mark beside a user who talks, in the arena's and the room's lists:
// the toolkit's "record" picture, made on the first call.
GdkPixbuf *TalkingMark();

// Empties either list.
void ClearRows(GtkTreeModel *rows);

// --- the arenas, by path: a new, empty list sorted by ARENA_NAME ---

GtkTreeModel *NewArenaRows();

struct ArenaCounts {
  uint32_t users = 0;
  uint32_t private_arenas = 0;
};

bool ArenaListed(GtkTreeModel *rows, const std::string &path);
// Lists `path` in its sorted place; a path listed already keeps its row.
void ListArena(GtkTreeModel *rows, const std::string &path, ArenaCounts counts, bool locked, bool user_made);
// Sets the counts of a listed path; false when it is not listed.
bool SetArenaCounts(GtkTreeModel *rows, const std::string &path, ArenaCounts counts);
void UnlistArena(GtkTreeModel *rows, const std::string &path);

// --- the users of the arena, by name: a new, empty list sorted by VUSER_NAME ---

GtkTreeModel *NewArenaUserRows();

struct ArenaUserShown {
  uint32_t status = 0;  // 0 to 3, the picture's
  uint32_t ping = 0;
  bool talking = false;
  std::string console;          // as shown
  GdkPixbuf *avatar = nullptr;  // the row takes a reference
};

bool ArenaUserListed(GtkTreeModel *rows, const std::string &name);
// Lists `name` in its sorted place; a name listed already keeps its row.
void ListArenaUser(GtkTreeModel *rows, const std::string &name, const ArenaUserShown &shown);
// Each sets a listed user's part; false when the user is not listed.
bool SetArenaUserPing(GtkTreeModel *rows, const std::string &name, uint32_t status, uint32_t ping);
bool SetArenaUserConsole(GtkTreeModel *rows, const std::string &name, const std::string &console);
bool SetArenaUserTalking(GtkTreeModel *rows, const std::string &name, bool talking);
bool SetArenaUserAvatar(GtkTreeModel *rows, const std::string &name, GdkPixbuf *avatar);
void SetNobodyTalking(GtkTreeModel *rows);
void UnlistArenaUser(GtkTreeModel *rows, const std::string &name);
