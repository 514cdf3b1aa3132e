// SPDX-License-Identifier: GPL-2.0-or-later
// preferences.h - the Preferences window: the chat and notification
// preferences of ui.ini, each applied the moment it is changed, and the
// time stamps, which the settings file keeps as well.
#pragma once

#include <gtk/gtk.h>

// Opens the Preferences window beside `parent`, or raises it when it is
// open already; either way its controls show ui_state as it is now.  The
// window is not modal.  Main thread, inside the GDK lock.
GtkWidget *ShowPreferences(GtkWindow *parent);

// The time stamps at start: ui.ini's when it has them, else the settings
// file's time_used, which is all a file from before ui.ini had them holds.
// From here on both hold the same.
void StartTimeStamps();

// Turns the chat pane's time stamps on or off in ui_state and in the
// settings file; the tool bar's toggle and an open Preferences window
// follow.
void KeepTimeStamps(bool on);
