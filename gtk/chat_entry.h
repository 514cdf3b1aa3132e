// SPDX-License-Identifier: GPL-2.0-or-later
// chat_entry.h - the main window's side of the chat-entry language: the
// view mode, the arenas store, the chat room's users and the chat pane it
// reads and writes.  Main thread, inside the GDK lock.
#pragma once

#include <gtk/gtk.h>

#include "command_language.h"

// The host the language runs in inside the main window; its /clear empties
// the buffer the chat pane shows.
const ChatHost &WindowChatHost();

// The keys that the chat entry takes for the rest of the window, the focus
// staying in it: PgUp and PgDn scroll the chat pane by a page, Ctrl+Home and
// Ctrl+End to its top and end; Ctrl+PgUp, Ctrl+PgDn and Alt+1 to Alt+9 turn
// the side notebook's pages as a click on their tabs does; Ctrl+C copies the
// pane's selection when the entry has none.  True when `event` was one of
// them and is done with.
bool EntryKeyForWindow(GtkEntry *entry, const GdkEventKey *event);

// 0 when the arenas store lists a sub-arena whose short name is exactly
// `ar`, after replacing `ar` with that arena's full path (the first such
// row in the store's order); -1 otherwise, `ar` unchanged.  `ar` must hold
// 16384 bytes, room for the longest path the engine can report.
int CorrectAndCheckIfArenaExists(char *ar);

// Completes the user name before the entry's cursor from the chat room's
// users and puts the cursor behind it.
void CompleteNameInEntry(GtkEntry *entry);
