// SPDX-License-Identifier: GPL-2.0-or-later
// support.h - widget lookup by name, the picture search path, and the
// pictures shared by the list rows.
#pragma once

#include <gtk/gtk.h>

// Any named widget of the window that `widget` belongs to, or null (with a
// warning) when that window has no widget of that name.
GtkWidget *lookup_widget(GtkWidget *widget, const gchar *widget_name);

// Puts `directory` in front of the picture search path: added last, searched first.
void add_pixmap_directory(const gchar *directory);
// The full path of the first `filename` along the search path (g_free it), or null.
gchar *find_pixmap_file(const gchar *filename);
// An image of the picture, or an empty image when there is none.  `widget` is unused.
GtkWidget *create_pixmap(GtkWidget *widget, const gchar *filename);
// The picture, or null when it is missing or cannot be decoded.
GdkPixbuf *create_pixbuf(const gchar *filename);
// The picture of a toolbar button in the sizes the toolbars may ask for:
// `filename` (NAME.png) is drawn at 24 pixels, NAME-16.png and NAME-32.png
// beside it at 16 and 32.  The image takes the size of its toolbar's icons
// (the gtk-toolbar-icon-size setting) when the button is put in one.  An
// empty image when the picture is missing.
GtkWidget *create_tool_picture(const gchar *filename);

// The pictures of list rows, loaded once at start-up; null when missing.
extern GdkPixbuf *default_pixmap;              // offline contact
extern GdkPixbuf *default_pixmap_online;       // online contact
extern GdkPixbuf *default_arena_no_pass;       // arena
extern GdkPixbuf *default_arena_pass;          // locked arena
extern GdkPixbuf *default_user_arena_no_pass;  // user-created arena
extern GdkPixbuf *default_user_arena_pass;     // locked user-created arena
extern GdkPixbuf *pixmap_idle_user;            // arena user, status 0
extern GdkPixbuf *pixmap_busy_user;            // status 1, joining a game
extern GdkPixbuf *pixmap_host_user;            // status 2, hosting a game
extern GdkPixbuf *pixmap_dedicated_user;       // status 3, dedicated host

// Loads the ten shared pictures above, in the order they are declared.
void load_shared_pictures();
// Gives every window of the program the application's icon.
void set_window_icon();

// Readies a message box before it is run: titled "zIruZA", kept over the
// window in front (the one with the keyboard focus, else the main window)
// and centred on it.  With `to_front` it also comes to the front of every
// other window, for news that must not wait behind another program.
void PlaceMessageBox(GtkWidget *box, bool to_front = false);

// The mark `name` of `buffer`, moved to the end of its text (made there the
// first time: a new buffer has none), for a view to scroll to.
GtkTextMark *MarkTheEnd(GtkTextBuffer *buffer, const char *name);

// How long a notice stays in the status bar.
constexpr guint kStatusNoticeSeconds = 10;
// Shows `text` in the status bar `bar` in place of the last text of the
// context named `context_name`, and takes it down after
// kStatusNoticeSeconds unless another text has replaced it.  GDK lock held.
void ShowStatusNotice(GtkWidget *bar, const char *context_name, const char *text);
