// SPDX-License-Identifier: GPL-2.0-or-later
// chat_pane.h - the main window's chat pane: the one function through
// which every line enters it, the lines of one pass over the engine's
// events gathered and put in at once, the time stamps, the tags of its
// text, and a history of its own for each room and arena, shown again when
// the user comes back.  Main thread, inside the GDK lock, where the passes
// and the widgets' handlers run.
#pragma once

#include <gtk/gtk.h>

#include <string>

// The pane keeps this many of its last lines.
constexpr int kChatPaneLines = 5000;

// The main window's text view is the pane from now on, until it is
// destroyed; the window calls this as it makes the view.
void BindChatPane(GtkTextView *view);

// The pane keeps the histories of this many places, the one shown among
// them; the one seen longest ago goes first.
constexpr size_t kChatHistories = 50;

// How a line is shown.
struct PaneLineStyle {
  // The whole line in the tag of the lines that name the user.
  bool highlighted = false;
  // Also written to the chat log.
  bool logged = true;
};

// Every line enters the pane here.  `line` (any bytes, ending in its line
// break) is made valid UTF-8, starts with the local time while time stamps
// are on, goes to the chat log (chat_log.h) and is appended to the history
// shown, which keeps its last kChatPaneLines lines; the pane scrolls to it
// unless the user reads further up.  During a pass (OpenFrame) it goes in
// when the pass ends.  Gives the line as shown.
std::string AddPaneLine(const char *line, PaneLineStyle style = {});
// AddPaneLine with the plain style.
void AppendChatLine(const char *line);

// The tag `name` of `buffer`'s tag table, made there with the properties
// given (pairs of a name and a value, as for g_object_set) when the table
// has none of that name yet.  Tags go by name, so a buffer the pane has
// not made itself gets them too.
GtkTextTag *PaneTag(GtkTextBuffer *buffer, const char *name, const char *first_property, ...)
    G_GNUC_NULL_TERMINATED;

// The pane shows the history of `place` (a room's name as the engine gave
// it, empty outside any room), made empty the first time, at its end.  On
// a move the history left gets `leaving(its place)` as its last line,
// which no log gets.  The first place entered takes the lines that came
// before it.  Joins that follow at once are the room's members: see
// JoinIsNews().
void ShowChatPlace(const std::string &place, std::string (*leaving)(const std::string &left));
// Drops every history: the pane shows an empty one of no place yet.
void ForgetChatHistories();

// Entering a room, the engine names its members as joins, one right after
// another.  False for a join of that burst, which no other event
// interrupted and which came within a second of the join before it (or of
// the room entered); true for a join that is news.
bool JoinIsNews();
// Any other event of the engine's ends the burst.
void EndJoinBurst();

// While on, each new line starts with the local time, "[HH:MM] ".
void StampPaneLines(bool on);
bool PaneLinesStamped();

// One pass over the queued engine events: between the two calls lines
// gather and go in at once, and their log lines are written with one
// write as the pass ends.  CloseFrame() puts them in as it closes;
// ClosePassFrame(), the end of a pass of the core's, leaves them for the
// next frame (at most one insert every 16 ms, lines of several passes
// together) unless the pass gathered as many as one puts in.  A line
// added outside a pass goes in at once, after them.  What must be seen
// before the pass ends (an event's dialog) shows what has gathered with
// FlushChatPane().
void OpenFrame();
// True when the lines gathered are as many as one insert puts in.
bool FrameFull();
void CloseFrame();
void ClosePassFrame();
void FlushChatPane();
// True while lines of a closed pass wait for the next frame.
bool ChatPaneHolding();
