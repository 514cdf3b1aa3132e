// SPDX-License-Identifier: GPL-2.0-or-later
#include "find_bar.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Each character lower-cased on its own: the folded text keeps one
// character for each of the buffer's, so a match's offsets are the
// buffer's.  GTK 2's own search knows no case.
std::u32string folded(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const char *at = text.data(), *end = text.data() + text.size();
  while (at < end) {
    out.push_back(g_unichar_tolower(g_utf8_get_char(at)));
    at = g_utf8_next_char(at);
  }
  return out;
}

// Knuth, Morris and Pratt: every match starting in [first, last], in
// order, told to `found` until it returns false; time linear in the text
// looked through, whatever the needle.
template <typename Found>
void each_match(const std::u32string &text, const std::u32string &needle, long first, long last, Found found) {
  const long m = long(needle.size());
  last = std::min(last, long(text.size()) - m);
  first = std::max(first, 0L);
  if (m == 0 || first > last) return;
  std::vector<long> border(size_t(m), 0);
  for (long i = 1, k = 0; i < m; ++i) {
    while (k > 0 && needle[size_t(i)] != needle[size_t(k)]) k = border[size_t(k - 1)];
    if (needle[size_t(i)] == needle[size_t(k)]) ++k;
    border[size_t(i)] = k;
  }
  for (long i = first, k = 0; i < last + m; ++i) {
    while (k > 0 && text[size_t(i)] != needle[size_t(k)]) k = border[size_t(k - 1)];
    if (text[size_t(i)] == needle[size_t(k)]) ++k;
    if (k == m) {
      if (!found(i + 1 - m)) return;
      k = border[size_t(k - 1)];
    }
  }
}

long first_match(const std::u32string &text, const std::u32string &needle, long first, long last) {
  long at = -1;
  each_match(text, needle, first, last, [&](long start) {
    at = start;
    return false;
  });
  return at;
}

long last_match(const std::u32string &text, const std::u32string &needle, long first, long last) {
  long at = -1;
  each_match(text, needle, first, last, [&](long start) {
    at = start;
    return true;
  });
  return at;
}

struct FindBar {
  GtkWidget *top;
  GtkWidget *bar;
  GtkWidget *entry;
  GtkWidget *note;
  GtkTextView *view;
};

constexpr char kMatchMark[] = "find-match";

// The entry's own base, turned towards red: "not found" in any theme.
void show_found(FindBar *find, bool found) {
  gtk_label_set_text(GTK_LABEL(find->note), found ? "" : _("Not found"));
  if (found) {
    gtk_widget_modify_base(find->entry, GTK_STATE_NORMAL, nullptr);
    return;
  }
  GtkRcStyle *own = gtk_widget_get_modifier_style(find->entry);
  const bool tinted = own && (own->color_flags[GTK_STATE_NORMAL] & GTK_RC_BASE);
  if (tinted) return;
  const GdkColor base = gtk_widget_get_style(find->entry)->base[GTK_STATE_NORMAL];
  GdkColor tint;
  tint.pixel = 0;
  tint.red = guint16(base.red * 0.7 + 65535 * 0.3);
  tint.green = guint16(base.green * 0.7);
  tint.blue = guint16(base.blue * 0.7);
  gtk_widget_modify_base(find->entry, GTK_STATE_NORMAL, &tint);
}

void find(FindBar *bar, FindWay way) {
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(bar->view);
  const char *needle = gtk_entry_get_text(GTK_ENTRY(bar->entry));
  if (!needle[0]) {
    show_found(bar, true);
    return;
  }
  // The search goes on from the selection, a match or the user's, or else
  // from the last match: the buffer lets go of its selection when another
  // widget takes the primary selection, as an entry that gets the focus does.
  GtkTextIter start, end;
  GtkTextMark *mark = gtk_text_buffer_get_mark(buffer, kMatchMark);
  gint anchor = way == FindWay::kNext ? -1 : gtk_text_buffer_get_char_count(buffer);
  if (gtk_text_buffer_get_selection_bounds(buffer, &start, &end)) {
    anchor = gtk_text_iter_get_offset(&start);
  } else if (mark) {
    gtk_text_buffer_get_iter_at_mark(buffer, &start, mark);
    anchor = gtk_text_iter_get_offset(&start);
  }
  std::optional<FoundText> found = FindInBuffer(buffer, needle, anchor, way);
  show_found(bar, bool(found));
  if (!found) return;
  gtk_text_buffer_get_iter_at_offset(buffer, &start, found->start);
  gtk_text_buffer_get_iter_at_offset(buffer, &end, found->end);
  gtk_text_buffer_select_range(buffer, &start, &end);
  if (mark)
    gtk_text_buffer_move_mark(buffer, mark, &start);
  else
    mark = gtk_text_buffer_create_mark(buffer, kMatchMark, &start, TRUE);
  gtk_text_view_scroll_to_mark(bar->view, mark, 0.0, TRUE, 0.0, 0.5);
}

void open_bar(FindBar *bar) {
  // The pane may be behind the Messages tab.
  GtkWidget *scroller = gtk_widget_get_parent(GTK_WIDGET(bar->view));
  auto *book = static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(bar->top), "chat_tab"));
  if (book && GTK_IS_NOTEBOOK(book) && scroller) {
    const gint page = gtk_notebook_page_num(GTK_NOTEBOOK(book), scroller);
    if (page >= 0) gtk_notebook_set_current_page(GTK_NOTEBOOK(book), page);
  }
  gtk_widget_show(bar->bar);
  gtk_widget_grab_focus(bar->entry);
}

void close_bar(FindBar *bar) {
  gtk_widget_hide(bar->bar);
  show_found(bar, true);
  auto *entry = static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(bar->top), "chat_entry"));
  if (entry) gtk_widget_grab_focus(entry);
}

// On the main window, ahead of the focused widget: Ctrl+F and F3 wherever
// the focus is, the bar's own keys only while its entry has it.
gboolean window_key(GtkWidget *, GdkEventKey *event, gpointer data) {
  auto *bar = static_cast<FindBar *>(data);
  const guint mods = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
  const bool shift = mods == GDK_SHIFT_MASK;
  if ((event->keyval == GDK_KEY_f || event->keyval == GDK_KEY_F) && mods == GDK_CONTROL_MASK) {
    open_bar(bar);
    return TRUE;
  }
  if (event->keyval == GDK_KEY_F3 && (mods == 0 || shift)) {
    // Open, F3 leaves the focus where it is.
    if (!gtk_widget_get_visible(bar->bar)) open_bar(bar);
    find(bar, shift ? FindWay::kPrevious : FindWay::kNext);
    return TRUE;
  }
  if (gtk_window_get_focus(GTK_WINDOW(bar->top)) != bar->entry) return FALSE;
  if (event->keyval == GDK_KEY_Escape && mods == 0) {
    close_bar(bar);
    return TRUE;
  }
  if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) && (mods == 0 || shift)) {
    find(bar, shift ? FindWay::kPrevious : FindWay::kNext);
    return TRUE;
  }
  return FALSE;
}

void typed(GtkEditable *, gpointer data) { find(static_cast<FindBar *>(data), FindWay::kUpTo); }
void next_clicked(GtkButton *, gpointer data) { find(static_cast<FindBar *>(data), FindWay::kNext); }
void previous_clicked(GtkButton *, gpointer data) { find(static_cast<FindBar *>(data), FindWay::kPrevious); }
void close_clicked(GtkButton *, gpointer data) { close_bar(static_cast<FindBar *>(data)); }

void forget_bar(gpointer data) { delete static_cast<FindBar *>(data); }

// Registered on the main window by name, as its builder registers its own.
GtkWidget *named(GtkWidget *top, const char *name, GtkWidget *widget) {
  g_object_set_data_full(G_OBJECT(top), name, g_object_ref(widget), g_object_unref);
  gtk_widget_show(widget);
  return widget;
}

GtkWidget *icon_button(GtkWidget *top, const char *name, const char *stock, const char *tip) {
  GtkWidget *button = named(top, name, gtk_button_new());
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_stock(stock, GTK_ICON_SIZE_MENU));
  gtk_widget_set_tooltip_text(button, tip);
  // A screen reader names a picture button by its tooltip's text.
  atk_object_set_name(gtk_widget_get_accessible(button), tip);
  gtk_widget_set_can_focus(button, FALSE);
  return button;
}

}  // namespace

std::optional<FoundText> FindInBuffer(GtkTextBuffer *buffer, std::string_view needle, gint anchor, FindWay way) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  // The slice holds a character for every one of the buffer's.
  gchar *slice = gtk_text_buffer_get_slice(buffer, &start, &end, TRUE);
  const std::u32string text = folded(slice);
  g_free(slice);
  const std::u32string wanted = folded(needle);
  const long n = long(text.size()), a = anchor;
  long at = -1;
  switch (way) {
    case FindWay::kNext:
      at = first_match(text, wanted, a + 1, n);
      if (at < 0) at = first_match(text, wanted, 0, a);
      break;
    case FindWay::kPrevious:
      at = last_match(text, wanted, 0, a - 1);
      if (at < 0) at = last_match(text, wanted, a, n);
      break;
    case FindWay::kUpTo:
      at = last_match(text, wanted, 0, a);
      if (at < 0) at = last_match(text, wanted, a + 1, n);
      break;
  }
  if (at < 0) return std::nullopt;
  return FoundText{gint(at), gint(at + long(wanted.size()))};
}

void AttachFindBar(GtkWidget *top, GtkWidget *box, GtkTextView *view) {
  GtkWidget *bar = named(top, "find_bar", gtk_hbox_new(FALSE, 4));
  GtkWidget *caption = named(top, "find_label", gtk_label_new_with_mnemonic(_("_Find:")));
  GtkWidget *entry = named(top, "find_entry", gtk_entry_new());
  gtk_label_set_mnemonic_widget(GTK_LABEL(caption), entry);
  auto *find = new FindBar{top, bar, entry, nullptr, view};
  g_object_set_data_full(G_OBJECT(top), "find", find, forget_bar);
  GtkWidget *previous = icon_button(top, "find_previous", GTK_STOCK_GO_UP, _("Previous match (Shift+F3)"));
  GtkWidget *next = icon_button(top, "find_next", GTK_STOCK_GO_DOWN, _("Next match (F3)"));
  find->note = named(top, "find_note", gtk_label_new(nullptr));
  GtkWidget *close = icon_button(top, "find_close", GTK_STOCK_CLOSE, _("Close the find bar (Escape)"));
  gtk_box_pack_start(GTK_BOX(bar), caption, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(bar), entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(bar), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), next, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), find->note, FALSE, FALSE, 4);
  gtk_box_pack_end(GTK_BOX(bar), close, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  // Hidden until asked for, whatever shows the window whole.
  gtk_widget_hide(bar);
  gtk_widget_set_no_show_all(bar, TRUE);
  g_signal_connect(entry, "changed", G_CALLBACK(typed), find);
  g_signal_connect(next, "clicked", G_CALLBACK(next_clicked), find);
  g_signal_connect(previous, "clicked", G_CALLBACK(previous_clicked), find);
  g_signal_connect(close, "clicked", G_CALLBACK(close_clicked), find);
  g_signal_connect(top, "key-press-event", G_CALLBACK(window_key), find);
}
