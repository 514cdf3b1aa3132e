/*
 * Creates bare GTK top-level windows and dialogs with no contents, and leaves showing them to the
 * caller.
 */
#include "interface.h"

GtkWidget *create_main_window() { return gtk_window_new(GTK_WINDOW_TOPLEVEL); }
GtkWidget *create_init_window() { return gtk_window_new(GTK_WINDOW_TOPLEVEL); }
GtkWidget *create_Follow_User() { return gtk_dialog_new(); }
GtkWidget *create_login_dialog() { return gtk_dialog_new(); }
GtkWidget *create_add_user() { return gtk_dialog_new(); }
