// SPDX-License-Identifier: GPL-2.0-or-later
#include "pane_text.h"

#include <glib/gi18n.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "find_bar.h"
#include "model.h"
#include "support.h"
#include "ui_state.h"

namespace {

// gui_helper.h's GText, which this file cannot include: gui_helper.cpp
// includes pane_text.h, and the units of gtk/ include no loop.
struct GFreeText {
  void operator()(gchar *text) const { g_free(text); }
};
using OwnedText = std::unique_ptr<gchar, GFreeText>;

// An engine name is at most this many characters: a longer run before
// ": " is the program's own text, not a nick.
constexpr glong kLongestName = 16;

// Dark enough on a light base and light enough on a dark one, each far
// from the red of the lines that name the user.
const char *const kLightNicks[] = {"#1c5fb8", "#2e7d32", "#8e24aa", "#c75000", "#00796b", "#ad1457",
                                   "#5d4037", "#3949ab", "#6b7d00", "#0277bd", "#7b5800", "#455a64"};
const char *const kDarkNicks[] = {"#8ab4f8", "#81c995", "#d7aefb", "#fcad70", "#4ecdc4", "#f48fb1",
                                  "#d7b899", "#9fa8da", "#c5e1a5", "#81d4fa", "#ffe082", "#b0bec5"};
static_assert(G_N_ELEMENTS(kLightNicks) == G_N_ELEMENTS(kDarkNicks), "one colour a name in either theme");

constexpr char kLinkTagPrefix[] = "pane-link-";
constexpr char kOwnTag[] = "pane-own";

bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// "[HH:MM] ", as the pane puts it before each line while time stamps are on.
size_t time_stamp_length(std::string_view line) {
  static constexpr char kShape[] = "[99:99] ";
  constexpr size_t n = sizeof kShape - 1;
  if (line.size() < n) return 0;
  for (size_t i = 0; i < n; ++i) {
    const bool digit = kShape[i] == '9';
    if (digit ? !g_ascii_isdigit(line[i]) : line[i] != kShape[i]) return 0;
  }
  return n;
}

// The part of `format` before its first "%s", and the part between its
// first and its second.
struct NameFormat {
  std::string before;
  std::string after;
};

NameFormat split_format(const char *format) {
  const std::string whole = format;
  const size_t first = whole.find("%s");
  if (first == std::string::npos) return {whole, ""};
  const size_t second = whole.find("%s", first + 2);
  return {whole.substr(0, first), whole.substr(first + 2, second == std::string::npos ? second : second - first - 2)};
}

bool plausible_name(std::string_view name) {
  if (name.empty()) return false;
  const std::string copy(name);
  return g_utf8_strlen(copy.c_str(), -1) <= kLongestName;
}

bool scheme_char(char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; }

// The length of the white space at `at`, or 0: ASCII blanks, and the
// Unicode spaces a line may carry.
size_t space_at(std::string_view text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return g_ascii_isspace(c) ? 1 : 0;
  const char *p = text.data() + at;
  const gunichar u = g_utf8_get_char_validated(p, gssize(text.size() - at));
  if (u == gunichar(-1) || u == gunichar(-2)) return 0;
  return g_unichar_isspace(u) ? size_t(g_utf8_next_char(p) - p) : 0;
}

size_t scheme_length(std::string_view text, size_t at) {
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")})
    if (text.size() - at >= scheme.size() && g_ascii_strncasecmp(text.data() + at, scheme.data(), scheme.size()) == 0)
      return scheme.size();
  return 0;
}

// A closing bracket ends the address unless the address opened it.
bool closes_unopened(std::string_view url, char open, char close) {
  size_t opened = 0, closed = 0;
  for (char c : url) {
    if (c == open) ++opened;
    if (c == close) ++closed;
  }
  return closed > opened;
}

size_t trimmed_end(std::string_view text, size_t start, size_t end) {
  while (end > start) {
    const char last = text[end - 1];
    const std::string_view url = text.substr(start, end - start);
    const bool drop = strchr(".,;:!?'\"<>", last) || (last == ')' && closes_unopened(url, '(', ')')) ||
                      (last == ']' && closes_unopened(url, '[', ']')) ||
                      (last == '}' && closes_unopened(url, '{', '}'));
    if (!drop) break;
    --end;
  }
  return end;
}

// FNV-1a: the same colour for a name in every session and every build.
uint32_t name_hash(std::string_view name) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  return hash;
}

// Whether the view's text is drawn on a dark base.
bool dark_base(GtkTextView *view) {
  GtkStyle *style = view ? gtk_widget_get_style(GTK_WIDGET(view)) : nullptr;
  if (!style) style = gtk_widget_get_default_style();
  const GdkColor &base = style->base[GTK_STATE_NORMAL];
  const double luminance = (0.299 * base.red + 0.587 * base.green + 0.114 * base.blue) / 65535.0;
  return luminance < 0.5;
}

// The pane's tags of one tag table, each looked up or made there by name
// the first time it is needed, as before: the order they are made in is
// their priority.  A lookup by name for every line was a string made and
// hashed for each.
struct PaneTags {
  GtkTextTagTable *table = nullptr;  // a reference of ours while set
  GtkTextTag *nicks[2][G_N_ELEMENTS(kLightNicks)] = {};
  GtkTextTag *links[2] = {};
  GtkTextTag *own = nullptr;
};

// The tags of `buffer`'s table.  The reference held keeps a table that
// went away from being mistaken for a new one made at its address.
PaneTags &pane_tags(GtkTextBuffer *buffer) {
  static PaneTags tags;
  GtkTextTagTable *table = gtk_text_buffer_get_tag_table(buffer);
  if (tags.table != table) {
    if (tags.table) g_object_unref(tags.table);
    tags = PaneTags();
    tags.table = GTK_TEXT_TAG_TABLE(g_object_ref(table));
  }
  return tags;
}

GtkTextTag *tag_named(GtkTextBuffer *buffer, const std::string &name, const char *property, const char *value) {
  GtkTextTag *tag = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), name.c_str());
  if (!tag) tag = gtk_text_buffer_create_tag(buffer, name.c_str(), property, value, nullptr);
  return tag;
}

GtkTextTag *nick_tag(GtkTextBuffer *buffer, PaneTags &tags, std::string_view nick, bool dark) {
  const size_t index = name_hash(nick) % G_N_ELEMENTS(kLightNicks);
  GtkTextTag *&tag = tags.nicks[dark][index];
  if (!tag)
    tag = tag_named(buffer, std::string(dark ? "pane-nick-dark-" : "pane-nick-light-") + std::to_string(index),
                    "foreground", (dark ? kDarkNicks : kLightNicks)[index]);
  return tag;
}

GtkTextTag *own_tag(GtkTextBuffer *buffer, PaneTags &tags) {
  if (!tags.own) tags.own = gtk_text_tag_table_lookup(tags.table, kOwnTag);
  if (!tags.own) tags.own = gtk_text_buffer_create_tag(buffer, kOwnTag, "weight", PANGO_WEIGHT_BOLD, nullptr);
  return tags.own;
}

GtkTextTag *link_tag(GtkTextBuffer *buffer, PaneTags &tags, bool dark) {
  GtkTextTag *&tag = tags.links[dark];
  if (tag) return tag;
  const std::string name = std::string(kLinkTagPrefix) + (dark ? "dark" : "light");
  tag = gtk_text_tag_table_lookup(tags.table, name.c_str());
  if (!tag)
    tag = gtk_text_buffer_create_tag(buffer, name.c_str(), "foreground", dark ? "#7cacf8" : "#0b57d0", "underline",
                                     PANGO_UNDERLINE_SINGLE, nullptr);
  return tag;
}

bool is_link_tag(GtkTextTag *tag) {
  gchar *name = nullptr;
  g_object_get(tag, "name", &name, nullptr);
  const bool link = name && g_str_has_prefix(name, kLinkTagPrefix);
  g_free(name);
  return link;
}

void apply(GtkTextBuffer *buffer, GtkTextTag *tag, gint from, gint to) {
  GtkTextIter start, end;
  gtk_text_buffer_get_iter_at_offset(buffer, &start, from);
  gtk_text_buffer_get_iter_at_offset(buffer, &end, to);
  gtk_text_buffer_apply_tag(buffer, tag, &start, &end);
}

void decorate_line(GtkTextBuffer *buffer, PaneTags &tags, std::string_view line, gint line_offset, bool dark) {
  // Character offsets of a span of the line, counted from its start.
  auto chars = [&](size_t bytes) { return gint(g_utf8_pointer_to_offset(line.data(), line.data() + bytes)); };
  if (std::optional<TextSpan> nick = NickInLine(line)) {
    const std::string_view name = line.substr(nick->start, nick->end - nick->start);
    const gint from = line_offset + chars(nick->start), to = line_offset + chars(nick->end);
    if (ui_state.nick_colours) apply(buffer, nick_tag(buffer, tags, name, dark), from, to);
    const std::string &own = CurrentModel().own_name;
    if (!own.empty() && name == own) apply(buffer, own_tag(buffer, tags), from, to);
  }
  for (const TextSpan &url : UrlsInText(line))
    apply(buffer, link_tag(buffer, tags, dark), line_offset + chars(url.start), line_offset + chars(url.end));
}

// --- the links answer the mouse ---------------------------------------------

constexpr char kPressedAt[] = "pane-pressed-at";
constexpr char kOverLink[] = "pane-over-link";

// The character under the view's point (x, y) of its text window, when
// there is one there and not merely the nearest to it.
std::optional<GtkTextIter> char_at(GtkTextView *view, GdkWindow *window, gdouble x, gdouble y) {
  if (window != gtk_text_view_get_window(view, GTK_TEXT_WINDOW_TEXT)) return std::nullopt;
  gint bx, by;
  gtk_text_view_window_to_buffer_coords(view, GTK_TEXT_WINDOW_TEXT, gint(x), gint(y), &bx, &by);
  // The character under the point, not the nearest place between two.
  GtkTextIter at;
  gint trailing;
  gtk_text_view_get_iter_at_position(view, &at, &trailing, bx, by);
  GdkRectangle box;
  gtk_text_view_get_iter_location(view, &at, &box);
  if (bx < box.x || bx >= box.x + box.width || by < box.y || by >= box.y + box.height) return std::nullopt;
  return at;
}

// The whole address whose tag covers `at`.
std::optional<std::string> link_at(const GtkTextIter &at) {
  GSList *tags = gtk_text_iter_get_tags(&at);
  GtkTextTag *link = nullptr;
  for (GSList *t = tags; t && !link; t = t->next)
    if (is_link_tag(GTK_TEXT_TAG(t->data))) link = GTK_TEXT_TAG(t->data);
  g_slist_free(tags);
  if (!link) return std::nullopt;
  GtkTextIter start = at, end = at;
  if (!gtk_text_iter_begins_tag(&start, link)) gtk_text_iter_backward_to_tag_toggle(&start, link);
  gtk_text_iter_forward_to_tag_toggle(&end, link);
  OwnedText text(gtk_text_iter_get_text(&start, &end));
  return std::string(text.get());
}

std::string shortened(const std::string &text) {
  constexpr glong kShown = 80;
  if (g_utf8_strlen(text.c_str(), -1) <= kShown) return text;
  const char *cut = g_utf8_offset_to_pointer(text.c_str(), kShown);
  return std::string(text.c_str(), size_t(cut - text.c_str())) + "\u2026";
}

void open_link(GtkWidget *view, const std::string &uri, guint32 time) {
  // The tagged text is checked again as it is handed over: only an http or
  // https address ever reaches the desktop's handler.
  if (!OpensAsLink(uri)) return;
  GError *error = nullptr;
  if (gtk_show_uri(gtk_widget_get_screen(view), uri.c_str(), time, &error)) return;
  GtkWidget *top = gtk_widget_get_toplevel(view);
  auto *bar = static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(top), "statusbar"));
  // TRANSLATORS: the address, then why the desktop could not open it.
  OwnedText text(g_strdup_printf(_("Could not open %s: %s"), shortened(uri).c_str(),
                                 error ? error->message : ""));
  ShowStatusNotice(bar, "link", text.get());
  if (error) g_error_free(error);
}

gboolean link_pressed(GtkWidget *widget, GdkEventButton *event, gpointer) {
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
  GtkTextView *view = GTK_TEXT_VIEW(widget);
  std::optional<GtkTextIter> at = char_at(view, event->window, event->x, event->y);
  // Offset + 1, so that no press reads as null.
  g_object_set_data(G_OBJECT(widget), kPressedAt, GINT_TO_POINTER(at ? gtk_text_iter_get_offset(&*at) + 1 : 0));
  return FALSE;
}

gboolean link_released(GtkWidget *widget, GdkEventButton *event, gpointer) {
  if (event->button != 1) return FALSE;
  const gint pressed = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kPressedAt)) - 1;
  g_object_set_data(G_OBJECT(widget), kPressedAt, nullptr);
  GtkTextView *view = GTK_TEXT_VIEW(widget);
  std::optional<GtkTextIter> at = char_at(view, event->window, event->x, event->y);
  // A press and release on different characters selected text.
  if (!at || pressed != gtk_text_iter_get_offset(&*at)) return FALSE;
  if (std::optional<std::string> uri = link_at(*at)) open_link(widget, *uri, event->time);
  return FALSE;
}

gboolean pointer_moved(GtkWidget *widget, GdkEventMotion *event, gpointer) {
  GtkTextView *view = GTK_TEXT_VIEW(widget);
  std::optional<GtkTextIter> at = char_at(view, event->window, event->x, event->y);
  const bool over = at && link_at(*at);
  if (over != bool(g_object_get_data(G_OBJECT(widget), kOverLink))) {
    g_object_set_data(G_OBJECT(widget), kOverLink, GINT_TO_POINTER(over));
    GdkCursor *cursor = gdk_cursor_new_for_display(gtk_widget_get_display(widget), over ? GDK_HAND2 : GDK_XTERM);
    gdk_window_set_cursor(gtk_text_view_get_window(view, GTK_TEXT_WINDOW_TEXT), cursor);
    gdk_cursor_unref(cursor);
  }
  // Motion hints ask for the next motion.
  gdk_event_request_motions(event);
  return FALSE;
}

}  // namespace

std::optional<TextSpan> NickInLine(std::string_view line) {
  const size_t begin = time_stamp_length(line);
  const std::string_view rest = line.substr(begin);
  if (starts_with(rest, "*** ") || starts_with(rest, "/")) return std::nullopt;
  // The translations are chosen once, at start-up, before any line.
  // A command's usage is the language's line, "Usage: ...".
  static const std::string usage = split_format(_("Usage: %s")).before;
  if (starts_with(rest, usage)) return std::nullopt;
  // The sent formats first: "PVT[" also begins "PVT[you -> ".
  static const NameFormat formats[] = {split_format(_("PVT[you -> %s]: %s")),
                                       split_format(_("ArenaPM[you -> %s]: %s")), split_format("PVT[%s]: %s"),
                                       split_format("ArenaPM[%s]: %s")};
  for (const NameFormat &format : formats) {
    if (!starts_with(rest, format.before)) continue;
    const size_t start = format.before.size();
    const size_t end = rest.find(format.after, start);
    if (end == std::string_view::npos || !plausible_name(rest.substr(start, end - start))) return std::nullopt;
    return TextSpan{begin + start, begin + end};
  }
  const size_t colon = rest.find(": ");
  if (colon == std::string_view::npos || !plausible_name(rest.substr(0, colon))) return std::nullopt;
  return TextSpan{begin, begin + colon};
}

std::vector<TextSpan> UrlsInText(std::string_view text) {
  std::vector<TextSpan> urls;
  size_t at = 0;
  while (at < text.size()) {
    const size_t scheme = (at == 0 || !scheme_char(text[at - 1])) ? scheme_length(text, at) : 0;
    if (!scheme) {
      ++at;
      continue;
    }
    size_t end = at + scheme;
    while (end < text.size() && !space_at(text, end)) ++end;
    const size_t kept = trimmed_end(text, at + scheme, end);
    // Something must follow the scheme for it to name a place.
    if (kept > at + scheme && g_ascii_isalnum(text[at + scheme])) urls.push_back(TextSpan{at, kept});
    at = end;
  }
  return urls;
}

bool OpensAsLink(std::string_view uri) {
  if (!scheme_length(uri, 0) || uri.size() == scheme_length(uri, 0)) return false;
  for (size_t i = 0; i < uri.size(); ++i)
    if (space_at(uri, i) || static_cast<unsigned char>(uri[i]) < 0x20 || uri[i] == 0x7f) return false;
  return true;
}

void DecoratePaneText(GtkTextView *view, GtkTextBuffer *buffer, gint from, std::string_view text) {
  PaneTags &tags = pane_tags(buffer);
  const bool dark = dark_base(view);
  gint offset = from;
  while (!text.empty()) {
    const size_t end_of_line = text.find('\n');
    const std::string_view line = text.substr(0, end_of_line);
    decorate_line(buffer, tags, line, offset, dark);
    if (end_of_line == std::string_view::npos) break;
    offset += gint(g_utf8_strlen(line.data(), gssize(line.size()))) + 1;
    text.remove_prefix(end_of_line + 1);
  }
}

void AttachPaneDecor(GtkWidget *top) {
  auto *view = static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(top), "text_chat"));
  auto *box = static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(top), "chat_box"));
  if (!view || !GTK_IS_TEXT_VIEW(view) || !box || !GTK_IS_BOX(box)) return;
  gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_POINTER_MOTION_HINT_MASK | GDK_BUTTON_PRESS_MASK |
                                  GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(link_pressed), nullptr);
  g_signal_connect(view, "button-release-event", G_CALLBACK(link_released), nullptr);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(pointer_moved), nullptr);
  AttachFindBar(top, box, GTK_TEXT_VIEW(view));
}
