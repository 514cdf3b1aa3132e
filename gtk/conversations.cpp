// SPDX-License-Identifier: GPL-2.0-or-later
#include "conversations.h"

#include <glib/gi18n.h>

#include <string>
#include <unordered_map>

#include "layout.h"
#include "model.h"
#include "support.h"

// --- the "Messages" tab -----------------------------------------------------

namespace {

GtkListStore *store;
// The person whose conversation the tab shows, or empty.
std::string shown_person;

// The main window whose tab shows the conversations; null before the views
// are set up and once it is gone.
GtkWidget *window;

GtkWidget *main_named(const char *name) { return window ? lookup_widget(window, name) : nullptr; }

GtkListStore *conversation_store() {
  if (!store) store = gtk_list_store_new(CONVERSATION_COLUMNS, G_TYPE_STRING, G_TYPE_UINT);
  return store;
}

// The row of each person in the store.  A list store's rows keep their
// iterators while they live, and only this file adds or removes rows, so
// a message finds its row without walking the others.
std::unordered_map<std::string, GtkTreeIter> rows;

bool find_row(const std::string &person, GtkTreeIter *row) {
  auto at = rows.find(person);
  if (at == rows.end()) return false;
  *row = at->second;
  return true;
}

void show_unread_of(const std::string &person) {
  GtkTreeIter row;
  if (!find_row(person, &row)) {
    gtk_list_store_insert_with_values(conversation_store(), &row, -1, CONVERSATION_PERSON, person.c_str(),
                                      CONVERSATION_UNREAD, CurrentModel().conversations.unread(person), -1);
    rows.emplace(person, row);
  } else {
    gtk_list_store_set(conversation_store(), &row, CONVERSATION_UNREAD, CurrentModel().conversations.unread(person), -1);
  }
}

// The tab's label counts the lines not read in all conversations.
void show_total() {
  GtkWidget *tab = main_named("Messages_tab");
  if (!tab || !GTK_IS_LABEL(tab)) return;
  const unsigned total = CurrentModel().conversations.total_unread();
  if (total == 0) {
    gtk_label_set_text(GTK_LABEL(tab), _("Messages"));
  } else {
    gchar *text = g_strdup_printf(_("Messages (%u)"), total);
    gtk_label_set_text(GTK_LABEL(tab), text);
    g_free(text);
  }
}

GtkTextView *conversation_view() {
  GtkWidget *text = main_named("conversation_text");
  return text && GTK_IS_TEXT_VIEW(text) ? GTK_TEXT_VIEW(text) : nullptr;
}

void scroll_to_end(GtkTextView *view) {
  gtk_text_view_scroll_mark_onscreen(view, MarkTheEnd(gtk_text_view_get_buffer(view), "end"));
}

// True while the user has the "Messages" tab in front.
bool tab_in_front() {
  GtkWidget *book = main_named("chat_tab");
  GtkWidget *page = main_named("messages_page");
  if (!book || !page || !GTK_IS_NOTEBOOK(book)) return false;
  GtkNotebook *notebook = GTK_NOTEBOOK(book);
  return gtk_notebook_get_nth_page(notebook, gtk_notebook_get_current_page(notebook)) == page;
}

void show_conversation(const std::string &person) {
  shown_person = person;
  // The entry speaks to the person shown, and to nobody while none is.
  if (GtkWidget *entry = main_named("conversation_entry")) gtk_widget_set_sensitive(entry, !person.empty());
  if (GtkWidget *send = main_named("conversation_send_button")) gtk_widget_set_sensitive(send, !person.empty());
  GtkTextView *view = conversation_view();
  if (!view) return;
  std::string text;
  for (const std::string &line : CurrentModel().conversations.lines(person)) text += line;
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(view), text.c_str(), -1);
  scroll_to_end(view);
}

void read_shown() {
  if (shown_person.empty() || !tab_in_front()) return;
  CurrentModel().conversations.mark_read(shown_person);
  show_unread_of(shown_person);
  show_total();
}

void on_person_selected(GtkTreeSelection *selection, gpointer) {
  GtkTreeModel *model = nullptr;
  GtkTreeIter row;
  if (!gtk_tree_selection_get_selected(selection, &model, &row)) return;
  gchar *name = nullptr;
  gtk_tree_model_get(model, &row, CONVERSATION_PERSON, &name, -1);
  show_conversation(name ? name : "");
  g_free(name);
  read_shown();
}

gboolean focus_later(gpointer entry) {
  GtkWidget *widget = GTK_WIDGET(entry);
  if (gtk_widget_get_toplevel(widget) == window && gtk_widget_is_sensitive(widget)) gtk_widget_grab_focus(widget);
  return G_SOURCE_REMOVE;
}

// Connected after GTK's own handler, which puts the new page in front.
void on_tab_shown(GtkNotebook *, gpointer, guint, gpointer) { read_shown(); }

}  // namespace

void BindConversationViews(GtkWidget *main) {
  if (window) g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer *>(&window));
  window = main;
  if (!window) return;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer *>(&window));
  shown_person.clear();
  GtkWidget *list = main_named("conversations_list");
  if (!list || !GTK_IS_TREE_VIEW(list)) return;
  GtkTreeView *view = GTK_TREE_VIEW(list);
  gtk_tree_view_set_model(view, GTK_TREE_MODEL(conversation_store()));
  // Typed into the list, a name finds its row among many.
  gtk_tree_view_set_enable_search(view, TRUE);
  gtk_tree_view_set_search_column(view, CONVERSATION_PERSON);
  const struct {
    const char *title;
    gint column;
    gint width;  // in pixels, or its header's width when more; the user may widen it
  } columns[] = {{N_("Name"), CONVERSATION_PERSON, 95}, {N_("Unread"), CONVERSATION_UNREAD, 55}};
  for (const auto &c : columns) {
    GtkTreeViewColumn *column =
        gtk_tree_view_column_new_with_attributes(_(c.title), gtk_cell_renderer_text_new(), "text", c.column, nullptr);
    gtk_tree_view_column_set_resizable(column, TRUE);
    gtk_tree_view_append_column(view, column);
    // As in the other long lists: a count that changes in a row off the
    // screen costs no measuring of that row.
    SetColumnWidth(column, c.width);
  }
  gtk_tree_view_set_fixed_height_mode(view, TRUE);
  g_signal_connect(gtk_tree_view_get_selection(view), "changed", G_CALLBACK(on_person_selected), nullptr);
  if (GtkWidget *book = main_named("chat_tab"))
    g_signal_connect_after(book, "switch-page", G_CALLBACK(on_tab_shown), nullptr);
  show_total();
}

void KeepConversationLine(const char *person, const char *line, bool sent, bool arena) {
  const std::string name = person ? person : "";
  const bool reading = name == shown_person && tab_in_front();
  Conversations &kept = CurrentModel().conversations;
  kept.add(name, line, sent || reading);
  if (!sent) kept.note_received(name, arena);
  show_unread_of(name);
  show_total();
  if (name != shown_person) return;
  if (GtkTextView *view = conversation_view()) {
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(view);
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_insert(buffer, &end, line, -1);
    // Beyond kKept lines the oldest leaves, here as in the history.
    if (gtk_text_buffer_get_line_count(buffer) - 1 > gint(Conversations::kKept)) {
      GtkTextIter start, second;
      gtk_text_buffer_get_start_iter(buffer, &start);
      gtk_text_buffer_get_iter_at_line(buffer, &second, 1);
      gtk_text_buffer_delete(buffer, &start, &second);
    }
    scroll_to_end(view);
  }
}

void OpenConversation(const std::string &person) {
  if (person.empty()) return;
  CurrentModel().conversations.open(person);
  show_unread_of(person);
  GtkWidget *book = main_named("chat_tab");
  GtkWidget *page = main_named("messages_page");
  if (book && page && GTK_IS_NOTEBOOK(book))
    gtk_notebook_set_current_page(GTK_NOTEBOOK(book), gtk_notebook_page_num(GTK_NOTEBOOK(book), page));
  GtkTreeIter row;
  GtkWidget *list = main_named("conversations_list");
  if (list && GTK_IS_TREE_VIEW(list) && find_row(person, &row)) {
    GtkTreeView *view = GTK_TREE_VIEW(list);
    gtk_tree_selection_select_iter(gtk_tree_view_get_selection(view), &row);
    // Among a thousand, the row opened may be far from the rows shown.
    GtkTreePath *path = gtk_tree_model_get_path(GTK_TREE_MODEL(conversation_store()), &row);
    gtk_tree_view_scroll_to_cell(view, path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
  }
  // Selecting the row shows it, unless it was selected already.
  if (shown_person != person) show_conversation(person);
  read_shown();
  GtkWidget *entry = main_named("conversation_entry");
  if (!entry) return;
  gtk_widget_grab_focus(entry);
  // A list that was double-clicked takes the focus back once it has
  // handled the click: the entry takes it again after that.
  g_object_ref(entry);
  gdk_threads_add_idle_full(G_PRIORITY_DEFAULT, focus_later, entry, g_object_unref);
}

const std::string &ShownConversation() { return shown_person; }

const Conversations &KeptConversations() { return CurrentModel().conversations; }

void ForgetConversations() {
  CurrentModel().conversations = Conversations();
  shown_person.clear();
  rows.clear();
  if (store) gtk_list_store_clear(store);
  if (GtkTextView *view = conversation_view())
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(view), "", -1);
  show_total();
}
