// SPDX-License-Identifier: GPL-2.0-or-later
// interface.h - the builders of the windows.  Each returns its window
// hidden, with every child shown, named for lookup_widget() and connected
// to its handlers.
#pragma once

#include <gtk/gtk.h>

GtkWidget *create_main_window();   // also insensitive until the views are set up
GtkWidget *create_init_window();   // the start-up window
GtkWidget *create_arena_password();  // asks for an arena password
GtkWidget *create_login_dialog();
GtkWidget *create_add_user();      // asks for a contact's name
GtkWidget *create_new_arena();     // the password, description and player limit of an arena to make

// The longest password an arena is given, in bytes.
constexpr size_t kMaxArenaPassword = 49;
// The longest description of an arena to make, in characters: with the
// other fields the request stays far inside one datagram, so the password
// after it is never cut off.
constexpr gint kMaxArenaDescription = 255;
// The most players an arena to make may be limited to; 0 is no limit.
constexpr gint kMaxArenaPlayers = 255;
