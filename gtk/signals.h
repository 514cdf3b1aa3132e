// SPDX-License-Identifier: GPL-2.0-or-later
// signals.h - the handlers that the window builders connect to their
// widgets' signals.  The windows only name them; the front end's actions
// define them (callbacks.cpp; discovery.cpp for the start-up window's wait
// for an engine).  They run on the main thread inside the GDK lock.
#pragma once

#include <gtk/gtk.h>

// Declares the callbacks through which the windows reach the program's actions, so a builder can
// connect a signal without seeing the code behind it. G_CALLBACK drops the parameter types, and
// the compiler therefore cannot check a handler against its signal: a changed parameter list has
// to be matched to the signal by hand. The handlers that return gboolean tell GTK whether the
// event is dealt with; TRUE stops it there, FALSE lets GTK carry on with its default.
gboolean on_main_window_delete_event(GtkWidget *widget, GdkEvent *event, gpointer user_data);
void on_msg_toggle_toggled(GtkToggleToolButton *button, gpointer user_data);
void on_arena_toggle_toggled(GtkToggleToolButton *button, gpointer user_data);
void on_diagnostic_button_clicked(GtkToolButton *button, gpointer user_data);
void on_idle_button_toggled(GtkToggleToolButton *button, gpointer user_data);
void on_join_button_toggled(GtkToggleToolButton *button, gpointer user_data);
void on_hosting_button_toggled(GtkToggleToolButton *button, gpointer user_data);
void on_dedicated_button_toggled(GtkToggleToolButton *button, gpointer user_data);
// Has the two parameters of a tool button's "clicked"; a real "button-press-event" would pass an
// event between them.
void on_quit_button_button_press_event(GtkToolButton *button, gpointer user_data);
// `page` is an opaque pointer in GTK 2, so go by `page_num`, which counts from 0. The notebook
// switches only in its default handler, and a handler connected the normal way still sees the old
// page as the current one.
void on_side_notebook_switch_page(GtkNotebook *notebook, gpointer page, guint page_num, gpointer user_data);
void on_add_button_clicked(GtkToolButton *button, gpointer user_data);
void on_del_button_clicked(GtkToolButton *button, gpointer user_data);
void on_follow_button_clicked(GtkToolButton *button, gpointer user_data);
void on_msg_list_cursor_changed(GtkTreeView *view, gpointer user_data);
void on_create_arena_button_clicked(GtkToolButton *button, gpointer user_data);
void on_goup_button_clicked(GtkToolButton *button, gpointer user_data);
// The path and column fit "row-activated"; "cursor-changed" passes nothing but the view.
void on_arena_list_cursor_changed(GtkTreeView *view, GtkTreePath *path, GtkTreeViewColumn *column,
                                  gpointer user_data);
void on_kick_button_clicked(GtkToolButton *button, gpointer user_data);
void on_ban_button_clicked(GtkToolButton *button, gpointer user_data);
void on_bangame_button_clicked(GtkToolButton *button, gpointer user_data);
void on_toggle_timestamp_toggled(GtkToggleToolButton *button, gpointer user_data);
void on_save_chat_contents_clicked(GtkToolButton *button, gpointer user_data);
void on_clear_chat_contents_clicked(GtkToolButton *button, gpointer user_data);
// The Preferences window's button and its key, Ctrl+, (preferences.cpp).
void on_preferences_button_clicked(GtkToolButton *button, gpointer user_data);
gboolean on_preferences_key(GtkAccelGroup *group, GObject *window, guint key, GdkModifierType modifiers,
                            gpointer user_data);
gboolean on_chat_entry_key_press_event(GtkWidget *widget, GdkEventKey *event, gpointer user_data);
void on_send_button_clicked(GtkButton *button, gpointer user_data);
void on_init_window_show(GtkWidget *widget, gpointer user_data);
// FALSE lets GTK destroy the window after the handler, TRUE keeps it.
gboolean on_init_window_delete_event(GtkWidget *widget, GdkEvent *event, gpointer user_data);
void on_use_address_button_clicked(GtkButton *button, gpointer user_data);
void on_start_up_window_show(GtkWidget *widget, gpointer user_data);
void on_address_entry_activate(GtkEntry *entry, gpointer user_data);
void on_arena_password_ok_button_clicked(GtkButton *button, gpointer user_data);
gboolean on_pass_key_press_event(GtkWidget *widget, GdkEventKey *event, gpointer user_data);
void on_login_cancel_button_clicked(GtkButton *button, gpointer user_data);
void on_login_dialog_show(GtkWidget *dialog, gpointer user_data);
// Closing the dialog from its title bar arrives here too, as GTK_RESPONSE_DELETE_EVENT.
void on_login_dialog_response(GtkDialog *dialog, gint response, gpointer user_data);
void on_login_ok_button_clicked(GtkButton *button, gpointer user_data);
void on_conversation_entry_activate(GtkEntry *entry, gpointer user_data);
void on_invitation_bar_response(GtkInfoBar *bar, gint response, gpointer user_data);
// Defined in people.cpp with the next one; both end in the same user menu.
gboolean on_user_list_button_press_event(GtkWidget *list, GdkEventButton *event, gpointer user_data);
gboolean on_user_list_popup_menu(GtkWidget *list, gpointer user_data);
void on_conversation_send_button_clicked(GtkButton *button, gpointer user_data);
// `path` belongs to the emission: copy it to keep it, and do not free it.
void on_user_row_activated(GtkTreeView *view, GtkTreePath *path, GtkTreeViewColumn *column, gpointer user_data);
void on_add_user_ok_button_clicked(GtkButton *button, gpointer user_data);
