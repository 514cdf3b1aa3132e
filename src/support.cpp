#include "support.h"

GdkPixbuf *default_pixmap, *default_pixmap_online, *default_arena_no_pass, *default_arena_pass,
    *default_user_arena_no_pass, *default_user_arena_pass, *pixmap_idle_user, *pixmap_busy_user,
    *pixmap_host_user, *pixmap_dedicated_user;

GtkWidget *lookup_widget(GtkWidget *, const gchar *) { return nullptr; }
void add_pixmap_directory(const gchar *) {}
gchar *find_pixmap_file(const gchar *) { return nullptr; }
GtkWidget *create_pixmap(GtkWidget *, const gchar *) { return gtk_image_new(); }
GdkPixbuf *create_pixbuf(const gchar *) { return nullptr; }
void load_shared_pictures() {}
