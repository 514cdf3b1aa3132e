/*
 * Finds picture files along a search path, loads them as image widgets or pixbufs, and looks up
 * widgets by name starting from another widget of the same window. The directories have to be
 * added before load_shared_pictures runs, since the search happens at that moment and the results
 * are kept in globals. A picture that cannot be found gives a warning and then a null pixbuf or an
 * empty image, so start-up goes on without it.
 */
#include "support.h"

#include <glib/gi18n.h>

#include <cstdio>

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
  // A menu hangs from the widget it is attached to, so its ordinary parent would not lead to the
  // window it belongs to.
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

// Climbs to the topmost widget and reads the name from that object's data, so only widgets stored
// there are found. A null widget skips the climb and gives null with the same warning.
GtkWidget *lookup_widget(GtkWidget *widget, const gchar *widget_name) {
  GtkWidget *toplevel = widget;
  for (GtkWidget *up = widget; up; up = step_up(up)) toplevel = up;
  GtkWidget *found =
      toplevel ? static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(toplevel), widget_name))
               : nullptr;
  if (!found) g_warning("Widget not found: %s", widget_name);
  return found;
}

// Prepending makes the directory added last the first one searched: main adds ./pixmaps last, so a
// picture there hides its namesakes elsewhere.
void add_pixmap_directory(const gchar *directory) {
  pixmaps_directories = g_list_prepend(pixmaps_directories, g_strdup(directory));
}

// The first existing path wins, and the caller frees it with g_free; null when no directory has
// the file.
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

// The caller owns the pixbuf returned; an empty name gives null without a warning.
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

void load_shared_pictures() {
  for (const SharedPicture &picture : shared_pictures) *picture.slot = create_pixbuf(picture.file);
}
