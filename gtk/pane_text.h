// SPDX-License-Identifier: GPL-2.0-or-later
// pane_text.h - how the chat pane's lines look beyond their text: each
// nick in a colour of its own, the user's own name bold, and the http and
// https addresses in a line underlined and opened with the desktop's
// handler when clicked.  Main thread, GDK lock held.
//
// The tags are made by name on the buffer they are applied to, the first
// time one is needed, so a pane may change its buffer at any time.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// A part of a line, in bytes: [start, end).
struct TextSpan {
  size_t start;
  size_t end;
  bool operator==(const TextSpan &other) const { return start == other.start && end == other.end; }
};

// The name that said `line` (one pane line, without its line break, as
// the pane shows it: maybe after a time stamp): "bob" in "bob: hi",
// "PVT[bob]: hi", "ArenaPM[you -> bob]: hi".  Nothing for the program's own
// lines ("*** ...", a command's usage).
std::optional<TextSpan> NickInLine(std::string_view line);

// The http and https addresses in `text`, in order: each from its scheme
// to the next white space, without the punctuation that ends a sentence
// or closes a bracket opened before it.
std::vector<TextSpan> UrlsInText(std::string_view text);

// Decorates `text`, lines (valid UTF-8) that were just put into `buffer`
// at character offset `from`; `view` shows the pane, and its theme's base
// colour picks the nick colours that read on it.
void DecoratePaneText(GtkTextView *view, GtkTextBuffer *buffer, gint from, std::string_view text);

// Whether `uri` is one the pane hands to the desktop: http or https, with
// nothing before the scheme and no white space in it.
bool OpensAsLink(std::string_view uri);

// The links of the main window `top`'s chat pane answer the mouse, and
// its find bar is put under the pane.
void AttachPaneDecor(GtkWidget *top);
