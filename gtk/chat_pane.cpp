// SPDX-License-Identifier: GPL-2.0-or-later
#include "chat_pane.h"

// For gtk_text_layout_invalidate(): GTK 2 has no other way to ask a text
// view to lay out again what it was kept from laying out.
#define GTK_TEXT_USE_INTERNAL_UNSUPPORTED_API
#include <gtk/gtktextlayout.h>

#include <algorithm>
#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

#include "chat_log.h"
#include "model.h"
#include "pane_text.h"
#include "support.h"

namespace {

// The main window's text view, null until it is made and once it is gone.
GtkTextView *pane_view = nullptr;

// --- the histories of the places -------------------------------------------------

// One table for the buffers made here; a buffer put into the view
// elsewhere has its own, and PaneTag() makes the tags it needs there.
GtkTextTagTable *shared_tags() {
  static GtkTextTagTable *const table = gtk_text_tag_table_new();
  return table;
}

struct History {
  std::string place;
  GtkTextBuffer *buffer;  // a reference of ours
  guint64 seen;           // when it was last shown, on seen_clock
};
// Never empty once used: histories[shown_at] is the one the view shows.
std::vector<History> histories;
size_t shown_at = 0;
// False until the first place is entered, which takes the lines the pane
// was given before it as its own.
bool placed = false;
guint64 seen_clock = 0;

History &shown_history() {
  if (histories.empty()) {
    histories.push_back(History{"", gtk_text_buffer_new(shared_tags()), ++seen_clock});
    shown_at = 0;
  }
  return histories[shown_at];
}

// The buffer lines go into: the shown history's, which the view shows.  A
// buffer put into the view elsewhere (the pane cleared) becomes the
// history's.
GtkTextBuffer *pane_buffer() {
  History &now = shown_history();
  if (pane_view) {
    GtkTextBuffer *in_view = gtk_text_view_get_buffer(pane_view);
    if (in_view != now.buffer) {
      g_object_ref(in_view);
      g_object_unref(now.buffer);
      now.buffer = in_view;
    }
  }
  return now.buffer;
}

void show_in_view(GtkTextBuffer *buffer) {
  if (!pane_view) return;
  gtk_text_view_set_buffer(pane_view, buffer);
  gtk_text_view_scroll_to_mark(pane_view, MarkTheEnd(buffer, ""), 0.0, TRUE, 0.0, 1.0);
}

// Keeps at most kChatHistories, the one shown among them.
void drop_least_seen() {
  while (histories.size() > kChatHistories) {
    size_t oldest = shown_at == 0 ? 1 : 0;
    for (size_t i = 0; i < histories.size(); i++)
      if (i != shown_at && histories[i].seen < histories[oldest].seen) oldest = i;
    g_object_unref(histories[oldest].buffer);
    histories.erase(histories.begin() + std::ptrdiff_t(oldest));
    if (oldest < shown_at) --shown_at;
  }
}

// --- the members a room is entered with ------------------------------------------

// Entering a room, the engine names its members as joins, one right after
// the other: those are no news.  The burst ends with any other event, or
// when a join comes this long after the last one.
constexpr gint64 kJoinBurstGap = G_USEC_PER_SEC;
bool join_burst = false;
gint64 last_of_burst = 0;

// --- the lines of one pass -----------------------------------------------------

// While a pass runs, lines gather here and go in with one insert and one
// scroll: a scroll after every line was most of the cost of a burst.  In
// steady chat the queue runs dry between the engine's batches and a pass
// ends every few events; what they gather goes in at most once a frame,
// so that the view is laid out and drawn once a frame too, not once a
// pass.
bool frame_open = false;
// A stretch of the gathered text in a tag, as character offsets into it.
struct Span {
  glong start;
  glong end;
  GtkTextTag *(*tag)(GtkTextBuffer *buffer);
};
struct PaneText {
  std::string text;
  glong chars = 0;
  std::vector<Span> spans;
};
PaneText pending;
// The text view lays out the lines on the screen once they are in, at tens
// of microseconds a line: the lines gathered are bounded so that this
// stays short too.  A pass that fills them puts them in as it ends.
constexpr size_t kLinesAPass = 500;
size_t pending_lines = 0;
// The lines gathered go in when this runs, at the priority of redraws, so
// that they are drawn in the frame they go in.
constexpr gint64 kFrame = 16000;  // microseconds
guint frame_source = 0;
gint64 last_insert = 0;

bool time_stamps = false;

GtkTextTag *highlight_tag(GtkTextBuffer *buffer) {
  return PaneTag(buffer, "names-you", "weight", PANGO_WEIGHT_BOLD, "foreground", "#b3001b", nullptr);
}

// True when the pane shows its last line, or has not been laid out yet.
bool at_the_end(GtkAdjustment *adjustment) {
  const gdouble page = gtk_adjustment_get_page_size(adjustment);
  const gdouble upper = gtk_adjustment_get_upper(adjustment);
  return page <= 0 || gtk_adjustment_get_value(adjustment) + page >= upper - 1;
}

// Whether the pane follows the chat.  The last line also leaves the
// screen, with no scroll of the user's, when the pane is made shorter (an
// invitation shown above it) or taller, or when lines above the screen are
// laid out and grow: the pane still follows, and shows the end again with
// the next lines.  It follows no more once both the top and the bottom of
// the screen moved up and it does not show the end; its own scrolls, as it
// puts lines in, do not count.
struct Following {
  GtkAdjustment *adjustment = nullptr;  // a reference of ours while set
  gdouble top = 0, bottom = 0;
  bool on = true;
  bool inserting = false;
} follow;

void scrolled(GtkAdjustment *adjustment, gpointer) {
  const gdouble top = gtk_adjustment_get_value(adjustment);
  const gdouble bottom = top + gtk_adjustment_get_page_size(adjustment);
  if (!follow.inserting)
    follow.on = at_the_end(adjustment) || (follow.on && (top >= follow.top || bottom >= follow.bottom));
  follow.top = top;
  follow.bottom = bottom;
}

bool follows_the_chat(GtkTextView *view) {
  GtkAdjustment *adjustment = view->vadjustment;
  if (!adjustment) return true;
  if (adjustment != follow.adjustment) {
    if (follow.adjustment) {
      g_signal_handlers_disconnect_by_func(follow.adjustment, reinterpret_cast<gpointer>(scrolled), nullptr);
      g_object_unref(follow.adjustment);
    }
    follow.adjustment = GTK_ADJUSTMENT(g_object_ref(adjustment));
    g_signal_connect(adjustment, "value-changed", G_CALLBACK(scrolled), nullptr);
    follow.on = at_the_end(adjustment);
    follow.top = gtk_adjustment_get_value(adjustment);
    follow.bottom = follow.top + gtk_adjustment_get_page_size(adjustment);
  }
  return follow.on || gtk_adjustment_get_page_size(adjustment) <= 0;
}

// Keeps the last kChatPaneLines lines.  A user who reads further up keeps
// the line at the top of the view there while older lines leave.
void trim_chat(GtkTextView *view, GtkTextBuffer *buffer, bool following) {
  // The text ends in a newline: the last line GTK counts is empty.
  const gint lines = gtk_text_buffer_get_line_count(buffer) - 1;
  if (lines <= kChatPaneLines) return;
  GtkTextMark *top = nullptr;
  if (!following) {
    GdkRectangle shown;
    gtk_text_view_get_visible_rect(view, &shown);
    GtkTextIter at;
    gtk_text_view_get_line_at_y(view, &at, shown.y, nullptr);
    top = gtk_text_buffer_create_mark(buffer, nullptr, &at, TRUE);
  }
  GtkTextIter start, cut;
  gtk_text_buffer_get_start_iter(buffer, &start);
  gtk_text_buffer_get_iter_at_line(buffer, &cut, lines - kChatPaneLines);
  gtk_text_buffer_delete(buffer, &start, &cut);
  if (top) {
    gtk_text_view_scroll_to_mark(view, top, 0.0, TRUE, 0.0, 0.0);
    gtk_text_buffer_delete_mark(buffer, top);
  }
}

// A text view lays out on an idle every line it is given, also those off
// the screen, so that its scroll bar is exact: in steady chat that was
// every line, most of them gone from the pane before anyone could scroll
// to them.  The view lays out what is on the screen before it draws, and
// what the user scrolls to as it comes into sight; the rest waits until
// the chat is quiet for a while, when the view is asked to lay it out.
constexpr guint kQuietMs = 300;
guint quiet_source = 0;

gboolean quiet(gpointer) {
  quiet_source = 0;
  if (!pane_view) return G_SOURCE_REMOVE;
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(pane_view);
  GtkTextIter end, last;
  gtk_text_buffer_get_end_iter(buffer, &end);
  last = end;
  gtk_text_iter_set_line_offset(&last, 0);
  // Invalidating a line starts the view's own layout of all it has left.
  if (pane_view->layout) gtk_text_layout_invalidate(pane_view->layout, &last, &end);
  return G_SOURCE_REMOVE;
}

void lay_out_when_quiet(GtkTextView *view) {
  if (view->incremental_validate_idle) {
    g_source_remove(view->incremental_validate_idle);
    view->incremental_validate_idle = 0;
  }
  if (quiet_source) g_source_remove(quiet_source);
  quiet_source = gdk_threads_add_timeout_full(G_PRIORITY_LOW, kQuietMs, quiet, nullptr, nullptr);
}

// Scrolled to a mark, the view first lays out the two screens above it
// and the two below: in steady chat, two screens of lines that are not
// seen, laid out each frame.  Following the chat, the pane lays out only
// the last screen and shows it.
void show_the_end(GtkTextView *view, GtkTextBuffer *buffer) {
  GtkAdjustment *adjustment = view->vadjustment;
  GdkRectangle shown;
  gtk_text_view_get_visible_rect(view, &shown);
  if (!view->layout || !adjustment || !gtk_widget_get_realized(GTK_WIDGET(view)) || shown.height <= 1) {
    gtk_text_view_scroll_mark_onscreen(view, MarkTheEnd(buffer, ""));
    return;
  }
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  // From the screen above the last line down to the last line itself.
  gtk_text_layout_validate_yrange(view->layout, &end, -shown.height, 1);
  gint height = 0;
  gtk_text_layout_get_size(view->layout, nullptr, &height);
  // As the view sets its own adjustment once it has laid out.
  const gdouble upper = std::max(shown.height, height);
  if (upper != gtk_adjustment_get_upper(adjustment)) gtk_adjustment_set_upper(adjustment, upper);
  gtk_adjustment_set_value(adjustment, upper - gtk_adjustment_get_page_size(adjustment));
}

void insert_text(const PaneText &pane) {
  last_insert = g_get_monotonic_time();
  GtkTextView *view = pane_view;
  GtkTextBuffer *buffer = pane_buffer();
  const bool following = !view || follows_the_chat(view);
  follow.inserting = true;
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  const gint first = gtk_text_iter_get_offset(&end);
  gtk_text_buffer_insert(buffer, &end, pane.text.c_str(), -1);
  // Each tag put on tells the view that its lines changed, and the view
  // redraws them and measures itself again: a third of what a tag cost.
  // The lines tagged are only those just put in, which the insert has
  // already marked to be laid out and drawn; the view hears nothing of
  // their tags.
  GtkTextLayout *layout = view ? view->layout : nullptr;
  if (layout) g_signal_handlers_block_matched(layout, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, view);
  if (view) DecoratePaneText(view, buffer, first, pane.text);
  for (const Span &span : pane.spans) {
    GtkTextIter from, to;
    gtk_text_buffer_get_iter_at_offset(buffer, &from, first + gint(span.start));
    gtk_text_buffer_get_iter_at_offset(buffer, &to, first + gint(span.end));
    gtk_text_buffer_apply_tag(buffer, span.tag(buffer), &from, &to);
  }
  if (layout) g_signal_handlers_unblock_matched(layout, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, view);
  trim_chat(view, buffer, following);
  if (view && following) show_the_end(view, buffer);
  follow.inserting = false;
  if (view) lay_out_when_quiet(view);
}

gboolean frame_due(gpointer) {
  frame_source = 0;
  FlushChatPane();
  return G_SOURCE_REMOVE;
}

void insert_by_next_frame() {
  if (frame_source) return;
  const gint64 wait = std::max<gint64>(0, last_insert + kFrame - g_get_monotonic_time());
  frame_source = gdk_threads_add_timeout_full(GDK_PRIORITY_REDRAW, guint(std::min(wait, kFrame) / 1000), frame_due,
                                              nullptr, nullptr);
}

// "[HH:MM] " while time stamps are on, else empty.
std::string time_stamp() {
  if (!time_stamps) return "";
  GDateTime *now = LocalTimeNow();
  gchar *stamp = g_date_time_format(now, "[%H:%M] ");
  g_date_time_unref(now);
  std::string text = stamp ? stamp : "";
  g_free(stamp);
  return text;
}

// A destroyed view may outlive its window while something holds it.
void forget_view(GtkWidget *view, gpointer) {
  if (GTK_WIDGET(pane_view) == view) pane_view = nullptr;
}

}  // namespace

void BindChatPane(GtkTextView *view) {
  if (pane_view) g_signal_handlers_disconnect_by_func(pane_view, reinterpret_cast<gpointer>(forget_view), nullptr);
  pane_view = view;
  if (!pane_view) return;
  g_signal_connect(pane_view, "destroy", G_CALLBACK(forget_view), nullptr);
  gtk_text_view_set_buffer(pane_view, shown_history().buffer);
}

std::string AddPaneLine(const char *line, PaneLineStyle style) {
  const std::string valid_line = ValidText(line);
  const std::string shown = time_stamp() + valid_line.c_str();
  if (style.logged) LogChatLine(valid_line.c_str());
  // A line from outside a pass goes in at once, after what the passes
  // before it gathered.
  const glong chars = g_utf8_strlen(shown.c_str(), -1);
  if (style.highlighted) pending.spans.push_back(Span{pending.chars, pending.chars + chars, highlight_tag});
  pending.text += shown;
  pending.chars += chars;
  pending_lines += size_t(std::count(shown.begin(), shown.end(), '\n'));
  if (!frame_open) FlushChatPane();
  return shown;
}

void AppendChatLine(const char *line) { AddPaneLine(line); }

GtkTextTag *PaneTag(GtkTextBuffer *buffer, const char *name, const char *first_property, ...) {
  GtkTextTagTable *table = gtk_text_buffer_get_tag_table(buffer);
  if (GtkTextTag *tag = gtk_text_tag_table_lookup(table, name)) return tag;
  GtkTextTag *tag = gtk_text_tag_new(name);
  va_list properties;
  va_start(properties, first_property);
  g_object_set_valist(G_OBJECT(tag), first_property, properties);
  va_end(properties);
  gtk_text_tag_table_add(table, tag);
  g_object_unref(tag);
  return tag;
}

void StampPaneLines(bool on) { time_stamps = on; }

bool PaneLinesStamped() { return time_stamps; }

void OpenFrame() {
  frame_open = true;
  HoldChatLog();
}

bool FrameFull() { return pending_lines >= kLinesAPass; }

void CloseFrame() {
  FlushChatPane();
  frame_open = false;
  WriteChatLog();
}

void ClosePassFrame() {
  frame_open = false;
  WriteChatLog();
  if (FrameFull())
    FlushChatPane();
  else if (!pending.text.empty())
    insert_by_next_frame();
}

bool ChatPaneHolding() { return frame_source != 0; }

void FlushChatPane() {
  if (frame_source) g_source_remove(frame_source);
  frame_source = 0;
  pending_lines = 0;
  if (pending.text.empty()) return;
  PaneText pane;
  std::swap(pane, pending);
  insert_text(pane);
}

void ShowChatPlace(const std::string &place, std::string (*leaving)(const std::string &left)) {
  join_burst = true;
  last_of_burst = g_get_monotonic_time();
  pane_buffer();
  History &now = shown_history();
  if (!placed) {
    now.place = place;
    placed = true;
    return;
  }
  if (now.place == place) return;
  PaneLineStyle unlogged;
  unlogged.logged = false;
  AddPaneLine(leaving(now.place).c_str(), unlogged);
  FlushChatPane();
  auto found = std::find_if(histories.begin(), histories.end(), [&](const History &h) { return h.place == place; });
  if (found == histories.end()) {
    histories.push_back(History{place, gtk_text_buffer_new(shared_tags()), 0});
    found = histories.end() - 1;
  }
  shown_at = size_t(found - histories.begin());
  histories[shown_at].seen = ++seen_clock;
  drop_least_seen();
  show_in_view(histories[shown_at].buffer);
}

void ForgetChatHistories() {
  for (History &h : histories) g_object_unref(h.buffer);
  histories.clear();
  placed = false;
  join_burst = false;
  pending = PaneText();
  pending_lines = 0;
  if (frame_source) g_source_remove(frame_source);
  frame_source = 0;
  if (pane_view) show_in_view(shown_history().buffer);
}

void EndJoinBurst() { join_burst = false; }

bool JoinIsNews() {
  const gint64 now = g_get_monotonic_time();
  if (join_burst && now - last_of_burst <= kJoinBurstGap) {
    last_of_burst = now;
    return false;
  }
  join_burst = false;
  return true;
}
