// SPDX-License-Identifier: GPL-2.0-or-later
// interface.cpp - the builders of the five windows.
//
// Each builder makes its widgets through the small helpers below, which
// register every widget on its top level under its name and show it, and
// ends by connecting its window's handlers from a table of names, so the
// names are the only link between the layout and the handlers.
#include "interface.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n.h>

#include <initializer_list>

#include "chat_log.h"
#include "chat_pane.h"
#include "layout.h"
#include "pane_text.h"
#include "signals.h"
#include "support.h"

namespace {

// --- names and packing -------------------------------------------------

// A chat log's problem goes to the pane and to no log.
void say_unlogged(const char *line) {
  PaneLineStyle unlogged;
  unlogged.logged = false;
  AddPaneLine(line, unlogged);
}

// Registers `widget` on `top` under `name` (the reference is dropped with
// the top level) and shows it.
GtkWidget *named(GtkWidget *top, const char *name, GtkWidget *widget) {
  g_object_set_data_full(G_OBJECT(top), name, g_object_ref(widget), g_object_unref);
  gtk_widget_show(widget);
  return widget;
}

// The top level and a dialog's own boxes are owned by the window itself.
void name_own(GtkWidget *top, const char *name, GtkWidget *widget) {
  g_object_set_data(G_OBJECT(top), name, widget);
}

// Translates a visible text; an empty one stays as it is.
const char *tr(const char *text) { return text[0] ? _(text) : text; }

const GtkAttachOptions stretch = GtkAttachOptions(GTK_EXPAND | GTK_FILL);

GtkWidget *pack_fill(GtkWidget *box, GtkWidget *child) {
  gtk_box_pack_start(GTK_BOX(box), child, TRUE, TRUE, 0);
  return child;
}

GtkWidget *pack_tight(GtkWidget *box, GtkWidget *child, guint padding = 0) {
  gtk_box_pack_start(GTK_BOX(box), child, FALSE, FALSE, padding);
  return child;
}

// The window's tooltips object: its one reference belongs to the window.
GtkTooltips *window_tooltips(GtkWidget *top) {
  GtkTooltips *tips = gtk_tooltips_new();
  g_object_ref_sink(tips);
  g_object_set_data_full(G_OBJECT(top), "tooltips", tips, g_object_unref);
  return tips;
}

GtkWidget *vbox(GtkWidget *top, const char *name) {
  return named(top, name, gtk_vbox_new(FALSE, 0));
}

GtkWidget *hbox(GtkWidget *top, const char *name) {
  return named(top, name, gtk_hbox_new(FALSE, 0));
}

GtkWidget *label(GtkWidget *top, const char *name, const char *text) {
  return named(top, name, gtk_label_new(tr(text)));
}

GtkWidget *picture(GtkWidget *top, const char *name, const char *file) {
  return named(top, name, create_pixmap(top, file));
}

// A scrolled window around a tree view.
GtkWidget *scrolled_list(GtkWidget *top, const char *scroller, const char *list) {
  GtkWidget *sw = named(top, scroller, gtk_scrolled_window_new(nullptr, nullptr));
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sw), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(sw), named(top, list, gtk_tree_view_new()));
  return sw;
}

void add_page(GtkWidget *top, GtkWidget *notebook, GtkWidget *page, const char *tab,
              const char *text) {
  gtk_container_add(GTK_CONTAINER(notebook), page);
  gtk_notebook_set_tab_label(GTK_NOTEBOOK(notebook), page, label(top, tab, text));
}

// --- toolbars ------------------------------------------------------------

enum ToolKind { TOOL_BUTTON, TOOL_TOGGLE, TOOL_SEPARATOR, TOOL_IMAGE, TOOL_LABEL };

// One entry of a toolbar.  `text` is a button's label or a label's text,
// `picture` a button's icon or the image's file; `holder`, when set, is a
// plain tool item that carries the entry.
struct ToolSpec {
  const char *name;
  ToolKind kind;
  const char *text;
  const char *picture;
  const char *tooltip;
  bool sensitive;
  const char *holder;
};

GtkWidget *tool_entry(GtkWidget *top, GtkTooltips *tips, const ToolSpec &spec) {
  GtkWidget *w = nullptr;
  switch (spec.kind) {
    case TOOL_SEPARATOR:
      w = GTK_WIDGET(gtk_separator_tool_item_new());
      break;
    case TOOL_IMAGE:
      w = create_pixmap(top, spec.picture);
      gtk_misc_set_padding(GTK_MISC(w), 4, 0);
      break;
    case TOOL_LABEL:
      w = gtk_label_new(tr(spec.text));
      break;
    case TOOL_BUTTON:
    case TOOL_TOGGLE: {
      GtkToolItem *item = spec.kind == TOOL_TOGGLE ? gtk_toggle_tool_button_new()
                                                   : gtk_tool_button_new(nullptr, nullptr);
      gtk_tool_button_set_label(GTK_TOOL_BUTTON(item), tr(spec.text));
      // A picture named by a stock id is the theme's; it follows the tool
      // bar's icon size as ours do.
      if (g_str_has_prefix(spec.picture, "gtk-")) {
        gtk_tool_button_set_stock_id(GTK_TOOL_BUTTON(item), spec.picture);
      } else {
        GtkWidget *icon = create_tool_picture(spec.picture);
        gtk_widget_show(icon);
        gtk_tool_button_set_icon_widget(GTK_TOOL_BUTTON(item), icon);
      }
      if (spec.tooltip) gtk_tool_item_set_tooltip(item, tips, _(spec.tooltip), nullptr);
      // A screen reader names the button inside the item; a button that
      // shows only its picture is named by its tooltip.
      const char *name = spec.text[0] ? tr(spec.text) : spec.tooltip ? _(spec.tooltip) : nullptr;
      if (name) {
        atk_object_set_name(gtk_widget_get_accessible(gtk_bin_get_child(GTK_BIN(item))), name);
        atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(item)), name);
      }
      w = GTK_WIDGET(item);
      break;
    }
  }
  gtk_widget_set_sensitive(w, spec.sensitive);
  return named(top, spec.name, w);
}

template <size_t N>
GtkWidget *toolbar(GtkWidget *top, GtkTooltips *tips, const char *name,
                   const ToolSpec (&entries)[N]) {
  GtkWidget *bar = named(top, name, gtk_toolbar_new());
  gtk_toolbar_set_style(GTK_TOOLBAR(bar), GTK_TOOLBAR_ICONS);
  for (const ToolSpec &spec : entries) {
    GtkWidget *w = tool_entry(top, tips, spec);
    if (spec.holder) {
      GtkWidget *item = named(top, spec.holder, GTK_WIDGET(gtk_tool_item_new()));
      gtk_container_add(GTK_CONTAINER(item), w);
      w = item;
    }
    gtk_toolbar_insert(GTK_TOOLBAR(bar), GTK_TOOL_ITEM(w), -1);
  }
  return bar;
}

// --- signals ---------------------------------------------------------------

struct SignalSpec {
  const char *widget;
  const char *signal;
  GCallback handler;
  bool after;
};

template <size_t N>
void connect_signals(GtkWidget *top, const SignalSpec (&signals)[N]) {
  for (const SignalSpec &s : signals) {
    gpointer w = g_object_get_data(G_OBJECT(top), s.widget);
    g_signal_connect_data(w, s.signal, s.handler, nullptr, nullptr,
                          s.after ? G_CONNECT_AFTER : GConnectFlags(0));
  }
}

// --- the main window -------------------------------------------------------

const ToolSpec status_bar_tools[] = {
    {"orb_pic", TOOL_IMAGE, "", "quarn.gif", nullptr, true, "orb_pic_item"},
    {"orb_separator", TOOL_SEPARATOR, "", "", nullptr, true, nullptr},
    {"msg_toggle", TOOL_TOGGLE, N_("Messenger"), "icon_msg.png", N_("Messenger Mode"), false, nullptr},
    {"arena_toggle", TOOL_TOGGLE, N_("Arena"), "icon_arena.png", N_("Arena Mode"), false, nullptr},
    {"favourites_button", TOOL_BUTTON, "", "icon_fav.png", N_("Favourite Arenas"), false, nullptr},
    {"modes_separator", TOOL_SEPARATOR, "", "", nullptr, true, nullptr},
    {"diagnostic_button", TOOL_BUTTON, N_("Diagnostic"), "icon_diag.png", nullptr, true, nullptr},
    {"diagnostic_separator", TOOL_SEPARATOR, "", "", nullptr, true, nullptr},
    {"status_caption", TOOL_LABEL, N_("Current Status:"), "", nullptr, true, "status_caption_item"},
    {"idle_button", TOOL_TOGGLE, N_("Idle"), "icon_me_idle.png", N_("Click here to set your status as Idle!"), true,
     nullptr},
    {"join_button", TOOL_TOGGLE, N_("Joining"), "icon_me_join.png",
     N_("Click here to set your status as Trying to join a game!"), true, nullptr},
    {"hosting_button", TOOL_TOGGLE, N_("Hosting"), "icon_me_host.png",
     N_("Click here to set your status as Hosting a game!"), true, nullptr},
    {"dedicated_button", TOOL_TOGGLE, N_("Dedicated"), "icon_me_dedicated.png",
     N_("Click here to set your status as a Dedicated Host!"), true, nullptr},
    {"quit_separator", TOOL_SEPARATOR, "", "", nullptr, true, nullptr},
    {"quit_button", TOOL_BUTTON, "", "icon_exit.png", N_("Click here to exit..."), true, nullptr},
    // Last, so that the buttons before it keep their places.
    {"preferences_separator", TOOL_SEPARATOR, "", "", nullptr, true, nullptr},
    {"preferences_button", TOOL_BUTTON, "", GTK_STOCK_PREFERENCES, N_("Preferences (Ctrl+,)"), true,
     nullptr},
};

const ToolSpec contact_tools[] = {
    {"add_button", TOOL_BUTTON, N_("Add"), "icon_add_user.png", N_("Add Contact"), true, nullptr},
    {"del_button", TOOL_BUTTON, N_("Delete"), "icon_remove.png", N_("Remove Contact"), true, nullptr},
    {"follow_button", TOOL_BUTTON, N_("Follow"), "icon_follow.png", N_("Follow Contact"), false, nullptr},
    {"user_info_button", TOOL_BUTTON, "", "icon_info.png", N_("Get users info"), false, nullptr},
};

const ToolSpec arena_tools[] = {
    {"create_arena_button", TOOL_BUTTON, "", "icon_add_arena.png", N_("Create an arena!"), false, "create_arena_item"},
    {"goup_button", TOOL_BUTTON, "", "icon_arena_back2.png", N_("Go to previous arena"), true,
     "goup_item"},
    {"add_favourite_button", TOOL_BUTTON, "", "icon_add_fav.png", N_("Add to favourite arenas"), false,
     nullptr},
};

const ToolSpec moderator_tools[] = {
    {"kick_button", TOOL_BUTTON, N_("Kick"), "icon_remove.png", N_("Kick user"), true, nullptr},
    {"ban_button", TOOL_BUTTON, N_("Ban"), "icon_ban.png", N_("Ban User from channel"), true, nullptr},
    {"bangame_button", TOOL_BUTTON, N_("BanGam"), "icon_bangame.png", N_("Ban User from your game"),
     true, nullptr},
};

const ToolSpec chat_tools[] = {
    {"toggle_timestamp", TOOL_TOGGLE, "", "icon_timestamp.png", N_("Show the time of each line"),
     true, nullptr},
    {"clear_chat_contents", TOOL_BUTTON, "", "icon_clear_chat_window.png", N_("Clear the chat pane"),
     true, nullptr},
    {"save_chat_contents", TOOL_BUTTON, "", "icon_save_chat_window.png",
     N_("Save the chat pane to a file"), true, nullptr},
};

struct DiagLabel {
  const char *name;
  const char *text;
  bool wraps = false;  // the server's name may be long: it wraps and takes the row's room
};

// One row of the diagnostics table: a picture and a column of labels.
struct DiagRow {
  const char *image;
  const char *picture;
  const char *box;
  DiagLabel labels[3];
};

const DiagRow diag_rows[] = {
    {"diag_orb_image", "icon_diag_attached_orb.png", "diag_orb_box",
     {{"orb_caption", N_("Your Devurod Server is:")}, {"orb_label", "", true}, {}}},
    {"diag_ip_image", "icon_diag_ip.png", "diag_ip_box",
     {{"pub_ip_label", N_("Public ip:")},
      {"pub_port_label", N_("Public Port:")},
      {"net_reach_label", N_("Network Reachable:")}}},
    {"diag_card_image", "icon_diag_networkcard.png", "diag_card_box",
     {{"net_card_label", N_("Network Card:")},
      {"locked_label", N_("Locked:")},
      {"tec_label", N_("Technology:")}}},
    {"diag_stat_image", "icon_diag_stat.png", "diag_stat_box",
     {{"engine_stat_label", N_("Engine: 0/0 B/sec")},
      {"chat_stat_label", N_("Chat: 0/0 B/sec")},
      {"orb_stat_label", N_("Raz: 0/0 B/sec")}}},
    {"diag_product_image", "icon_diag_produtinfo.png", "diag_product_box",
     {{"ver_label", N_("Version:")}, {"platform_label", N_("Platform:")}, {"signed_label", N_("Signed:")}}},
};

// A wrapped label asks for the width GTK guesses for it, not for the
// width it is given: the pane beside the chat is narrower, and the end of a
// long server name would be cut off.  It wraps at the width of its column.
void wrap_at_column(GtkWidget *, GtkAllocation *column, gpointer label) {
  gint wanted = MAX(column->width, 1);
  gint now = -1;
  gtk_widget_get_size_request(GTK_WIDGET(label), &now, nullptr);
  if (now != wanted) gtk_widget_set_size_request(GTK_WIDGET(label), wanted, -1);
}

GtkWidget *diag_label(GtkWidget *top, GtkWidget *box, const DiagLabel &spec) {
  GtkWidget *l = label(top, spec.name, spec.text);
  gtk_label_set_line_wrap(GTK_LABEL(l), spec.wraps);
  // Any other line ends in an ellipsis where its column is narrower, the
  // whole of it in its tooltip: cut without one, a value looks whole.
  if (!spec.wraps) gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
  if (spec.wraps) {
    // A name of one long word breaks inside it.
    gtk_label_set_line_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
    gtk_misc_set_alignment(GTK_MISC(l), 0, 0.5);
    g_signal_connect(box, "size-allocate", G_CALLBACK(wrap_at_column), l);
  }
  gtk_box_pack_start(GTK_BOX(box), l, spec.wraps, TRUE, 0);
  return l;
}

GtkWidget *diag_table(GtkWidget *top) {
  const guint rows = G_N_ELEMENTS(diag_rows);
  GtkWidget *table = named(top, "diag_table", gtk_table_new(rows, 2, FALSE));
  for (guint r = 0; r < rows; ++r) {
    const DiagRow &row = diag_rows[r];
    gtk_table_attach(GTK_TABLE(table), picture(top, row.image, row.picture), 0, 1, r, r + 1,
                     GtkAttachOptions(0), GtkAttachOptions(0), 0, 4);
    GtkWidget *box = vbox(top, row.box);
    // The column takes the room the page has, and no more.
    gtk_table_attach(GTK_TABLE(table), box, 1, 2, r, r + 1, GtkAttachOptions(stretch | GTK_SHRINK),
                     GTK_EXPAND, 0, 0);
    for (const DiagLabel &l : row.labels)
      if (l.name) diag_label(top, box, l);
  }
  return table;
}

GtkWidget *diag_page(GtkWidget *top) {
  GtkWidget *page = vbox(top, "diag_page");
  GtkWidget *head = pack_tight(page, vbox(top, "diag_head"));
  GtkWidget *title = pack_tight(head, hbox(top, "diag_title"));
  gtk_container_set_border_width(GTK_CONTAINER(title), 2);
  pack_tight(title, picture(top, "diag_title_image", "icon_diag_small.png"), 7);
  GtkWidget *text = pack_tight(title, label(top, "diag_title_label", "Diagnostics Tab"));
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  pack_fill(head, named(top, "diag_separator", gtk_hseparator_new()));
  // The table keeps to its rows, and the engine's last application answers
  // to a few; the consoles list takes the rest of the page, so that every
  // console the engine reports is in sight.
  pack_tight(page, diag_table(top));
  pack_fill(page, scrolled_list(top, "scrolledwindow_consoles", "consoles_tree"));
  pack_tight(page, label(top, "app_answers_caption", "Application Answers"));
  GtkWidget *answers = pack_tight(page, scrolled_list(top, "scrolledwindow_app_answers", "app_answers_list"));
  gtk_widget_set_size_request(answers, -1, 90);
  return page;
}

GtkWidget *side_notebook(GtkWidget *top, GtkTooltips *tips) {
  GtkWidget *book = named(top, "side_notebook", gtk_notebook_new());

  GtkWidget *contacts = vbox(top, "contacts_page");
  GtkWidget *inner = pack_fill(contacts, vbox(top, "contacts_box"));
  pack_tight(inner, toolbar(top, tips, "contacts_toolbar", contact_tools));
  pack_fill(inner, scrolled_list(top, "scrolledwindow_contacts", "msg_list"));
  add_page(top, book, contacts, "msn_tab", "Messenger");

  GtkWidget *arena_book = named(top, "arena_notebook", gtk_notebook_new());
  GtkWidget *arena_page = vbox(top, "arenas_page");
  pack_tight(arena_page, toolbar(top, tips, "arena_toolbar", arena_tools));
  pack_fill(arena_page, scrolled_list(top, "scrolledwindow_arenas", "arena_list"));
  add_page(top, arena_book, arena_page, "arenas", "Arenas");
  GtkWidget *users_page = vbox(top, "arena_users_page");
  pack_tight(users_page, toolbar(top, tips, "moderator_toolbar", moderator_tools));
  pack_fill(users_page, scrolled_list(top, "scrolledwindow_arena_users", "arena_users_list"));
  add_page(top, arena_book, users_page, "users_tab", "Users");
  add_page(top, book, arena_book, "arena_tab", "Arena");

  add_page(top, book, diag_page(top), "diag_tab", "Diag");
  return book;
}

// The private conversations: who, on the left, and the one picked.
GtkWidget *messages_page(GtkWidget *top) {
  GtkWidget *page = named(top, "messages_page", gtk_hpaned_new());
  // Room for both columns of the list beside its scroll bar: placed once
  // the list has its columns (FitLayoutToContent).
  gtk_paned_pack1(GTK_PANED(page), scrolled_list(top, "scrolledwindow_people", "conversations_list"), FALSE,
                  FALSE);
  GtkWidget *sw = named(top, "scrolledwindow_conversation", gtk_scrolled_window_new(nullptr, nullptr));
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sw), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  GtkWidget *text = named(top, "conversation_text", gtk_text_view_new());
  GtkTextView *view = GTK_TEXT_VIEW(text);
  gtk_text_view_set_editable(view, FALSE);
  gtk_text_view_set_wrap_mode(view, GTK_WRAP_WORD);
  gtk_text_view_set_cursor_visible(view, FALSE);
  gtk_container_add(GTK_CONTAINER(sw), text);
  // What is typed here goes to the person shown, never to the chat room.
  GtkWidget *talk = vbox(top, "conversation_box");
  pack_fill(talk, sw);
  GtkWidget *line = pack_tight(talk, hbox(top, "conversation_entry_box"));
  GtkWidget *entry = pack_fill(line, named(top, "conversation_entry", gtk_entry_new()));
  gtk_widget_set_sensitive(entry, FALSE);
  GtkWidget *send = pack_tight(line, named(top, "conversation_send_button", gtk_button_new_with_mnemonic(_("Send"))));
  gtk_widget_set_sensitive(send, FALSE);
  gtk_paned_pack2(GTK_PANED(page), talk, TRUE, TRUE);
  return page;
}

GtkWidget *chat_pane(GtkWidget *top) {
  GtkWidget *pane = vbox(top, "chat_box");
  GtkWidget *where = pack_tight(pane, label(top, "current_arena_label", "Current Arena:"));
  // One line, a long room name shortened in its middle: a wrapped label
  // would widen the window by a long word (beyond 32767 pixels X refuses
  // the window), or, breaking inside it, take the square of its length.
  gtk_label_set_single_line_mode(GTK_LABEL(where), TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(where), PANGO_ELLIPSIZE_MIDDLE);
  // An invitation waits above the pane for an answer, and blocks nothing.
  GtkWidget *bar = pack_tight(pane, named(top, "invitation_bar",
                                          gtk_info_bar_new_with_buttons(_("_Join"), GTK_RESPONSE_ACCEPT, _("_Dismiss"),
                                                                        GTK_RESPONSE_REJECT, nullptr)));
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_QUESTION);
  GtkWidget *invited = named(top, "invitation_text", gtk_label_new(nullptr));
  // One line, cut at its end, the whole of it in the tooltip: a wrapped
  // label asks for the width of its whole text and widens the window.
  gtk_label_set_single_line_mode(GTK_LABEL(invited), TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(invited), PANGO_ELLIPSIZE_END);
  gtk_misc_set_alignment(GTK_MISC(invited), 0, 0.5);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), invited);
  gtk_widget_hide(bar);
  GtkWidget *book = pack_fill(pane, named(top, "chat_tab", gtk_notebook_new()));
  gtk_notebook_set_tab_pos(GTK_NOTEBOOK(book), GTK_POS_BOTTOM);

  GtkWidget *sw = named(top, "chat_window", gtk_scrolled_window_new(nullptr, nullptr));
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sw), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(sw), GTK_SHADOW_ETCHED_IN);
  GtkWidget *text = named(top, "text_chat", gtk_text_view_new());
  GtkTextView *view = GTK_TEXT_VIEW(text);
  gtk_text_view_set_editable(view, FALSE);
  gtk_text_view_set_wrap_mode(view, GTK_WRAP_WORD);
  gtk_text_view_set_cursor_visible(view, FALSE);
  gtk_text_view_set_pixels_inside_wrap(view, 1);
  gtk_widget_set_can_focus(text, FALSE);
  BindChatPane(view);
  SayChatLogProblemsWith(say_unlogged);
  gtk_container_add(GTK_CONTAINER(sw), text);
  add_page(top, book, sw, "Chat_tab", "Chat");
  add_page(top, book, messages_page(top), "Messages_tab", "Messages");
  return pane;
}

GtkWidget *chat_users_pane(GtkWidget *top, GtkTooltips *tips) {
  GtkWidget *pane = vbox(top, "chat_users_box");
  pack_tight(pane, toolbar(top, tips, "chat_toolbar", chat_tools));
  pack_tight(pane, label(top, "chat_users_caption", "Chat Users"));
  pack_fill(pane, scrolled_list(top, "scrolledwindow_chat_users", "chat_users_list"));
  return pane;
}

GtkWidget *chat_side(GtkWidget *top, GtkTooltips *tips) {
  GtkWidget *side = vbox(top, "chat_side");
  GtkWidget *paned = pack_fill(side, named(top, "chat_paned", gtk_hpaned_new()));
  gtk_widget_set_can_focus(paned, FALSE);
  gtk_paned_pack1(GTK_PANED(paned), chat_pane(top), TRUE, FALSE);
  gtk_paned_pack2(GTK_PANED(paned), chat_users_pane(top, tips), FALSE, FALSE);

  GtkWidget *line = pack_tight(side, hbox(top, "chat_entry_box"));
  GtkWidget *entry = pack_fill(line, named(top, "chat_entry", gtk_entry_new()));
  gtk_widget_set_can_default(entry, TRUE);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  pack_tight(line, named(top, "send_button", gtk_button_new_with_mnemonic(_("Send"))));
  return side;
}

const SignalSpec main_window_signals[] = {
    {"main_window", "delete_event", G_CALLBACK(on_main_window_delete_event), false},
    {"msg_toggle", "toggled", G_CALLBACK(on_msg_toggle_toggled), false},
    {"arena_toggle", "toggled", G_CALLBACK(on_arena_toggle_toggled), false},
    {"diagnostic_button", "clicked", G_CALLBACK(on_diagnostic_button_clicked), false},
    {"idle_button", "toggled", G_CALLBACK(on_idle_button_toggled), false},
    {"join_button", "toggled", G_CALLBACK(on_join_button_toggled), false},
    {"hosting_button", "toggled", G_CALLBACK(on_hosting_button_toggled), false},
    {"dedicated_button", "toggled", G_CALLBACK(on_dedicated_button_toggled), false},
    {"quit_button", "clicked", G_CALLBACK(on_quit_button_button_press_event), false},
    {"side_notebook", "switch_page", G_CALLBACK(on_side_notebook_switch_page), false},
    {"add_button", "clicked", G_CALLBACK(on_add_button_clicked), false},
    {"del_button", "clicked", G_CALLBACK(on_del_button_clicked), false},
    {"follow_button", "clicked", G_CALLBACK(on_follow_button_clicked), false},
    {"msg_list", "cursor_changed", G_CALLBACK(on_msg_list_cursor_changed), false},
    {"create_arena_button", "clicked", G_CALLBACK(on_create_arena_button_clicked), false},
    {"goup_button", "clicked", G_CALLBACK(on_goup_button_clicked), false},
    {"arena_list", "row_activated", G_CALLBACK(on_arena_list_cursor_changed), true},
    {"kick_button", "clicked", G_CALLBACK(on_kick_button_clicked), false},
    {"ban_button", "clicked", G_CALLBACK(on_ban_button_clicked), false},
    {"bangame_button", "clicked", G_CALLBACK(on_bangame_button_clicked), false},
    {"toggle_timestamp", "toggled", G_CALLBACK(on_toggle_timestamp_toggled), false},
    {"clear_chat_contents", "clicked", G_CALLBACK(on_clear_chat_contents_clicked), true},
    {"save_chat_contents", "clicked", G_CALLBACK(on_save_chat_contents_clicked), false},
    {"preferences_button", "clicked", G_CALLBACK(on_preferences_button_clicked), false},
    {"chat_entry", "key_press_event", G_CALLBACK(on_chat_entry_key_press_event), false},
    {"send_button", "clicked", G_CALLBACK(on_send_button_clicked), false},
    {"conversation_entry", "activate", G_CALLBACK(on_conversation_entry_activate), false},
    {"invitation_bar", "response", G_CALLBACK(on_invitation_bar_response), false},
    {"conversation_send_button", "clicked", G_CALLBACK(on_conversation_send_button_clicked), false},
    {"msg_list", "row_activated", G_CALLBACK(on_user_row_activated), false},
    {"arena_users_list", "row_activated", G_CALLBACK(on_user_row_activated), false},
    {"chat_users_list", "row_activated", G_CALLBACK(on_user_row_activated), false},
    {"msg_list", "button_press_event", G_CALLBACK(on_user_list_button_press_event), false},
    {"arena_users_list", "button_press_event", G_CALLBACK(on_user_list_button_press_event), false},
    {"chat_users_list", "button_press_event", G_CALLBACK(on_user_list_button_press_event), false},
    {"msg_list", "popup_menu", G_CALLBACK(on_user_list_popup_menu), false},
    {"arena_users_list", "popup_menu", G_CALLBACK(on_user_list_popup_menu), false},
    {"chat_users_list", "popup_menu", G_CALLBACK(on_user_list_popup_menu), false},
};

// --- the dialogs -------------------------------------------------------------

void dialog_settings(GtkWidget *dialog, const char *title, bool modal) {
  GtkWindow *w = GTK_WINDOW(dialog);
  gtk_window_set_title(w, _(title));
  gtk_window_set_position(w, GTK_WIN_POS_CENTER_ALWAYS);
  gtk_window_set_modal(w, modal);
  gtk_window_set_resizable(w, FALSE);
  gtk_window_set_destroy_with_parent(w, TRUE);
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
}

// Registers the dialog's action area and adds its cancel and OK buttons;
// OK is the default, so Return in an entry that activates it answers OK.
void dialog_buttons(GtkWidget *dialog, const char *area, const char *cancel, const char *ok) {
  GtkWidget *actions = GTK_DIALOG(dialog)->action_area;
  name_own(dialog, area, actions);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(actions), GTK_BUTTONBOX_END);
  const struct {
    const char *name;
    const char *stock;
    GtkResponseType response;
  } buttons[] = {{cancel, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL}, {ok, GTK_STOCK_OK, GTK_RESPONSE_OK}};
  for (const auto &b : buttons) {
    GtkWidget *button = named(dialog, b.name, gtk_button_new_from_stock(b.stock));
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, b.response);
    gtk_widget_set_can_default(button, TRUE);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
}

void table_attach(GtkWidget *table, GtkWidget *child, guint column, guint row,
                  GtkAttachOptions x, GtkAttachOptions y) {
  gtk_table_attach(GTK_TABLE(table), child, column, column + 1, row, row + 1, x, y, 0, 0);
}

GtkWidget *form_label(GtkWidget *top, const char *name, const char *text) {
  GtkWidget *l = label(top, name, text);
  gtk_misc_set_alignment(GTK_MISC(l), 0, 0.5);
  return l;
}

// The names of a dialog that asks for one line of text.
struct QuestionNames {
  const char *top, *title, *content, *table, *image, *label, *text, *entry, *actions, *cancel,
      *ok;
};

GtkWidget *question_dialog(const QuestionNames &n) {
  GtkWidget *dialog = gtk_dialog_new();
  name_own(dialog, n.top, dialog);
  dialog_settings(dialog, n.title, true);
  GtkWidget *content = GTK_DIALOG(dialog)->vbox;
  name_own(dialog, n.content, content);
  gtk_widget_show(content);

  GtkWidget *table = pack_fill(content, named(dialog, n.table, gtk_table_new(4, 3, FALSE)));
  GtkWidget *icon =
      named(dialog, n.image, gtk_image_new_from_stock(GTK_STOCK_DIALOG_INFO, GTK_ICON_SIZE_DIALOG));
  table_attach(table, icon, 0, 1, stretch, GTK_FILL);
  GtkWidget *question = form_label(dialog, n.label, n.text);
  table_attach(table, question, 1, 1, GTK_FILL, GtkAttachOptions(0));
  GtkWidget *entry = named(dialog, n.entry, gtk_entry_new());
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  // A screen reader reads the question as the entry's name.
  gtk_label_set_mnemonic_widget(GTK_LABEL(question), entry);
  table_attach(table, entry, 1, 2, stretch, GtkAttachOptions(0));
  dialog_buttons(dialog, n.actions, n.cancel, n.ok);
  return dialog;
}

}  // namespace

GtkWidget *create_main_window() {
  GtkWidget *top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  name_own(top, "main_window", top);
  gtk_window_set_title(GTK_WINDOW(top), _("zIruZA (Preview Release!)"));
  gtk_window_set_default_size(GTK_WINDOW(top), kFirstWidth, kFirstHeight);
  GtkTooltips *tips = window_tooltips(top);

  GtkWidget *all = vbox(top, "main_box");
  gtk_container_add(GTK_CONTAINER(top), all);
  GtkWidget *bar = pack_tight(all, toolbar(top, tips, "main_toolbar", status_bar_tools));
  gtk_container_set_border_width(GTK_CONTAINER(bar), 1);

  // The sizes of the window and of its panes follow the font and the
  // lists' columns (FitLayoutToContent).  No pane shrinks below what it
  // asks for: a notebook given less draws its tabs beyond its edge, over
  // the pane beside it.
  GtkWidget *paned = pack_fill(all, named(top, "side_paned", gtk_hpaned_new()));
  gtk_paned_pack1(GTK_PANED(paned), side_notebook(top, tips), FALSE, FALSE);
  gtk_paned_pack2(GTK_PANED(paned), chat_side(top, tips), TRUE, FALSE);
  pack_tight(all, named(top, "statusbar", gtk_statusbar_new()));

  connect_signals(top, main_window_signals);
  // On the window, not the button: the key works wherever the focus is,
  // also while the tool bar is too narrow to show the button.
  GtkAccelGroup *keys = gtk_accel_group_new();
  gtk_accel_group_connect(keys, GDK_KEY_comma, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(on_preferences_key), nullptr, nullptr));
  gtk_window_add_accel_group(GTK_WINDOW(top), keys);
  g_object_unref(keys);
  AttachPaneDecor(top);
  GtkWidget *entry = GTK_WIDGET(g_object_get_data(G_OBJECT(top), "chat_entry"));
  gtk_widget_grab_focus(entry);
  gtk_widget_grab_default(entry);
  gtk_widget_set_sensitive(top, FALSE);
  return top;
}

GtkWidget *create_init_window() {
  GtkWidget *top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  name_own(top, "init_window", top);
  GtkWindow *w = GTK_WINDOW(top);
  gtk_window_set_title(w, _("Initializing zIruZA"));
  gtk_window_set_position(w, GTK_WIN_POS_CENTER_ALWAYS);
  gtk_window_set_resizable(w, FALSE);
  gtk_window_set_destroy_with_parent(w, TRUE);

  GtkWidget *all = vbox(top, "init_box");
  gtk_container_add(GTK_CONTAINER(top), all);
  pack_fill(all, picture(top, "init_banner", "wex_launch.bmp"));
  pack_fill(all, named(top, "init_separator", gtk_hseparator_new()));
  GtkWidget *address = pack_fill(all, hbox(top, "address_box"));
  GtkWidget *caption = pack_tight(address, named(top, "address_label", gtk_label_new_with_mnemonic(
                                                                            _("Engine _address:"))),
                                  6);
  GtkWidget *entry = pack_fill(address, named(top, "address_entry", gtk_entry_new()));
  // The caption names the box for the accessibility tree as well.
  gtk_label_set_mnemonic_widget(GTK_LABEL(caption), entry);
  pack_tight(address, named(top, "use_address_button", gtk_button_new_with_mnemonic(_("Specify Engine IP"))));
  // Under the box: what became of a typed address, or, when discovery
  // finds nothing for a while, how to give one.
  GtkWidget *note = pack_tight(all, named(top, "engine_note", gtk_label_new(nullptr)));
  gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
  gtk_label_set_justify(GTK_LABEL(note), GTK_JUSTIFY_CENTER);
  GtkWidget *progress = pack_tight(
      all, label(top, "init_status_label", "Looking for an engine on this machine and the local network..."));
  gtk_label_set_justify(GTK_LABEL(progress), GTK_JUSTIFY_CENTER);

  static const SignalSpec signals[] = {
      {"init_window", "show", G_CALLBACK(on_init_window_show), true},
      {"init_window", "show", G_CALLBACK(on_start_up_window_show), true},
      {"init_window", "delete_event", G_CALLBACK(on_init_window_delete_event), false},
      {"address_entry", "activate", G_CALLBACK(on_address_entry_activate), false},
      {"use_address_button", "clicked", G_CALLBACK(on_use_address_button_clicked), false},
  };
  connect_signals(top, signals);
  return top;
}

GtkWidget *create_arena_password() {
  GtkWidget *dialog = question_dialog({"arena_password_dialog", N_("Arena password"), "arena_password_content",
                                       "arena_password_table", "arena_password_icon", "arena_password_question", "",
                                       "arena_password_entry", "arena_password_actions",
                                       "arena_password_cancel_button", "arena_password_ok_button"});
  // Named once the arena is known (AskPassword).
  gtk_label_set_text_with_mnemonic(GTK_LABEL(g_object_get_data(G_OBJECT(dialog), "arena_password_question")),
                                   _("This arena needs a _password."));
  gtk_entry_set_visibility(GTK_ENTRY(g_object_get_data(G_OBJECT(dialog), "arena_password_entry")), FALSE);
  static const SignalSpec signals[] = {
      {"arena_password_ok_button", "clicked", G_CALLBACK(on_arena_password_ok_button_clicked), false},
  };
  connect_signals(dialog, signals);
  return dialog;
}

GtkWidget *create_add_user() {
  GtkWidget *dialog = question_dialog({"add_user", N_("Add User"), "add_user_content", "add_user_table",
                                       "add_user_icon", "add_user_question",
                                       N_("Type the name of the user you\nwant to add:"), "contact_name_entry",
                                       "add_user_actions", "add_user_cancel_button", "add_user_ok_button"});
  static const SignalSpec signals[] = {
      {"add_user_ok_button", "clicked", G_CALLBACK(on_add_user_ok_button_clicked), false},
  };
  connect_signals(dialog, signals);
  return dialog;
}

GtkWidget *create_new_arena() {
  GtkWidget *dialog = gtk_dialog_new();
  name_own(dialog, "new_arena_dialog", dialog);
  dialog_settings(dialog, N_("Create an arena"), true);
  GtkWidget *content = GTK_DIALOG(dialog)->vbox;
  name_own(dialog, "new_arena_content", content);
  gtk_widget_show(content);

  GtkWidget *table = pack_fill(content, named(dialog, "new_arena_table", gtk_table_new(3, 2, FALSE)));
  gtk_container_set_border_width(GTK_CONTAINER(table), 6);
  gtk_table_set_row_spacings(GTK_TABLE(table), 4);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  GtkWidget *password = named(dialog, "new_arena_password", gtk_entry_new());
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  gtk_entry_set_max_length(GTK_ENTRY(password), gint(kMaxArenaPassword));
  GtkWidget *description = named(dialog, "new_arena_description", gtk_entry_new());
  gtk_entry_set_max_length(GTK_ENTRY(description), kMaxArenaDescription);
  gtk_entry_set_width_chars(GTK_ENTRY(description), 32);
  GtkWidget *players = named(dialog, "new_arena_players", gtk_spin_button_new_with_range(0, kMaxArenaPlayers, 1));
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(players), TRUE);
  const struct {
    const char *label, *text;
    GtkWidget *field;
  } rows[] = {
      {"new_arena_password_label", N_("_Password (optional):"), password},
      {"new_arena_description_label", N_("_Description:"), description},
      {"new_arena_players_label", N_("_Most players (0: no limit):"), players},
  };
  for (guint r = 0; r < G_N_ELEMENTS(rows); ++r) {
    GtkWidget *caption = form_label(dialog, rows[r].label, "");
    gtk_label_set_text_with_mnemonic(GTK_LABEL(caption), _(rows[r].text));
    gtk_label_set_mnemonic_widget(GTK_LABEL(caption), rows[r].field);
    table_attach(table, caption, 0, r, GTK_FILL, GtkAttachOptions(0));
    gtk_entry_set_activates_default(GTK_ENTRY(rows[r].field), TRUE);
    table_attach(table, rows[r].field, 1, r, stretch, GtkAttachOptions(0));
  }

  GtkWidget *actions = GTK_DIALOG(dialog)->action_area;
  name_own(dialog, "new_arena_actions", actions);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(actions), GTK_BUTTONBOX_END);
  const struct {
    const char *name;
    GtkWidget *button;
    GtkResponseType response;
  } buttons[] = {
      {"new_arena_cancel_button", gtk_button_new_from_stock(GTK_STOCK_CANCEL), GTK_RESPONSE_CANCEL},
      {"new_arena_create_button", gtk_button_new_with_mnemonic(_("C_reate")), GTK_RESPONSE_OK},
  };
  for (const auto &b : buttons) {
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), named(dialog, b.name, b.button), b.response);
    gtk_widget_set_can_default(b.button, TRUE);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  return dialog;
}

GtkWidget *create_login_dialog() {
  GtkWidget *dialog = gtk_dialog_new();
  name_own(dialog, "login_dialog", dialog);
  dialog_settings(dialog, N_("zIruZA Login"), false);
  gtk_widget_set_size_request(dialog, 373, 259);
  GtkTooltips *tips = window_tooltips(dialog);
  GtkWidget *content = GTK_DIALOG(dialog)->vbox;
  name_own(dialog, "login_content", content);
  gtk_widget_show(content);

  GtkWidget *outer = pack_fill(content, vbox(dialog, "login_outer_box"));
  GtkWidget *inner = pack_fill(outer, vbox(dialog, "login_box"));
  pack_fill(inner, picture(dialog, "login_banner", "wex_launch.bmp"));
  pack_tight(inner, label(dialog, "login_prompt", "Please provide a Wex Login:"));
  // Which engine the password goes to, filled in each time the dialog is
  // shown; the second line shows only when it is not the one of last time.
  for (const char *name : {"login_engine", "login_other_engine"}) {
    GtkWidget *line = pack_tight(inner, label(dialog, name, ""));
    gtk_label_set_line_wrap(GTK_LABEL(line), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(line), PANGO_WRAP_WORD_CHAR);
  }
  GtkWidget *table = pack_fill(inner, named(dialog, "login_table", gtk_table_new(2, 2, FALSE)));
  GtkWidget *user_label = form_label(dialog, "username_label", "");
  gtk_label_set_text_with_mnemonic(GTK_LABEL(user_label), _("_Username:"));
  table_attach(table, user_label, 0, 0, GTK_FILL, GtkAttachOptions(0));
  GtkWidget *pass_label = form_label(dialog, "password_label", "");
  gtk_label_set_text_with_mnemonic(GTK_LABEL(pass_label), _("_Password:"));
  table_attach(table, pass_label, 0, 1, GTK_FILL, GtkAttachOptions(0));
  GtkWidget *user = named(dialog, "username", gtk_entry_new());
  gtk_tooltips_set_tip(tips, user, _("Enter username"), nullptr);
  gtk_entry_set_max_length(GTK_ENTRY(user), 16);
  gtk_entry_set_activates_default(GTK_ENTRY(user), TRUE);
  gtk_label_set_mnemonic_widget(GTK_LABEL(user_label), user);
  table_attach(table, user, 1, 0, stretch, GtkAttachOptions(0));
  // The password's own Return key sends the login (on_pass_key_press_event);
  // activating the default as well would send it twice.
  GtkWidget *pass = named(dialog, "pass", gtk_entry_new());
  gtk_tooltips_set_tip(tips, pass, _("Enter password"), nullptr);
  gtk_entry_set_visibility(GTK_ENTRY(pass), FALSE);
  gtk_label_set_mnemonic_widget(GTK_LABEL(pass_label), pass);
  table_attach(table, pass, 1, 1, stretch, GtkAttachOptions(0));
  dialog_buttons(dialog, "login_actions", "login_cancel_button", "login_ok_button");

  static const SignalSpec signals[] = {
      {"login_dialog", "show", G_CALLBACK(on_login_dialog_show), false},
      {"login_dialog", "response", G_CALLBACK(on_login_dialog_response), false},
      {"pass", "key_press_event", G_CALLBACK(on_pass_key_press_event), false},
      {"login_cancel_button", "clicked", G_CALLBACK(on_login_cancel_button_clicked), false},
      {"login_ok_button", "clicked", G_CALLBACK(on_login_ok_button_clicked), false},
  };
  connect_signals(dialog, signals);
  return dialog;
}
