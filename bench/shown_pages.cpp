// SPDX-License-Identifier: GPL-2.0-or-later
// A GTK module for bench/flood, loaded into the unchanged program with
// GTK_MODULES: it brings the list a load fills onto the screen, as a user
// would by clicking its tabs, and writes down what the status bar says.
//
//   ZIRUZA_BENCH_PAGES=Arena/Users   the tab labelled "Arena" of one notebook,
//                                    then "Users" of another (the side pane's
//                                    outer notebook, then the arena's)
//   ZIRUZA_BENCH_READY=FILE          made once the main window is up and every
//                                    tab named has been in front for a second
//   ZIRUZA_BENCH_STATUS=FILE         each text the status bar shows, a line,
//                                    written at once
//
// Choosing the outer "Arena" tab makes the program enter the arena (the
// page's own handler asks the engine), and the mode switch that follows may
// move the pages again: so each tab is chosen again until all of them have
// stayed in front for a second, and from then on the module leaves the
// window alone.  No accessibility bridge is loaded, so the program runs as
// it does for a user without a screen reader.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr guint kTickMs = 50;
constexpr int kSteadyTicks = 1000 / kTickMs;

std::vector<std::string> pages;
const char *ready_file = nullptr;
FILE *status_file = nullptr;
int steady = 0;

void on_text_pushed(GtkStatusbar *, guint, gchar *text, gpointer) {
  if (!status_file || !text) return;
  fprintf(status_file, "%s\n", text);
  fflush(status_file);
}

// Finds, below `w`, the notebook with a tab labelled `name`, and the page's
// number; hooks every status bar it passes on the way.
GtkNotebook *find_tab(GtkWidget *w, const std::string &name, int *page) {
  if (GTK_IS_STATUSBAR(w) && !g_object_get_data(G_OBJECT(w), "ziruza-bench-hooked")) {
    g_object_set_data(G_OBJECT(w), "ziruza-bench-hooked", w);
    g_signal_connect(w, "text-pushed", G_CALLBACK(on_text_pushed), nullptr);
  }
  GtkNotebook *found = nullptr;
  if (GTK_IS_NOTEBOOK(w)) {
    GtkNotebook *book = GTK_NOTEBOOK(w);
    for (int i = 0; i < gtk_notebook_get_n_pages(book) && !found; ++i) {
      GtkWidget *tab = gtk_notebook_get_tab_label(book, gtk_notebook_get_nth_page(book, i));
      if (tab && GTK_IS_LABEL(tab) && name == gtk_label_get_text(GTK_LABEL(tab))) {
        found = book;
        *page = i;
      }
    }
  }
  if (!found && GTK_IS_CONTAINER(w)) {
    GList *children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList *c = children; c && !found; c = c->next) found = find_tab(GTK_WIDGET(c->data), name, page);
    g_list_free(children);
  }
  return found;
}

// The main window is the shown top level that holds a status bar.
GtkWidget *main_window() {
  GList *tops = gtk_window_list_toplevels();
  GtkWidget *main = nullptr;
  for (GList *t = tops; t && !main; t = t->next) {
    GtkWidget *w = GTK_WIDGET(t->data);
    int unused;
    find_tab(w, "", &unused);
    if (gtk_widget_get_mapped(w) && g_object_get_data(G_OBJECT(w), "statusbar")) main = w;
  }
  g_list_free(tops);
  return main;
}

gboolean tick(gpointer) {
  GtkWidget *main = main_window();
  if (!main) return G_SOURCE_CONTINUE;
  bool all_in_front = true;
  for (const std::string &name : pages) {
    int page = -1;
    GtkNotebook *book = find_tab(main, name, &page);
    if (!book) {
      all_in_front = false;
      break;
    }
    if (gtk_notebook_get_current_page(book) != page) {
      all_in_front = false;
      gtk_notebook_set_current_page(book, page);
    }
  }
  steady = all_in_front ? steady + 1 : 0;
  if (steady < kSteadyTicks) return G_SOURCE_CONTINUE;
  if (ready_file) {
    FILE *f = fopen(ready_file, "w");
    if (f) fclose(f);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint *, gchar ***) {
  if (const char *list = g_getenv("ZIRUZA_BENCH_PAGES")) {
    gchar **names = g_strsplit(list, "/", -1);
    for (gchar **n = names; *n; ++n)
      if (**n) pages.emplace_back(*n);
    g_strfreev(names);
  }
  ready_file = g_getenv("ZIRUZA_BENCH_READY");
  if (const char *path = g_getenv("ZIRUZA_BENCH_STATUS")) status_file = fopen(path, "w");
  g_timeout_add(kTickMs, tick, nullptr);
}
