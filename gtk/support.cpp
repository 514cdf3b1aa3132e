// SPDX-License-Identifier: GPL-2.0-or-later
#include "support.h"

#include <glib/gi18n.h>

#include <cstdio>
#include <string>

GdkPixbuf *default_pixmap, *default_pixmap_online, *default_arena_no_pass, *default_arena_pass,
    *default_user_arena_no_pass, *default_user_arena_pass, *pixmap_idle_user, *pixmap_busy_user,
    *pixmap_host_user, *pixmap_dedicated_user;

// The picture search path, front first.  Built on the main thread before the
// engine link starts; read-only afterwards, so no lock.  The names are owned
// copies that live as long as the process.
GList *pixmaps_directories = nullptr;

namespace {

// The widget one step closer to the top level, or null at the top.
GtkWidget *step_up(GtkWidget *widget) {
  GtkWidget *parent =
      GTK_IS_MENU(widget) ? gtk_menu_get_attach_widget(GTK_MENU(widget)) : gtk_widget_get_parent(widget);
  if (parent) return parent;
  return static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(widget), "GladeParentKey"));
}

bool has_name(const gchar *filename) { return filename && filename[0] != '\0'; }

void warn_missing(const gchar *filename) {
  g_warning(_("Couldn't find pixmap file: %s"), filename);
}

struct SharedPicture {
  GdkPixbuf **slot;
  const char *file;
};

// Start-up loads these in this order.
const SharedPicture shared_pictures[] = {
    {&default_pixmap, "avatar_default.png"},
    {&default_pixmap_online, "avatar_default_online.png"},
    {&default_arena_no_pass, "avatar_arena.png"},
    {&default_arena_pass, "avatar_arena_locked.png"},
    {&default_user_arena_no_pass, "avatar_arena_personal.png"},
    {&default_user_arena_pass, "avatar_arena_personal_locked.png"},
    {&pixmap_idle_user, "idlearena.bmp"},
    {&pixmap_busy_user, "busy.bmp"},
    {&pixmap_host_user, "host.bmp"},
    {&pixmap_dedicated_user, "dedicated.bmp"},
};

}  // namespace

GtkWidget *lookup_widget(GtkWidget *widget, const gchar *widget_name) {
  GtkWidget *toplevel = widget;
  for (GtkWidget *up = widget; up; up = step_up(up)) toplevel = up;
  GtkWidget *found =
      toplevel ? static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(toplevel), widget_name))
               : nullptr;
  if (!found) g_warning("Widget not found: %s", widget_name);
  return found;
}

void add_pixmap_directory(const gchar *directory) {
  pixmaps_directories = g_list_prepend(pixmaps_directories, g_strdup(directory));
}

gchar *find_pixmap_file(const gchar *filename) {
  for (GList *elem = pixmaps_directories; elem; elem = elem->next) {
    gchar *pathname =
        g_strdup_printf("%s%s%s", static_cast<gchar *>(elem->data), G_DIR_SEPARATOR_S, filename);
    if (g_file_test(pathname, G_FILE_TEST_EXISTS)) return pathname;
    g_free(pathname);
  }
  return nullptr;
}

GtkWidget *create_pixmap(GtkWidget *, const gchar *filename) {
  if (!has_name(filename)) return gtk_image_new();
  gchar *pathname = find_pixmap_file(filename);
  if (!pathname) {
    warn_missing(filename);
    return gtk_image_new();
  }
  GtkWidget *pixmap = gtk_image_new_from_file(pathname);
  g_free(pathname);
  return pixmap;
}

GdkPixbuf *create_pixbuf(const gchar *filename) {
  if (!has_name(filename)) return nullptr;
  gchar *pathname = find_pixmap_file(filename);
  if (!pathname) {
    warn_missing(filename);
    return nullptr;
  }
  GError *error = nullptr;
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(pathname, &error);
  if (!pixbuf) {
    fprintf(stderr, "Failed to load pixbuf file: %s: %s\n", pathname,
            error ? error->message : "");
    g_clear_error(&error);
  }
  g_free(pathname);
  return pixbuf;
}

namespace {

GdkPixbuf *pixbuf_if_there(const std::string &filename) {
  gchar *pathname = find_pixmap_file(filename.c_str());
  GdkPixbuf *pixbuf = pathname ? gdk_pixbuf_new_from_file(pathname, nullptr) : nullptr;
  g_free(pathname);
  return pixbuf;
}

// The icon sets of the toolbars' pictures, each made once, by file name;
// kept for the life of the process, as GTK keeps its default factories.
GtkIconFactory *tool_pictures() {
  static GtkIconFactory *factory = [] {
    GtkIconFactory *f = gtk_icon_factory_new();
    gtk_icon_factory_add_default(f);
    return f;
  }();
  return factory;
}

GtkIconSet *tool_icon_set(const gchar *filename) {
  if (GtkIconSet *known = gtk_icon_factory_lookup(tool_pictures(), filename)) return known;
  const std::string name = filename;
  const size_t dot = name.rfind('.');
  const std::string stem = name.substr(0, dot), type = dot == std::string::npos ? "" : name.substr(dot);
  struct Drawn {
    int pixels;
    GdkPixbuf *pixbuf;
  } drawn[] = {{16, pixbuf_if_there(stem + "-16" + type)},
               {24, pixbuf_if_there(name)},
               {32, pixbuf_if_there(stem + "-32" + type)}};
  if (!drawn[1].pixbuf) {
    for (const Drawn &d : drawn)
      if (d.pixbuf) g_object_unref(d.pixbuf);
    return nullptr;
  }
  GtkIconSet *set = gtk_icon_set_new();
  auto add = [&](GdkPixbuf *pixbuf, GtkIconSize size, bool any_size) {
    GtkIconSource *source = gtk_icon_source_new();
    gtk_icon_source_set_pixbuf(source, pixbuf);
    gtk_icon_source_set_size_wildcarded(source, any_size);
    if (!any_size) gtk_icon_source_set_size(source, size);
    gtk_icon_set_add_source(set, source);
    gtk_icon_source_free(source);
  };
  // Each size the theme names gets the largest drawing that fits it,
  // unscaled, and so stays sharp; any other size scales the largest.
  GdkPixbuf *smallest = nullptr, *largest = nullptr;
  for (const Drawn &d : drawn)
    if (d.pixbuf) {
      if (!smallest) smallest = d.pixbuf;
      largest = d.pixbuf;
    }
  add(largest, GTK_ICON_SIZE_INVALID, true);
  for (GtkIconSize size : {GTK_ICON_SIZE_MENU, GTK_ICON_SIZE_SMALL_TOOLBAR, GTK_ICON_SIZE_LARGE_TOOLBAR,
                           GTK_ICON_SIZE_BUTTON, GTK_ICON_SIZE_DND, GTK_ICON_SIZE_DIALOG}) {
    gint width = 0, height = 0;
    if (!gtk_icon_size_lookup(size, &width, &height)) continue;
    GdkPixbuf *fits = nullptr;
    for (const Drawn &d : drawn)
      if (d.pixbuf && d.pixels <= MIN(width, height)) fits = d.pixbuf;
    add(fits ? fits : smallest, size, false);
  }
  for (const Drawn &d : drawn)
    if (d.pixbuf) g_object_unref(d.pixbuf);
  gtk_icon_factory_add(tool_pictures(), filename, set);
  gtk_icon_set_unref(set);
  return set;
}

}  // namespace

GtkWidget *create_tool_picture(const gchar *filename) {
  if (!has_name(filename)) return gtk_image_new();
  GtkIconSet *set = tool_icon_set(filename);
  if (!set) {
    warn_missing(filename);
    return gtk_image_new();
  }
  return gtk_image_new_from_icon_set(set, GTK_ICON_SIZE_LARGE_TOOLBAR);
}

void load_shared_pictures() {
  for (const SharedPicture &picture : shared_pictures) *picture.slot = create_pixbuf(picture.file);
}

void set_window_icon() {
  // Installed, the icon theme has the application icon in every size, and
  // the desktop's theme may draw its own.
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "ziruza")) {
    gtk_window_set_default_icon_name("ziruza");
    return;
  }
  // A build tree is in no theme: every size the task bar or the window
  // switcher may ask for, from the picture path.
  static const char *const sizes[] = {"ziruza-16.png", "ziruza-32.png", "ziruza.png", "ziruza-64.png",
                                      "ziruza-128.png"};
  GList *icons = nullptr;
  for (const char *file : sizes)
    if (GdkPixbuf *icon = create_pixbuf(file)) icons = g_list_append(icons, icon);
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

namespace {

// The window a message box belongs over: the one with the keyboard focus,
// else the main window, else any other window of the program on screen.
GtkWindow *window_in_front(GtkWidget *box) {
  GList *all = gtk_window_list_toplevels();
  GtkWindow *active = nullptr, *main = nullptr, *shown = nullptr;
  for (GList *l = all; l; l = l->next) {
    GtkWidget *w = GTK_WIDGET(l->data);
    if (w == box || !gtk_widget_get_visible(w) || gtk_window_get_window_type(GTK_WINDOW(w)) != GTK_WINDOW_TOPLEVEL)
      continue;
    if (!active && gtk_window_is_active(GTK_WINDOW(w))) active = GTK_WINDOW(w);
    if (g_object_get_data(G_OBJECT(w), "main_window") == w) main = GTK_WINDOW(w);
    if (!shown) shown = GTK_WINDOW(w);
  }
  g_list_free(all);
  return active ? active : main ? main : shown;
}

void present_when_shown(GtkWidget *box, gpointer) { gtk_window_present(GTK_WINDOW(box)); }

}  // namespace

GtkTextMark *MarkTheEnd(GtkTextBuffer *buffer, const char *name) {
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  GtkTextMark *mark = gtk_text_buffer_get_mark(buffer, name);
  if (!mark) return gtk_text_buffer_create_mark(buffer, name, &end, FALSE);
  gtk_text_buffer_move_mark(buffer, mark, &end);
  return mark;
}

void PlaceMessageBox(GtkWidget *box, bool to_front) {
  GtkWindow *window = GTK_WINDOW(box);
  gtk_window_set_title(window, "zIruZA");
  if (GtkWindow *parent = window_in_front(box)) {
    gtk_window_set_transient_for(window, parent);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  } else {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (to_front) {
    // Another program's window may be in front, where a box transient for
    // ours alone would stay behind it.
    gtk_window_set_keep_above(window, TRUE);
    g_signal_connect_after(box, "show", G_CALLBACK(present_when_shown), nullptr);
  }
}

namespace {

constexpr char kNoticeTimer[] = "notice-timer";

// The one notice a status bar is to take down, and when.
struct Notice {
  GtkStatusbar *bar;
  guint context;
  guint message;
};

gboolean take_notice_down(gpointer data) {
  Notice *notice = static_cast<Notice *>(data);
  // Removing a message that a later text has replaced already does nothing.
  gtk_statusbar_remove(notice->bar, notice->context, notice->message);
  // This timer ends here: the bar must not stop it again.
  g_object_steal_data(G_OBJECT(notice->bar), kNoticeTimer);
  return G_SOURCE_REMOVE;
}

void forget_notice(gpointer data) {
  Notice *notice = static_cast<Notice *>(data);
  g_object_unref(notice->bar);
  delete notice;
}

// Drops the timer of the bar's last notice; the bar's data holds the
// timer's id, which a destroyed bar takes with it.
void stop_notice_timer(gpointer id) { g_source_remove(GPOINTER_TO_UINT(id)); }

}  // namespace

void ShowStatusNotice(GtkWidget *bar, const char *context_name, const char *text) {
  if (!bar || !GTK_IS_STATUSBAR(bar)) return;
  GtkStatusbar *statusbar = GTK_STATUSBAR(bar);
  guint context = gtk_statusbar_get_context_id(statusbar, context_name);
  gtk_statusbar_pop(statusbar, context);
  guint message = gtk_statusbar_push(statusbar, context, text);
  auto *notice = new Notice{GTK_STATUSBAR(g_object_ref(bar)), context, message};
  guint timer = gdk_threads_add_timeout_seconds_full(G_PRIORITY_DEFAULT, kStatusNoticeSeconds,
                                                     take_notice_down, notice, forget_notice);
  // Replacing the data stops the previous notice's timer.
  g_object_set_data_full(G_OBJECT(bar), kNoticeTimer, GUINT_TO_POINTER(timer), stop_notice_timer);
}
