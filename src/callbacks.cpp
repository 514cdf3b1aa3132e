// Widget handlers.  The ways out all go through PleaseExit(); the rest are
// built with the user actions.
#include "callbacks.h"

#include "files.h"

// Returning TRUE ends GTK's handling of the close request; with FALSE the default handler would go
// on to destroy the window. Whether the window goes is thus left to PleaseExit().
gboolean on_main_window_delete_event(GtkWidget *, GdkEvent *, gpointer) {
  PleaseExit();
  return TRUE;
}

gboolean on_init_window_delete_event(GtkWidget *, GdkEvent *, gpointer) {
  PleaseExit();
  return TRUE;
}

void on_quit_button_button_press_event(GtkToolButton *, gpointer) { PleaseExit(); }

void on_cancelbutton2_clicked(GtkButton *, gpointer) { PleaseExit(); }

// GTK emits "toggled" after the state has changed, also when code sets the button, so the value
// read is the new one. It is kept as exactly 1 or 0 and only in memory: nothing here writes the
// options out.
void on_toggle_timestamp_toggled(GtkToggleToolButton *button, gpointer) {
  options_file.time_used = gtk_toggle_tool_button_get_active(button) ? 1 : 0;
}

void on_msg_toggle_toggled(GtkToggleToolButton *, gpointer) {}
void on_arena_toggle_toggled(GtkToggleToolButton *, gpointer) {}
void on_diagnostic_button_clicked(GtkToolButton *, gpointer) {}
void on_join_button_clicked(GtkToolButton *, gpointer) {}
void on_hosting_button_clicked(GtkToolButton *, gpointer) {}
void on_dedicated_button_clicked(GtkToolButton *, gpointer) {}
void on_notebook1_switch_page(GtkNotebook *, gpointer, guint, gpointer) {}
void on_add_button_clicked(GtkToolButton *, gpointer) {}
void on_del_button_clicked(GtkToolButton *, gpointer) {}
void on_follow_button_clicked(GtkToolButton *, gpointer) {}
void on_msg_list_cursor_changed(GtkTreeView *, gpointer) {}
void on_toolbutton1_clicked(GtkToolButton *, gpointer) {}
void on_goup_button_clicked(GtkToolButton *, gpointer) {}
// The path and column are what GTK's "row-activated" passes; "cursor-changed" hands over the view
// alone, as in on_msg_list_cursor_changed().
void on_arena_list_cursor_changed(GtkTreeView *, GtkTreePath *, GtkTreeViewColumn *, gpointer) {}
void on_kick_button_clicked(GtkToolButton *, gpointer) {}
void on_ban_button_clicked(GtkToolButton *, gpointer) {}
void on_bangame_button_clicked(GtkToolButton *, gpointer) {}
void on_clear_chat_contents_clicked(GtkToolButton *, gpointer) {}
// FALSE lets the key press travel on to the entry itself; TRUE would swallow it and nothing could
// be typed. The same holds for on_pass_key_press_event().
gboolean on_entry1_key_press_event(GtkWidget *, GdkEventKey *, gpointer) { return FALSE; }
void on_button3_clicked(GtkButton *, gpointer) {}
void on_init_window_show(GtkWidget *, gpointer) {}
void on_button2_clicked(GtkButton *, gpointer) {}
void on_okbutton1_clicked(GtkButton *, gpointer) {}
gboolean on_pass_key_press_event(GtkWidget *, GdkEventKey *, gpointer) { return FALSE; }
void on_okbutton2_clicked(GtkButton *, gpointer) {}
void on_okbutton3_clicked(GtkButton *, gpointer) {}
