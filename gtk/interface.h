// interface.h - the builders of the five windows.  Each returns its window
// hidden, with every child shown, named for lookup_widget() and connected
// to its handlers.
#pragma once

#include <gtk/gtk.h>

GtkWidget *create_main_window();   // also insensitive until the views are set up
GtkWidget *create_init_window();   // the start-up window
GtkWidget *create_Follow_User();   // asks for an arena password
GtkWidget *create_login_dialog();
GtkWidget *create_add_user();      // asks for a contact's name
