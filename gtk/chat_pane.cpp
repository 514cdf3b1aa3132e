#include "chat_pane.h"

#include <algorithm>
#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

#include "chat_log.h"
#include "model.h"
#include "support.h"

namespace {

// The main window's text view, null until it is made and once it is gone.
GtkTextView *pane_view = nullptr;

// --- the lines of one pass -----------------------------------------------------

// While a pass runs, lines gather here and go in with one insert and one
// scroll when it ends: a scroll after every line was most of the cost of a
// burst.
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
// The text view lays out every new line once it is in, all the lines of a
// pass in one go before the next pass, at tens of microseconds a line: the
// lines of one pass are bounded so that this stays short too.
constexpr size_t kLinesAPass = 500;
size_t pending_lines = 0;

bool time_stamps = false;

GtkTextTag *highlight_tag(GtkTextBuffer *buffer) {
  return PaneTag(buffer, "names-you", "weight", PANGO_WEIGHT_BOLD, "foreground", "#b3001b", nullptr);
}

// True when the pane shows its last line, or has not been laid out yet.
bool shows_the_end(GtkTextView *view) {
  GtkAdjustment *adjustment = view->vadjustment;
  if (!adjustment) return true;
  const gdouble page = gtk_adjustment_get_page_size(adjustment);
  const gdouble upper = gtk_adjustment_get_upper(adjustment);
  return page <= 0 || gtk_adjustment_get_value(adjustment) + page >= upper - 1;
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

void insert_text(const PaneText &pane) {
  if (!pane_view) return;
  GtkTextView *view = pane_view;
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(view);
  const bool following = shows_the_end(view);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  const gint first = gtk_text_iter_get_offset(&end);
  gtk_text_buffer_insert(buffer, &end, pane.text.c_str(), -1);
  for (const Span &span : pane.spans) {
    GtkTextIter from, to;
    gtk_text_buffer_get_iter_at_offset(buffer, &from, first + gint(span.start));
    gtk_text_buffer_get_iter_at_offset(buffer, &to, first + gint(span.end));
    gtk_text_buffer_apply_tag(buffer, span.tag(buffer), &from, &to);
  }
  trim_chat(view, buffer, following);
  GtkTextMark *mark = MarkTheEnd(buffer, "");
  if (following) gtk_text_view_scroll_mark_onscreen(view, mark);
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
  if (pane_view) g_signal_connect(pane_view, "destroy", G_CALLBACK(forget_view), nullptr);
}

std::string AddPaneLine(const char *line, PaneLineStyle style) {
  const std::string valid_line = ValidText(line);
  const std::string shown = time_stamp() + valid_line.c_str();
  LogChatLine(valid_line.c_str());
  PaneText one;
  PaneText &pane = frame_open ? pending : one;
  const glong chars = g_utf8_strlen(shown.c_str(), -1);
  if (style.highlighted) pane.spans.push_back(Span{pane.chars, pane.chars + chars, highlight_tag});
  pane.text += shown;
  pane.chars += chars;
  if (frame_open) pending_lines += size_t(std::count(shown.begin(), shown.end(), '\n'));
  if (!frame_open) insert_text(one);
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

void OpenFrame() { frame_open = true; }

bool FrameFull() { return pending_lines >= kLinesAPass; }

void CloseFrame() {
  FlushChatPane();
  frame_open = false;
}

void FlushChatPane() {
  pending_lines = 0;
  if (pending.text.empty()) return;
  PaneText pane;
  std::swap(pane, pending);
  insert_text(pane);
}
