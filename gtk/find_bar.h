// SPDX-License-Identifier: GPL-2.0-or-later
// find_bar.h - the bar under the chat pane that finds text in it.  Ctrl+F
// opens it with its entry focused; typing finds the newest line that holds
// the text, in any case; F3 and Return find the next one, Shift+F3 and
// Shift+Return the one before, around the ends; Escape closes it and gives
// the focus back to the chat entry.  It finds in whatever buffer the pane
// shows.  Main thread, GDK lock held.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string_view>

// Puts the bar, hidden, at the end of `box`, for the text of `view`, and
// takes its keys on the main window `top`.
void AttachFindBar(GtkWidget *top, GtkWidget *box, GtkTextView *view);

// Where to look from `anchor`, a character offset.
enum class FindWay {
  kUpTo,      // the last match that starts at or before it: the text as typed
  kNext,      // the first that starts after it
  kPrevious,  // the last that starts before it
};

// The match of `needle` in `buffer`, case folded, the way `way` looks from
// `anchor` and around the buffer's ends; its character offsets [start,
// end), or nothing when the buffer does not hold it.
struct FoundText {
  gint start;
  gint end;
};
std::optional<FoundText> FindInBuffer(GtkTextBuffer *buffer, std::string_view needle, gint anchor, FindWay way);
