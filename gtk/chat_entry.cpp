// SPDX-License-Identifier: GPL-2.0-or-later
#include "chat_entry.h"

#include <gdk/gdkkeysyms.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui_helper.h"
#include "model.h"
#include "support.h"

namespace {

constexpr int kArenaPathSize = 16384;

// A chat room row is the name, or the name and " (Admin)" / " (Mod)".
std::string chat_user_name(const char *row) {
  std::string name(row);
  for (const char *suffix : {" (Admin)", " (Mod)"}) {
    size_t n = strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) {
      name.resize(name.size() - n);
      break;
    }
  }
  return name;
}

std::vector<std::string> chat_users() {
  std::vector<std::string> names;
  GtkTreeModel *model = GTK_TREE_MODEL(chat_list);
  GtkTreeIter row;
  for (gboolean more = model && gtk_tree_model_get_iter_first(model, &row); more;
       more = gtk_tree_model_iter_next(model, &row)) {
    gchar *raw = nullptr;
    gtk_tree_model_get(model, &row, CHAT_NICK, &raw, -1);
    names.push_back(raw ? chat_user_name(raw) : std::string());
    g_free(raw);
  }
  return names;
}

std::optional<std::string> listed_arena(const std::string &name) {
  char arena[kArenaPathSize];
  g_strlcpy(arena, name.c_str(), sizeof arena);
  if (CorrectAndCheckIfArenaExists(arena) != 0) return std::nullopt;
  return std::string(arena);
}

void show_in_pane(const std::string &line) { AppendChatLine((line + "\n").c_str()); }

void show_sent(bool arena, const std::string &user, const std::string &text) {
  DisplaySentMessage(arena, user.c_str(), text.c_str());
}

GtkWidget *main_named(const char *name) { return main_window ? lookup_widget(main_window, name) : nullptr; }

// The chat pane's view, whichever buffer it shows now.
GtkTextView *chat_view() {
  GtkWidget *view = main_named("text_chat");
  return view && GTK_IS_TEXT_VIEW(view) ? GTK_TEXT_VIEW(view) : nullptr;
}

// The pane scrolls by its own adjustment, as its scroll bar would, so the
// pane's following of new lines sees where the user left it.
void scroll_pane(GtkTextView *view, int pages) {
  GtkAdjustment *a = view->vadjustment;
  if (!a) return;
  const gdouble top = gtk_adjustment_get_lower(a);
  const gdouble bottom = gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a);
  const gdouble to = gtk_adjustment_get_value(a) + pages * gtk_adjustment_get_page_increment(a);
  gtk_adjustment_set_value(a, CLAMP(to, top, MAX(top, bottom)));
}

// The heights of lines not yet laid out are guesses, so the end is reached
// through a mark there, which the view lays out on the way.
void scroll_pane_to_end(GtkTextView *view) {
  gtk_text_view_scroll_mark_onscreen(view, MarkTheEnd(gtk_text_view_get_buffer(view), "end-key"));
}

// The side notebook's pages, Messenger, Arena and Diag, as a click on a tab
// turns them: its switch-page handler does what the page asks for.
void turn_side_page(int to, bool relative) {
  GtkWidget *widget = main_named("side_notebook");
  if (!widget || !GTK_IS_NOTEBOOK(widget)) return;
  GtkNotebook *book = GTK_NOTEBOOK(widget);
  const int pages = gtk_notebook_get_n_pages(book);
  if (pages == 0) return;
  if (relative) to = ((gtk_notebook_get_current_page(book) + to) % pages + pages) % pages;
  if (to < pages) gtk_notebook_set_current_page(book, to);
}

// Ctrl+C in the entry: the pane's selection when the entry has none.
bool copy_pane_selection(GtkEntry *entry) {
  GtkTextView *view = chat_view();
  if (!view || gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), nullptr, nullptr)) return false;
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(view);
  if (!gtk_text_buffer_get_selection_bounds(buffer, nullptr, nullptr)) return false;
  gtk_text_buffer_copy_clipboard(buffer, gtk_widget_get_clipboard(GTK_WIDGET(view), GDK_SELECTION_CLIPBOARD));
  return true;
}

void clear_pane() {
  if (GtkTextView *view = chat_view()) gtk_text_buffer_set_text(gtk_text_view_get_buffer(view), "", 0);
}

}  // namespace

const ChatHost &WindowChatHost() {
  static const ChatHost host{[] { return CurrentModel().mode; }, listed_arena, chat_users, show_in_pane, show_sent,
                             {}, clear_pane};
  return host;
}

bool EntryKeyForWindow(GtkEntry *entry, const GdkEventKey *event) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  const bool control = mods == GDK_CONTROL_MASK;
  if (mods == GDK_MOD1_MASK && event->keyval >= GDK_1 && event->keyval <= GDK_9) {
    turn_side_page(int(event->keyval - GDK_1), false);
    return true;
  }
  GtkTextView *view = chat_view();
  switch (event->keyval) {
    case GDK_Page_Up:
    case GDK_KP_Page_Up:
    case GDK_Page_Down:
    case GDK_KP_Page_Down: {
      const int way = event->keyval == GDK_Page_Up || event->keyval == GDK_KP_Page_Up ? -1 : 1;
      if (control) {
        turn_side_page(way, true);
        return true;
      }
      if (mods != 0 || !view) return false;
      scroll_pane(view, way);
      return true;
    }
    case GDK_Home:
    case GDK_KP_Home:
      if (!control || !view) return false;
      if (GtkAdjustment *a = view->vadjustment) gtk_adjustment_set_value(a, gtk_adjustment_get_lower(a));
      return true;
    case GDK_End:
    case GDK_KP_End:
      if (!control || !view) return false;
      scroll_pane_to_end(view);
      return true;
    case GDK_c:
    case GDK_C:
      return control && copy_pane_selection(entry);
  }
  return false;
}

int CorrectAndCheckIfArenaExists(char *ar) {
  GtkTreeModel *model = GTK_TREE_MODEL(arenas);
  GtkTreeIter row;
  for (gboolean more = model && gtk_tree_model_get_iter_first(model, &row); more;
       more = gtk_tree_model_iter_next(model, &row)) {
    gchar *name = nullptr;
    gchar *path = nullptr;
    gtk_tree_model_get(model, &row, ARENA_NAME, &name, ARENA_PATH, &path, -1);
    bool found = name && path && g_strcmp0(name, ar) == 0;
    if (found) g_strlcpy(ar, path, kArenaPathSize);
    g_free(name);
    g_free(path);
    if (found) return 0;
  }
  return -1;
}

void CompleteNameInEntry(GtkEntry *entry) {
  std::string text = gtk_entry_get_text(entry);
  gint cursor_chars = gtk_editable_get_position(GTK_EDITABLE(entry));
  size_t cursor = g_utf8_offset_to_pointer(text.c_str(), cursor_chars) - text.c_str();
  std::optional<Completion> done = CompleteName(text, cursor, WindowChatHost());
  if (!done) return;
  gtk_entry_set_text(entry, done->text.c_str());
  gtk_editable_set_position(GTK_EDITABLE(entry), g_utf8_strlen(done->text.c_str(), done->cursor));
}
