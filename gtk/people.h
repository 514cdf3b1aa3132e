// SPDX-License-Identifier: GPL-2.0-or-later
// people.h - what the window offers on a user: the menu of a user in any
// of its lists, the confirmations of what cannot be undone, and the
// profile window.  Main thread, inside the GDK lock.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "wexui.h"

// What is asked before it is done, since it cannot be undone.
enum class Confirmed { kRemoveContact, kKick, kBan, kBanFromGame };

// Asks, naming `user` and the place, and sends the request when the user
// answers with the action's own button.
void ConfirmAndDo(Confirmed action, const std::string &user);

// The menu of `user` in `list` (the contacts, the arena's users or the
// chat room's users): what may be done to them now.  A new menu, floating.
GtkWidget *UserMenu(GtkWidget *list, const std::string &user);

// The user of the row at `path` of one of the user lists, or of its
// selected row when `path` is null; a chat user without the rank the list
// shows after the name.  Empty when there is none.
std::string UserAt(GtkTreeView *list, GtkTreePath *path);

// Shows `profile` in a window of its own, which a later profile of the
// same user replaces.
void ShowProfile(const USER_PROFILE &profile);
// The profile window of `user`, or null when none is open; for the tests.
GtkWidget *ProfileWindow(const std::string &user);
