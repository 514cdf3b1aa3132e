// SPDX-License-Identifier: GPL-2.0-or-later
// notify.h - desktop notifications, through libnotify and the desktop's
// notification service, of what the urgency hint is raised for: beside the
// hint, while the main window does not have the focus.  Main thread, inside
// the GDK lock.
#pragma once

#include <gtk/gtk.h>

#include <string>

// Shows `summary` over `body`, both plain text from anyone (the engine, other
// users), while `window` is not focused and ui_state.notifications is on;
// nothing otherwise.  The text is made valid, cut to a bubble's length
// and escaped, since services read a body as markup.  What comes during one
// turn of the main loop is shown once, the last of it, in place of the one
// shown before: a flood of messages is one bubble.  Without a service the
// program carries on as before, and says so once on standard error.
void NotifyUnfocused(GtkWindow *window, const std::string &summary, const std::string &body);
