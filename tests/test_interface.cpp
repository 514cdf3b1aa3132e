// SPDX-License-Identifier: GPL-2.0-or-later
// The window builders, checked through the names they register: each
// window's widgets with their kind, place, text, tooltip, picture and
// sensitivity, their settings and packing, and their signal connections.
#include <glib/gstdio.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gdk/gdkkeysyms.h>

#include "callbacks.h"
#include "gtk_fixture.h"
#include "interface.h"
#include "layout.h"
#include "model.h"
#include "support.h"
#include "ui_state.h"

namespace {

// Builders register their widgets as object data on the top-level window, so a name is looked up
// there and not by walking the widget tree. An unregistered name gives null, and the GTK_WIDGET
// cast passes null on without complaint. That is why the table helpers below assert that the
// result is not null before they use it.
GtkWidget *find(GtkWidget *top, const char *name) {
  return GTK_WIDGET(g_object_get_data(G_OBJECT(top), name));
}

// A built window, destroyed when the test ends.
struct Built {
  // The builder is passed as a function, not as a finished widget, so building and destroying are
  // tied to the same object and a test can name the window in one line.
  explicit Built(GtkWidget *(*builder)()) : top(builder()) {}
  // GTK itself holds the reference to a top-level window, so going out of scope would not release
  // it; it has to be destroyed explicitly. This also runs when a failed ASSERT leaves the test
  // early, so one test's window does not linger into the next.
  ~Built() { gtk_widget_destroy(top); }
  // A copy would hold the same pointer, and both destructors would then destroy the one window.
  Built(const Built &) = delete;
  Built &operator=(const Built &) = delete;
  // Gives null for a name the window did not register. The pointer is borrowed from the window and
  // ends with it.
  GtkWidget *operator[](const char *name) const { return find(top, name); }
  GtkWidget *top;
};

// --- named widgets ---------------------------------------------------------

struct Named {
  // One expected widget. The null values do not all mean the same to expect_named: a null parent
  // demands that the widget is the top level and a null tooltip demands that there is none, but a
  // null text or picture merely skips that check. An empty text is compared like any other, so ""
  // says the label is there and empty.
  const char *name;
  const char *parent;  // registered name of the parent, null for the top level
  // The type is given as its get_type function because GTK hands out type numbers at run time; a
  // function's address can stand in a constant table and is called when the row is checked.
  GType (*type)();
  const char *text;     // title, label or button label; null when it has none
  const char *tooltip;  // null: no tooltip
  const char *picture;  // file of an image or of a tool button's icon
  bool sensitive;
};

// Returns the text as the widget keeps it, and the kinds differ in that. A label gives its text
// without the mnemonic underscore, while a button gives what it was built with: "C_reate" keeps
// its underscore and a stock button gives its id, such as "gtk-cancel". The tables are written to
// match. The string belongs to the widget and must not be freed.
const char *text_of(GtkWidget *w) {
  if (GTK_IS_WINDOW(w)) return gtk_window_get_title(GTK_WINDOW(w));
  if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
  if (GTK_IS_TOOL_BUTTON(w)) return gtk_tool_button_get_label(GTK_TOOL_BUTTON(w));
  if (GTK_IS_BUTTON(w)) return gtk_button_get_label(GTK_BUTTON(w));
  return nullptr;
}

// A tool item keeps its tooltip on the button inside it.  Null when there
// is none; g_free the text.
gchar *tooltip_of(GtkWidget *w) {
  // The step goes down one level and no further, which matters where a tool button sits inside a
  // plain tool item. For create_arena_item the child is create_arena_button, whose own tip is in
  // turn on its inner button, so the item reads null; asked for create_arena_button itself, the
  // step reaches that inner button and finds "Create an arena!".
  if (GTK_IS_TOOL_ITEM(w) && GTK_BIN(w)->child) w = GTK_BIN(w)->child;
  return gtk_widget_get_tooltip_text(w);
}

// What the image shows at its size, as a new reference; null for none.
GdkPixbuf *pixbuf_of(GtkImage *image) {
  // How the picture was set decides where it is kept, so each storage type has its own way out.
  // Rendering an icon set yields a new reference, while the other two getters lend theirs; taking
  // a reference there lets the caller unref the result in every case. An empty or stock image ends
  // in the default branch and gives null.
  switch (gtk_image_get_storage_type(image)) {
    case GTK_IMAGE_PIXBUF:
      return GDK_PIXBUF(g_object_ref(gtk_image_get_pixbuf(image)));
    case GTK_IMAGE_ANIMATION:
      return GDK_PIXBUF(g_object_ref(gdk_pixbuf_animation_get_static_image(gtk_image_get_animation(image))));
    case GTK_IMAGE_ICON_SET: {
      GtkIconSet *set = nullptr;
      GtkIconSize size = GTK_ICON_SIZE_INVALID;
      gtk_image_get_icon_set(image, &set, &size);
      GtkWidget *w = GTK_WIDGET(image);
      // The window has not been shown when this runs, so the widget's style may not have been
      // worked out yet; rendering needs it, hence this call before the style is read.
      gtk_widget_ensure_style(w);
      // The state is fixed to normal whatever the widget's own is. Buttons such as msg_toggle are
      // built insensitive, and GTK draws an insensitive icon faded, which would no longer match
      // the pixels of the file.
      return gtk_icon_set_render_icon(set, gtk_widget_get_style(w), GTK_TEXT_DIR_LTR, GTK_STATE_NORMAL, size, w,
                                      nullptr);
    }
    default:
      return nullptr;
  }
}

// The geometry is compared first because one memcmp over both buffers means something only when
// rows start at the same offsets and a pixel takes the same number of bytes in both. Pictures that
// differ in size, row length or channels are unequal without a look at their pixels.
bool same_pixels(GdkPixbuf *a, GdkPixbuf *b) {
  if (gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) ||
      gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
      gdk_pixbuf_get_rowstride(a) != gdk_pixbuf_get_rowstride(b) ||
      gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b))
    return false;
  size_t size = size_t(gdk_pixbuf_get_rowstride(a)) * size_t(gdk_pixbuf_get_height(a));
  return memcmp(gdk_pixbuf_get_pixels(a), gdk_pixbuf_get_pixels(b), size) == 0;
}

// The image shows the named file when the file is there, and nothing when
// it is missing.
void expect_picture(GtkWidget *w, const char *file) {
  // A tool button is not an image itself but carries one as its icon widget, which is null when
  // none was set. Other widgets are taken to be the image, and the assertion below stops on a row
  // that names a picture for anything else.
  GtkWidget *image = GTK_IS_TOOL_BUTTON(w) ? gtk_tool_button_get_icon_widget(GTK_TOOL_BUTTON(w)) : w;
  ASSERT_TRUE(image && GTK_IS_IMAGE(image));
  EXPECT_TRUE(gtk_widget_get_visible(image));
  gchar *path = g_build_filename(PIXMAPS_DIR, file, nullptr);
  GdkPixbuf *shown = pixbuf_of(GTK_IMAGE(image));
  // Whether the file is on disk decides which expectation applies, so the tables hold both with
  // the pictures and with some of them missing. A missing file must leave the image empty; a stock
  // "broken picture" would have another storage type and fail here.
  if (!g_file_test(path, G_FILE_TEST_EXISTS)) {
    EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(image)), GTK_IMAGE_EMPTY) << file;
  } else {
    // The file is loaded as an animation because one of the pictures is a GIF; a still picture
    // loads the same way, and its static image is then the picture itself. That static image
    // belongs to the animation, so the animation is released only after the comparison.
    GdkPixbufAnimation *expected = gdk_pixbuf_animation_new_from_file(path, nullptr);
    ASSERT_TRUE(expected) << path;
    ASSERT_TRUE(shown) << file << " is not shown";
    EXPECT_TRUE(same_pixels(shown, gdk_pixbuf_animation_get_static_image(expected)))
        << file << " is not the picture shown";
    g_object_unref(expected);
  }
  // Drops the reference pixbuf_of took. It stands after both branches because an image may show
  // something even when the file is missing, which is the failing case.
  if (shown) g_object_unref(shown);
  g_free(path);
}

template <size_t N>
void expect_named(const Built &win, const Named (&table)[N]) {
  // Fetched once for the whole table: the builder registers its tooltips object under this name
  // next to the widgets. It is null for a window that registers none, which does no harm while no
  // row of that window has a tooltip.
  gpointer tips = g_object_get_data(G_OBJECT(win.top), "tooltips");
  for (const Named &row : table) {
    // Puts the row's name into every failure reported below, including those from expect_picture.
    // Without it a failure would show only a line shared by the whole table.
    SCOPED_TRACE(row.name);
    GtkWidget *w = win[row.name];
    // A fatal assertion returns from this helper, so the remaining rows go unchecked after a
    // missing name, while the calling test carries on with its next statement.
    ASSERT_NE(w, nullptr);
    // The exact type is compared, not whether the widget is of that kind: a GtkToggleToolButton
    // would not pass for a GtkToolButton although it derives from it.
    EXPECT_EQ(G_OBJECT_TYPE(w), row.type()) << G_OBJECT_TYPE_NAME(w);
    EXPECT_EQ(gtk_widget_get_toplevel(w), win.top);
    if (row.parent)
      EXPECT_EQ(gtk_widget_get_parent(w), win[row.parent]);
    else
      EXPECT_EQ(w, win.top);
    // The flag read here is the widget's own and does not depend on its parents. The children are
    // shown by the builder while the window stays hidden, so showing the window later brings up
    // the whole tree.
    if (w != win.top) {
      EXPECT_TRUE(gtk_widget_get_visible(w));
    }
    // Again the widget's own flag. main_window is expected to be insensitive while main_box inside
    // it is sensitive; the effective state, which takes the parents into account, is tested
    // separately with gtk_widget_is_sensitive.
    EXPECT_EQ(gtk_widget_get_sensitive(w), row.sensitive);
    if (row.text) {
      EXPECT_STREQ(text_of(w), row.text);
    }
    // The text is a fresh copy, or null when there is no tip. EXPECT_STREQ accepts null on either
    // side and takes two nulls as equal, so rows without a tooltip do prove its absence, and
    // g_free accepts null as well.
    gchar *tip = tooltip_of(w);
    EXPECT_STREQ(tip, row.tooltip);
    g_free(tip);
    // Outside a toolbar the tip belongs to the window's tooltips object.
    if (row.tooltip && !GTK_IS_TOOL_ITEM(w)) {
      // A tip set directly on the widget would give the right text above but have no such data.
      // The pointer is asserted first because the next line reads through it.
      GtkTooltipsData *data = gtk_tooltips_data_get(w);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->tooltips, tips);
    }
    if (row.picture) expect_picture(w, row.picture);
  }
  // Building must not show the window; that is left to the caller, who may still have to fill or
  // place it.
  EXPECT_FALSE(gtk_widget_get_visible(win.top));
}

// Turns a type's prefix into the name of its get_type function: T(gtk_label) becomes
// gtk_label_get_type. The name is short enough to clash with template parameters, so it is
// undefined right after the tables.
#define T(type) type##_get_type

// The rows are found by name, so their order carries no meaning and a widget added to the window
// is not checked until it gets a row here. The insensitive rows record the state straight after
// building. The table is used a second time by the accessible-name test, which picks out the tool
// buttons and expects a tooltip on those with an empty label.
const Named main_window_names[] = {
    {"main_window", nullptr, T(gtk_window), "zIruZA (Preview Release!)", nullptr, nullptr, false},
    {"main_box", "main_window", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"main_toolbar", "main_box", T(gtk_toolbar), nullptr, nullptr, nullptr, true},
    {"orb_pic_item", "main_toolbar", T(gtk_tool_item), nullptr, nullptr, nullptr, true},
    {"orb_pic", "orb_pic_item", T(gtk_image), nullptr, nullptr, "quarn.gif", true},
    {"orb_separator", "main_toolbar", T(gtk_separator_tool_item), nullptr, nullptr, nullptr, true},
    {"msg_toggle", "main_toolbar", T(gtk_toggle_tool_button), "Messenger", "Messenger Mode",
     "icon_msg.png", false},
    {"arena_toggle", "main_toolbar", T(gtk_toggle_tool_button), "Arena", "Arena Mode",
     "icon_arena.png", false},
    {"favourites_button", "main_toolbar", T(gtk_tool_button), "", "Favourite Arenas", "icon_fav.png", false},
    {"modes_separator", "main_toolbar", T(gtk_separator_tool_item), nullptr, nullptr, nullptr, true},
    {"diagnostic_button", "main_toolbar", T(gtk_tool_button), "Diagnostic", nullptr, "icon_diag.png",
     true},
    {"diagnostic_separator", "main_toolbar", T(gtk_separator_tool_item), nullptr, nullptr, nullptr, true},
    {"status_caption_item", "main_toolbar", T(gtk_tool_item), nullptr, nullptr, nullptr, true},
    {"status_caption", "status_caption_item", T(gtk_label), "Current Status:", nullptr, nullptr, true},
    {"idle_button", "main_toolbar", T(gtk_toggle_tool_button), "Idle", "Click here to set your status as Idle!",
     "icon_me_idle.png", true},
    {"join_button", "main_toolbar", T(gtk_toggle_tool_button), "Joining",
     "Click here to set your status as Trying to join a game!", "icon_me_join.png", true},
    {"hosting_button", "main_toolbar", T(gtk_toggle_tool_button), "Hosting",
     "Click here to set your status as Hosting a game!", "icon_me_host.png", true},
    {"dedicated_button", "main_toolbar", T(gtk_toggle_tool_button), "Dedicated",
     "Click here to set your status as a Dedicated Host!", "icon_me_dedicated.png", true},
    {"quit_separator", "main_toolbar", T(gtk_separator_tool_item), nullptr, nullptr, nullptr, true},
    {"quit_button", "main_toolbar", T(gtk_tool_button), "", "Click here to exit...", "icon_exit.png",
     true},
    {"preferences_separator", "main_toolbar", T(gtk_separator_tool_item), nullptr, nullptr, nullptr, true},
    // The theme's picture.
    {"preferences_button", "main_toolbar", T(gtk_tool_button), "", "Preferences (Ctrl+,)", nullptr, true},
    {"side_paned", "main_box", T(gtk_hpaned), nullptr, nullptr, nullptr, true},
    {"side_notebook", "side_paned", T(gtk_notebook), nullptr, nullptr, nullptr, true},
    {"msn_tab", "side_notebook", T(gtk_label), "Messenger", nullptr, nullptr, true},
    {"contacts_page", "side_notebook", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"contacts_box", "contacts_page", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"contacts_toolbar", "contacts_box", T(gtk_toolbar), nullptr, nullptr, nullptr, true},
    {"add_button", "contacts_toolbar", T(gtk_tool_button), "Add", "Add Contact", "icon_add_user.png", true},
    {"del_button", "contacts_toolbar", T(gtk_tool_button), "Delete", "Remove Contact", "icon_remove.png",
     true},
    {"follow_button", "contacts_toolbar", T(gtk_tool_button), "Follow", "Follow Contact",
     "icon_follow.png", false},
    {"user_info_button", "contacts_toolbar", T(gtk_tool_button), "", "Get users info", "icon_info.png",
     false},
    {"scrolledwindow_contacts", "contacts_box", T(gtk_scrolled_window), nullptr, nullptr, nullptr, true},
    {"msg_list", "scrolledwindow_contacts", T(gtk_tree_view), nullptr, nullptr, nullptr, true},
    {"arena_tab", "side_notebook", T(gtk_label), "Arena", nullptr, nullptr, true},
    {"arena_notebook", "side_notebook", T(gtk_notebook), nullptr, nullptr, nullptr, true},
    {"arenas", "arena_notebook", T(gtk_label), "Arenas", nullptr, nullptr, true},
    {"arenas_page", "arena_notebook", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"arena_toolbar", "arenas_page", T(gtk_toolbar), nullptr, nullptr, nullptr, true},
    {"create_arena_item", "arena_toolbar", T(gtk_tool_item), nullptr, nullptr, nullptr, true},
    {"create_arena_button", "create_arena_item", T(gtk_tool_button), "", "Create an arena!", "icon_add_arena.png",
     false},
    {"goup_item", "arena_toolbar", T(gtk_tool_item), nullptr, nullptr, nullptr, true},
    {"goup_button", "goup_item", T(gtk_tool_button), "", "Go to previous arena",
     "icon_arena_back2.png", true},
    {"add_favourite_button", "arena_toolbar", T(gtk_tool_button), "", "Add to favourite arenas", "icon_add_fav.png",
     false},
    {"scrolledwindow_arenas", "arenas_page", T(gtk_scrolled_window), nullptr, nullptr, nullptr, true},
    {"arena_list", "scrolledwindow_arenas", T(gtk_tree_view), nullptr, nullptr, nullptr, true},
    {"users_tab", "arena_notebook", T(gtk_label), "Users", nullptr, nullptr, true},
    {"arena_users_page", "arena_notebook", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"moderator_toolbar", "arena_users_page", T(gtk_toolbar), nullptr, nullptr, nullptr, true},
    {"kick_button", "moderator_toolbar", T(gtk_tool_button), "Kick", "Kick user", "icon_remove.png", true},
    {"ban_button", "moderator_toolbar", T(gtk_tool_button), "Ban", "Ban User from channel", "icon_ban.png",
     true},
    {"bangame_button", "moderator_toolbar", T(gtk_tool_button), "BanGam", "Ban User from your game",
     "icon_bangame.png", true},
    {"scrolledwindow_arena_users", "arena_users_page", T(gtk_scrolled_window), nullptr, nullptr, nullptr, true},
    {"arena_users_list", "scrolledwindow_arena_users", T(gtk_tree_view), nullptr, nullptr, nullptr, true},
    {"diag_tab", "side_notebook", T(gtk_label), "Diag", nullptr, nullptr, true},
    {"diag_page", "side_notebook", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"diag_head", "diag_page", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"diag_title", "diag_head", T(gtk_hbox), nullptr, nullptr, nullptr, true},
    {"diag_title_image", "diag_title", T(gtk_image), nullptr, nullptr, "icon_diag_small.png", true},
    {"diag_title_label", "diag_title", T(gtk_label), "Diagnostics Tab", nullptr, nullptr, true},
    {"diag_separator", "diag_head", T(gtk_hseparator), nullptr, nullptr, nullptr, true},
    {"diag_table", "diag_page", T(gtk_table), nullptr, nullptr, nullptr, true},
    {"diag_orb_image", "diag_table", T(gtk_image), nullptr, nullptr, "icon_diag_attached_orb.png", true},
    {"diag_orb_box", "diag_table", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"orb_caption", "diag_orb_box", T(gtk_label), "Your Devurod Server is:", nullptr, nullptr, true},
    {"orb_label", "diag_orb_box", T(gtk_label), "", nullptr, nullptr, true},
    {"diag_ip_image", "diag_table", T(gtk_image), nullptr, nullptr, "icon_diag_ip.png", true},
    {"diag_ip_box", "diag_table", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"pub_ip_label", "diag_ip_box", T(gtk_label), "Public ip:", nullptr, nullptr, true},
    {"pub_port_label", "diag_ip_box", T(gtk_label), "Public Port:", nullptr, nullptr, true},
    {"net_reach_label", "diag_ip_box", T(gtk_label), "Network Reachable:", nullptr, nullptr, true},
    {"diag_card_image", "diag_table", T(gtk_image), nullptr, nullptr, "icon_diag_networkcard.png", true},
    {"diag_card_box", "diag_table", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"net_card_label", "diag_card_box", T(gtk_label), "Network Card:", nullptr, nullptr, true},
    {"locked_label", "diag_card_box", T(gtk_label), "Locked:", nullptr, nullptr, true},
    {"tec_label", "diag_card_box", T(gtk_label), "Technology:", nullptr, nullptr, true},
    {"diag_stat_image", "diag_table", T(gtk_image), nullptr, nullptr, "icon_diag_stat.png", true},
    {"diag_stat_box", "diag_table", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"engine_stat_label", "diag_stat_box", T(gtk_label), "Engine: 0/0 B/sec", nullptr, nullptr, true},
    {"chat_stat_label", "diag_stat_box", T(gtk_label), "Chat: 0/0 B/sec", nullptr, nullptr, true},
    {"orb_stat_label", "diag_stat_box", T(gtk_label), "Raz: 0/0 B/sec", nullptr, nullptr, true},
    {"diag_product_image", "diag_table", T(gtk_image), nullptr, nullptr, "icon_diag_produtinfo.png", true},
    {"diag_product_box", "diag_table", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"ver_label", "diag_product_box", T(gtk_label), "Version:", nullptr, nullptr, true},
    {"platform_label", "diag_product_box", T(gtk_label), "Platform:", nullptr, nullptr, true},
    {"signed_label", "diag_product_box", T(gtk_label), "Signed:", nullptr, nullptr, true},
    {"scrolledwindow_consoles", "diag_page", T(gtk_scrolled_window), nullptr, nullptr, nullptr, true},
    {"consoles_tree", "scrolledwindow_consoles", T(gtk_tree_view), nullptr, nullptr, nullptr, true},
    {"app_answers_caption", "diag_page", T(gtk_label), "Application Answers", nullptr, nullptr, true},
    {"scrolledwindow_app_answers", "diag_page", T(gtk_scrolled_window), nullptr, nullptr, nullptr, true},
    {"app_answers_list", "scrolledwindow_app_answers", T(gtk_tree_view), nullptr, nullptr, nullptr, true},
    {"chat_side", "side_paned", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"chat_paned", "chat_side", T(gtk_hpaned), nullptr, nullptr, nullptr, true},
    {"chat_box", "chat_paned", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"current_arena_label", "chat_box", T(gtk_label), "Current Arena:", nullptr, nullptr, true},
    {"chat_tab", "chat_box", T(gtk_notebook), nullptr, nullptr, nullptr, true},
    {"Chat_tab", "chat_tab", T(gtk_label), "Chat", nullptr, nullptr, true},
    {"chat_window", "chat_tab", T(gtk_scrolled_window), nullptr, nullptr, nullptr, true},
    {"text_chat", "chat_window", T(gtk_text_view), nullptr, nullptr, nullptr, true},
    {"Messages_tab", "chat_tab", T(gtk_label), "Messages", nullptr, nullptr, true},
    {"messages_page", "chat_tab", T(gtk_hpaned), nullptr, nullptr, nullptr, true},
    {"scrolledwindow_people", "messages_page", T(gtk_scrolled_window), nullptr, nullptr, nullptr, true},
    {"conversations_list", "scrolledwindow_people", T(gtk_tree_view), nullptr, nullptr, nullptr, true},
    {"conversation_box", "messages_page", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"scrolledwindow_conversation", "conversation_box", T(gtk_scrolled_window), nullptr, nullptr, nullptr,
     true},
    {"conversation_text", "scrolledwindow_conversation", T(gtk_text_view), nullptr, nullptr, nullptr, true},
    {"conversation_entry_box", "conversation_box", T(gtk_hbox), nullptr, nullptr, nullptr, true},
    // Nobody to speak to until a conversation is shown.
    {"conversation_entry", "conversation_entry_box", T(gtk_entry), nullptr, nullptr, nullptr, false},
    {"conversation_send_button", "conversation_entry_box", T(gtk_button), "Send", nullptr, nullptr, false},
    {"chat_users_box", "chat_paned", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"chat_toolbar", "chat_users_box", T(gtk_toolbar), nullptr, nullptr, nullptr, true},
    {"toggle_timestamp", "chat_toolbar", T(gtk_toggle_tool_button), "", "Show the time of each line",
     "icon_timestamp.png", true},
    {"clear_chat_contents", "chat_toolbar", T(gtk_tool_button), "", "Clear the chat pane",
     "icon_clear_chat_window.png", true},
    {"save_chat_contents", "chat_toolbar", T(gtk_tool_button), "", "Save the chat pane to a file",
     "icon_save_chat_window.png", true},
    {"chat_users_caption", "chat_users_box", T(gtk_label), "Chat Users", nullptr, nullptr, true},
    {"scrolledwindow_chat_users", "chat_users_box", T(gtk_scrolled_window), nullptr, nullptr, nullptr, true},
    {"chat_users_list", "scrolledwindow_chat_users", T(gtk_tree_view), nullptr, nullptr, nullptr, true},
    {"chat_entry_box", "chat_side", T(gtk_hbox), nullptr, nullptr, nullptr, true},
    {"chat_entry", "chat_entry_box", T(gtk_entry), nullptr, nullptr, nullptr, true},
    {"send_button", "chat_entry_box", T(gtk_button), "Send", nullptr, nullptr, true},
    {"statusbar", "main_box", T(gtk_statusbar), nullptr, nullptr, nullptr, true},
};

// The first status text is part of the expectation, so changing the wording in the builder means
// changing it here too.
const Named init_window_names[] = {
    {"init_window", nullptr, T(gtk_window), "Initializing zIruZA", nullptr, nullptr, true},
    {"init_box", "init_window", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"init_banner", "init_box", T(gtk_image), nullptr, nullptr, "wex_launch.bmp", true},
    {"init_separator", "init_box", T(gtk_hseparator), nullptr, nullptr, nullptr, true},
    {"address_box", "init_box", T(gtk_hbox), nullptr, nullptr, nullptr, true},
    {"address_entry", "address_box", T(gtk_entry), nullptr, nullptr, nullptr, true},
    {"use_address_button", "address_box", T(gtk_button), "Specify Engine IP", nullptr, nullptr, true},
    {"init_status_label", "init_box", T(gtk_label), "Looking for an engine on this machine and the local network...", nullptr,
     nullptr, true},
};

// The icon has no picture file because it is a stock image; the row therefore checks its kind and
// place, and the stock id is compared in the SettingsAndPacking test of the question dialogs.
const Named arena_password_names[] = {
    {"arena_password_dialog", nullptr, T(gtk_dialog), "Arena password", nullptr, nullptr, true},
    {"arena_password_content", "arena_password_dialog", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"arena_password_table", "arena_password_content", T(gtk_table), nullptr, nullptr, nullptr, true},
    {"arena_password_icon", "arena_password_table", T(gtk_image), nullptr, nullptr, nullptr, true},
    {"arena_password_question", "arena_password_table", T(gtk_label), "This arena needs a password.", nullptr, nullptr,
     true},
    {"arena_password_entry", "arena_password_table", T(gtk_entry), nullptr, nullptr, nullptr, true},
    {"arena_password_actions", "arena_password_content", T(gtk_hbutton_box), nullptr, nullptr, nullptr, true},
    {"arena_password_cancel_button", "arena_password_actions", T(gtk_button), "gtk-cancel", nullptr, nullptr, true},
    {"arena_password_ok_button", "arena_password_actions", T(gtk_button), "gtk-ok", nullptr, nullptr, true},
};

// This dialog asks for three things, so it is not one of the question_dialogs and its packing is
// not covered there. Its default button reads "C_reate", with the underscore that marks the letter
// for Alt, as text_of returns a button's label unchanged.
const Named new_arena_names[] = {
    {"new_arena_dialog", nullptr, T(gtk_dialog), "Create an arena", nullptr, nullptr, true},
    {"new_arena_content", "new_arena_dialog", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"new_arena_table", "new_arena_content", T(gtk_table), nullptr, nullptr, nullptr, true},
    {"new_arena_password_label", "new_arena_table", T(gtk_label), "Password (optional):", nullptr, nullptr, true},
    {"new_arena_password", "new_arena_table", T(gtk_entry), nullptr, nullptr, nullptr, true},
    {"new_arena_description_label", "new_arena_table", T(gtk_label), "Description:", nullptr, nullptr, true},
    {"new_arena_description", "new_arena_table", T(gtk_entry), nullptr, nullptr, nullptr, true},
    {"new_arena_players_label", "new_arena_table", T(gtk_label), "Most players (0: no limit):", nullptr, nullptr, true},
    {"new_arena_players", "new_arena_table", T(gtk_spin_button), nullptr, nullptr, nullptr, true},
    {"new_arena_actions", "new_arena_content", T(gtk_hbutton_box), nullptr, nullptr, nullptr, true},
    {"new_arena_cancel_button", "new_arena_actions", T(gtk_button), "gtk-cancel", nullptr, nullptr, true},
    {"new_arena_create_button", "new_arena_actions", T(gtk_button), "C_reate", nullptr, nullptr, true},
};

// The line break inside the question is part of the label's text and is compared with it.
const Named add_user_names[] = {
    {"add_user", nullptr, T(gtk_dialog), "Add User", nullptr, nullptr, true},
    {"add_user_content", "add_user", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"add_user_table", "add_user_content", T(gtk_table), nullptr, nullptr, nullptr, true},
    {"add_user_icon", "add_user_table", T(gtk_image), nullptr, nullptr, nullptr, true},
    {"add_user_question", "add_user_table", T(gtk_label), "Type the name of the user you\nwant to add:", nullptr,
     nullptr, true},
    {"contact_name_entry", "add_user_table", T(gtk_entry), nullptr, nullptr, nullptr, true},
    {"add_user_actions", "add_user_content", T(gtk_hbutton_box), nullptr, nullptr, nullptr, true},
    {"add_user_cancel_button", "add_user_actions", T(gtk_button), "gtk-cancel", nullptr, nullptr, true},
    {"add_user_ok_button", "add_user_actions", T(gtk_button), "gtk-ok", nullptr, nullptr, true},
};

// The two engine lines are built visible and empty. What they say, and whether they are seen, is
// settled when the dialog is shown, which the DialogLoginEngine test covers.
const Named login_dialog_names[] = {
    {"login_dialog", nullptr, T(gtk_dialog), "zIruZA Login", nullptr, nullptr, true},
    {"login_content", "login_dialog", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"login_outer_box", "login_content", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"login_box", "login_outer_box", T(gtk_vbox), nullptr, nullptr, nullptr, true},
    {"login_banner", "login_box", T(gtk_image), nullptr, nullptr, "wex_launch.bmp", true},
    {"login_prompt", "login_box", T(gtk_label), "Please provide a Wex Login:", nullptr, nullptr, true},
    {"login_engine", "login_box", T(gtk_label), "", nullptr, nullptr, true},
    {"login_other_engine", "login_box", T(gtk_label), "", nullptr, nullptr, true},
    {"login_table", "login_box", T(gtk_table), nullptr, nullptr, nullptr, true},
    {"username_label", "login_table", T(gtk_label), "Username:", nullptr, nullptr, true},
    {"password_label", "login_table", T(gtk_label), "Password:", nullptr, nullptr, true},
    {"username", "login_table", T(gtk_entry), nullptr, "Enter username", nullptr, true},
    {"pass", "login_table", T(gtk_entry), nullptr, "Enter password", nullptr, true},
    {"login_actions", "login_content", T(gtk_hbutton_box), nullptr, nullptr, nullptr, true},
    {"login_cancel_button", "login_actions", T(gtk_button), "gtk-cancel", nullptr, nullptr, true},
    {"login_ok_button", "login_actions", T(gtk_button), "gtk-ok", nullptr, nullptr, true},
};

#undef T

// --- settings and packing ----------------------------------------------------

// A property of a widget, or with `child` set a child property of the
// widget in its parent, as a number (booleans 0/1, enums and flags by value).
struct Setting {
  // A single double holds every kind of value in use here: booleans, enums, pixel counts and
  // fractions such as a yalign of 0.5. That lets one table mix them all. The child flag matters
  // because both sets can use the same name: "expand" may describe a box's hold on its child, and
  // that value is kept by the parent, not by the widget.
  const char *widget;
  const char *property;
  double value;
  bool child;
};

// The switch goes by the fundamental type, since a property declares its own enum, such as the one
// for scrollbar policies, and all of these derive from G_TYPE_ENUM. A string or object property
// has no number: it is reported, and the NaN returned equals nothing, so the comparison fails as
// well.
double as_number(const GValue *v) {
  switch (G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(v))) {
    case G_TYPE_BOOLEAN: return g_value_get_boolean(v);
    case G_TYPE_INT: return g_value_get_int(v);
    case G_TYPE_UINT: return g_value_get_uint(v);
    case G_TYPE_ENUM: return g_value_get_enum(v);
    case G_TYPE_FLAGS: return g_value_get_flags(v);
    case G_TYPE_FLOAT: return g_value_get_float(v);
    case G_TYPE_DOUBLE: return g_value_get_double(v);
    default: ADD_FAILURE() << "not a number: " << G_VALUE_TYPE_NAME(v); return NAN;
  }
}

// Reads one setting through GObject's property system. Properties are described by the class that
// owns them: the widget's own class, or for a child setting the class of its parent, as
// "left-attach" is defined by GtkTable and "expand" by GtkBox. A child setting therefore needs a
// widget that has a parent and cannot be asked of a top-level window.
double read_setting(GtkWidget *w, const Setting &s) {
  GParamSpec *spec;
  if (s.child)
    spec = gtk_container_class_find_child_property(
        G_OBJECT_GET_CLASS(gtk_widget_get_parent(w)), s.property);
  else
    spec = g_object_class_find_property(G_OBJECT_GET_CLASS(w), s.property);
  // A misspelt or wrongly flagged property ends here with its name, instead of as a GTK warning
  // and a value that was never filled in.
  if (!spec) {
    ADD_FAILURE() << "no property " << s.property;
    return NAN;
  }
  GValue v = G_VALUE_INIT;
  // The getters want a value already set up with a fitting type, so it takes the type the property
  // declares. as_number then sees that same type.
  g_value_init(&v, spec->value_type);
  if (s.child)
    gtk_container_child_get_property(GTK_CONTAINER(gtk_widget_get_parent(w)), w, s.property, &v);
  else
    g_object_get_property(G_OBJECT(w), s.property, &v);
  double n = as_number(&v);
  g_value_unset(&v);
  return n;
}

// Checks the rows one by one, finding the widget by its registered name. A missing widget stops
// the table, but a wrong value does not, so one run lists every setting that is off. The
// comparison allows for float rounding, because some of the properties are floats themselves.
template <size_t N>
void expect_settings(const Built &win, const Setting (&table)[N]) {
  for (const Setting &s : table) {
    GtkWidget *w = win[s.widget];
    ASSERT_NE(w, nullptr) << s.widget;
    EXPECT_FLOAT_EQ(read_setting(w, s), s.value) << s.widget << " " << s.property;
  }
}

// Makes the last column of a child row readable; the rows for a widget's own properties say false.
constexpr bool CHILD = true;
// The attach options are bits, with expand 1, shrink 2 and fill 4, so this is 1 + 4 = 5. It is a
// double because it stands in the value column of a Setting.
constexpr double EXPAND_FILL = GTK_EXPAND | GTK_FILL;

// The widgets' own properties come first and their packing in the parent after the gap. Some rows
// depend on one another in effect: chat_window has no horizontal scrollbar, so text_chat has to
// wrap its lines. The initial size comes from the layout constants, so the test follows them when
// they change.
const Setting main_window_settings[] = {
    {"main_window", "type", GTK_WINDOW_TOPLEVEL, false},
    {"main_window", "default-width", kFirstWidth, false},
    {"main_window", "default-height", kFirstHeight, false},
    {"main_toolbar", "border-width", 1, false},
    {"main_toolbar", "toolbar-style", GTK_TOOLBAR_ICONS, false},
    {"contacts_toolbar", "toolbar-style", GTK_TOOLBAR_ICONS, false},
    {"arena_toolbar", "toolbar-style", GTK_TOOLBAR_ICONS, false},
    {"moderator_toolbar", "toolbar-style", GTK_TOOLBAR_ICONS, false},
    {"chat_toolbar", "toolbar-style", GTK_TOOLBAR_ICONS, false},
    {"orb_pic", "xpad", 4, false},
    {"chat_paned", "can-focus", 0, false},
    {"diag_title", "border-width", 2, false},
    {"diag_title_label", "justify", GTK_JUSTIFY_CENTER, false},
    {"orb_label", "wrap", 1, false},
    {"orb_label", "ellipsize", PANGO_ELLIPSIZE_NONE, false},
    {"ver_label", "ellipsize", PANGO_ELLIPSIZE_END, false},
    {"net_card_label", "ellipsize", PANGO_ELLIPSIZE_END, false},
    {"current_arena_label", "wrap", 0, false},
    {"current_arena_label", "single-line-mode", 1, false},
    {"current_arena_label", "ellipsize", PANGO_ELLIPSIZE_MIDDLE, false},
    {"scrolledwindow_arenas", "hscrollbar-policy", GTK_POLICY_AUTOMATIC, false},
    {"scrolledwindow_arenas", "vscrollbar-policy", GTK_POLICY_AUTOMATIC, false},
    {"scrolledwindow_contacts", "hscrollbar-policy", GTK_POLICY_AUTOMATIC, false},
    {"scrolledwindow_contacts", "vscrollbar-policy", GTK_POLICY_AUTOMATIC, false},
    {"scrolledwindow_arena_users", "hscrollbar-policy", GTK_POLICY_AUTOMATIC, false},
    {"scrolledwindow_arena_users", "vscrollbar-policy", GTK_POLICY_AUTOMATIC, false},
    {"scrolledwindow_chat_users", "hscrollbar-policy", GTK_POLICY_AUTOMATIC, false},
    {"scrolledwindow_chat_users", "vscrollbar-policy", GTK_POLICY_AUTOMATIC, false},
    {"scrolledwindow_consoles", "hscrollbar-policy", GTK_POLICY_AUTOMATIC, false},
    {"scrolledwindow_consoles", "vscrollbar-policy", GTK_POLICY_AUTOMATIC, false},
    {"chat_tab", "tab-pos", GTK_POS_BOTTOM, false},
    {"chat_window", "hscrollbar-policy", GTK_POLICY_NEVER, false},
    {"chat_window", "vscrollbar-policy", GTK_POLICY_AUTOMATIC, false},
    {"chat_window", "shadow-type", GTK_SHADOW_ETCHED_IN, false},
    {"text_chat", "editable", 0, false},
    {"text_chat", "wrap-mode", GTK_WRAP_WORD, false},
    {"text_chat", "cursor-visible", 0, false},
    {"text_chat", "pixels-inside-wrap", 1, false},
    {"text_chat", "can-focus", 0, false},
    {"chat_entry", "can-default", 1, false},
    {"chat_entry", "activates-default", 1, false},
    {"chat_entry", "has-default", 1, false},
    {"send_button", "use-underline", 1, false},
    {"diag_table", "n-rows", 5, false},
    {"diag_table", "n-columns", 2, false},

    {"main_toolbar", "expand", 0, CHILD},
    {"main_toolbar", "fill", 0, CHILD},
    {"side_paned", "expand", 1, CHILD},
    {"side_paned", "fill", 1, CHILD},
    {"statusbar", "expand", 0, CHILD},
    {"statusbar", "fill", 0, CHILD},
    {"side_notebook", "resize", 0, CHILD},
    {"side_notebook", "shrink", 0, CHILD},
    {"chat_side", "resize", 1, CHILD},
    {"chat_side", "shrink", 0, CHILD},
    {"contacts_box", "expand", 1, CHILD},
    {"contacts_toolbar", "expand", 0, CHILD},
    {"contacts_toolbar", "fill", 0, CHILD},
    {"scrolledwindow_contacts", "expand", 1, CHILD},
    {"scrolledwindow_contacts", "fill", 1, CHILD},
    {"arena_toolbar", "expand", 0, CHILD},
    {"scrolledwindow_arenas", "expand", 1, CHILD},
    {"moderator_toolbar", "expand", 0, CHILD},
    {"scrolledwindow_arena_users", "expand", 1, CHILD},
    {"diag_head", "expand", 0, CHILD},
    {"diag_head", "fill", 0, CHILD},
    {"diag_title", "expand", 0, CHILD},
    {"diag_title_image", "expand", 0, CHILD},
    {"diag_title_image", "fill", 0, CHILD},
    {"diag_title_image", "padding", 7, CHILD},
    {"diag_title_label", "expand", 0, CHILD},
    {"diag_title_label", "fill", 0, CHILD},
    {"diag_separator", "expand", 1, CHILD},
    {"diag_separator", "fill", 1, CHILD},
    {"diag_table", "expand", 0, CHILD},
    {"diag_table", "fill", 0, CHILD},
    {"scrolledwindow_consoles", "expand", 1, CHILD},
    {"scrolledwindow_consoles", "fill", 1, CHILD},
    {"chat_paned", "expand", 1, CHILD},
    {"chat_paned", "fill", 1, CHILD},
    {"chat_box", "resize", 1, CHILD},
    {"chat_box", "shrink", 0, CHILD},
    {"chat_users_box", "resize", 0, CHILD},
    {"chat_users_box", "shrink", 0, CHILD},
    {"current_arena_label", "expand", 0, CHILD},
    {"current_arena_label", "fill", 0, CHILD},
    {"chat_tab", "expand", 1, CHILD},
    {"chat_tab", "fill", 1, CHILD},
    {"chat_toolbar", "expand", 0, CHILD},
    {"chat_users_caption", "expand", 0, CHILD},
    {"chat_users_caption", "fill", 0, CHILD},
    {"scrolledwindow_chat_users", "expand", 1, CHILD},
    {"chat_entry_box", "expand", 0, CHILD},
    {"chat_entry_box", "fill", 0, CHILD},
    {"chat_entry", "expand", 1, CHILD},
    {"chat_entry", "fill", 1, CHILD},
    {"send_button", "expand", 0, CHILD},
    {"send_button", "fill", 0, CHILD},
};

// The diagnostics table: one picture and one column of labels a row.
struct DiagRow {
  // Describes one row of the table by registered names. A row with fewer than three labels is
  // filled up with null, which the test skips.
  const char *image;
  const char *box;
  const char *labels[3];
};

// The position in this array is the row number in the table: the test derives top-attach and
// bottom-attach from the index, so the order here must be that of the screen. The five entries
// agree with the n-rows of 5 expected of diag_table.
const DiagRow diag_rows[] = {
    {"diag_orb_image", "diag_orb_box", {"orb_caption", "orb_label", nullptr}},
    {"diag_ip_image", "diag_ip_box", {"pub_ip_label", "pub_port_label", "net_reach_label"}},
    {"diag_card_image", "diag_card_box", {"net_card_label", "locked_label", "tec_label"}},
    {"diag_stat_image", "diag_stat_box", {"engine_stat_label", "chat_stat_label", "orb_stat_label"}},
    {"diag_product_image", "diag_product_box", {"ver_label", "platform_label", "signed_label"}},
};

// Says which page a notebook holds at an index, and which registered label is that page's tab.
struct Page {
  const char *notebook;
  int index;
  const char *page;
  const char *tab;
};

// Page order matters beyond looks, since code selects pages by number; the diagnostics test below,
// for one, opens page 2 of side_notebook and relies on that being diag_page.
const Page main_window_pages[] = {
    {"side_notebook", 0, "contacts_page", "msn_tab"},   {"side_notebook", 1, "arena_notebook", "arena_tab"},
    {"side_notebook", 2, "diag_page", "diag_tab"}, {"arena_notebook", 0, "arenas_page", "arenas"},
    {"arena_notebook", 1, "arena_users_page", "users_tab"}, {"chat_tab", 0, "chat_window", "Chat_tab"},
    {"chat_tab", 1, "messages_page", "Messages_tab"},
};

// --- signals -------------------------------------------------------------------

struct Connection {
  // One expected connection. The handler is compared as a function address, so the row holds the
  // callback itself and not its name.
  const char *widget;
  const char *signal;
  GCallback handler;
};

// G_CALLBACK casts handlers of differing signatures to the one type the tables can hold.
#define H(f) G_CALLBACK(f)

// What counts is the pairing in the row, not what a handler's name suggests: quit_button's
// "clicked" goes to a handler named after a button press, and arena_list's "row_activated" to one
// named after a cursor change. GLib takes underscores and dashes in a signal name as the same, so
// "delete_event" finds "delete-event".
const Connection main_window_signals[] = {
    {"main_window", "delete_event", H(on_main_window_delete_event)},
    {"msg_toggle", "toggled", H(on_msg_toggle_toggled)},
    {"arena_toggle", "toggled", H(on_arena_toggle_toggled)},
    {"diagnostic_button", "clicked", H(on_diagnostic_button_clicked)},
    {"idle_button", "toggled", H(on_idle_button_toggled)},
    {"join_button", "toggled", H(on_join_button_toggled)},
    {"hosting_button", "toggled", H(on_hosting_button_toggled)},
    {"dedicated_button", "toggled", H(on_dedicated_button_toggled)},
    {"quit_button", "clicked", H(on_quit_button_button_press_event)},
    {"side_notebook", "switch_page", H(on_side_notebook_switch_page)},
    {"add_button", "clicked", H(on_add_button_clicked)},
    {"del_button", "clicked", H(on_del_button_clicked)},
    {"follow_button", "clicked", H(on_follow_button_clicked)},
    {"msg_list", "cursor_changed", H(on_msg_list_cursor_changed)},
    {"create_arena_button", "clicked", H(on_create_arena_button_clicked)},
    {"goup_button", "clicked", H(on_goup_button_clicked)},
    {"arena_list", "row_activated", H(on_arena_list_cursor_changed)},
    {"kick_button", "clicked", H(on_kick_button_clicked)},
    {"ban_button", "clicked", H(on_ban_button_clicked)},
    {"bangame_button", "clicked", H(on_bangame_button_clicked)},
    {"toggle_timestamp", "toggled", H(on_toggle_timestamp_toggled)},
    {"clear_chat_contents", "clicked", H(on_clear_chat_contents_clicked)},
    {"save_chat_contents", "clicked", H(on_save_chat_contents_clicked)},
    {"preferences_button", "clicked", H(on_preferences_button_clicked)},
    {"chat_entry", "key_press_event", H(on_chat_entry_key_press_event)},
    {"send_button", "clicked", H(on_send_button_clicked)},
};

const Connection init_window_signals[] = {
    {"init_window", "show", H(on_init_window_show)},
    {"init_window", "delete_event", H(on_init_window_delete_event)},
    {"use_address_button", "clicked", H(on_use_address_button_clicked)},
};

// The OK button alone has a handler here. Cancel has none, and the test of the responses shows
// that the dialog's own mechanism is enough for it.
const Connection arena_password_signals[] = {{"arena_password_ok_button", "clicked", H(on_arena_password_ok_button_clicked)}};
const Connection add_user_signals[] = {{"add_user_ok_button", "clicked", H(on_add_user_ok_button_clicked)}};
// Unlike the question dialogs, the login has handlers on both of its buttons and on the dialog's
// "response" as well. The "show" handler is what the DialogLoginEngine test sets off to fill in
// the engine lines.
const Connection login_dialog_signals[] = {
    {"login_dialog", "show", H(on_login_dialog_show)},
    {"login_dialog", "response", H(on_login_dialog_response)},
    {"pass", "key_press_event", H(on_pass_key_press_event)},
    {"login_cancel_button", "clicked", H(on_login_cancel_button_clicked)},
    {"login_ok_button", "clicked", H(on_login_ok_button_clicked)},
};

// Every handler of the windows, to show that none is connected where it
// does not belong.
const GCallback all_handlers[] = {
    H(on_main_window_delete_event), H(on_msg_toggle_toggled), H(on_arena_toggle_toggled),
    H(on_diagnostic_button_clicked), H(on_idle_button_toggled), H(on_join_button_toggled),
    H(on_hosting_button_toggled), H(on_dedicated_button_toggled), H(on_quit_button_button_press_event),
    H(on_side_notebook_switch_page), H(on_add_button_clicked), H(on_del_button_clicked),
    H(on_follow_button_clicked), H(on_msg_list_cursor_changed), H(on_create_arena_button_clicked),
    H(on_goup_button_clicked), H(on_arena_list_cursor_changed), H(on_kick_button_clicked),
    H(on_ban_button_clicked), H(on_bangame_button_clicked), H(on_toggle_timestamp_toggled),
    H(on_clear_chat_contents_clicked), H(on_save_chat_contents_clicked), H(on_preferences_button_clicked),
    H(on_chat_entry_key_press_event), H(on_send_button_clicked),
    H(on_init_window_show), H(on_init_window_delete_event), H(on_use_address_button_clicked),
    H(on_arena_password_ok_button_clicked), H(on_pass_key_press_event), H(on_login_cancel_button_clicked),
    H(on_login_ok_button_clicked), H(on_add_user_ok_button_clicked), H(on_login_dialog_show),
    H(on_login_dialog_response),
};

#undef H

// Searches by signal and function together, so the right handler on the wrong signal is not
// accepted. The data passed along and whether it was connected to run after the default handler
// are not compared. The result is the handler's id, which is never 0 for a live connection; 0 thus
// means not connected, or no such signal on this type, and the latter is reported on the spot.
gulong handler_of(GtkWidget *w, const char *signal, GCallback handler) {
  guint id = g_signal_lookup(signal, G_OBJECT_TYPE(w));
  if (id == 0) {
    ADD_FAILURE() << G_OBJECT_TYPE_NAME(w) << " has no signal " << signal;
    return 0;
  }
  return g_signal_handler_find(w, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_FUNC), id, 0,
                               nullptr, reinterpret_cast<gpointer>(handler), nullptr);
}

// Counts by disconnecting: GLib reports how many handlers it removed, and the sum over the known
// callbacks is the number that were there. The widget has lost them afterwards and a second call
// gives 0, so call this once for a widget and not before a step that needs its handlers. Those GTK
// connected for itself are not in the list and stay.
int handlers_on(GtkWidget *w) {
  int n = 0;
  for (GCallback h : all_handlers)
    n += g_signal_handlers_disconnect_matched(w, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                              reinterpret_cast<gpointer>(h), nullptr);
  return n;
}

// The widget is asserted because the search needs a real object, while a missing connection is
// only noted, so that one run names every row that is not connected.
template <size_t N>
void expect_connected(const Built &win, const Connection (&table)[N]) {
  for (const Connection &c : table) {
    GtkWidget *w = win[c.widget];
    ASSERT_NE(w, nullptr) << c.widget;
    EXPECT_NE(handler_of(w, c.signal, c.handler), 0u) << c.widget << " " << c.signal;
  }
}

// --- the main window -------------------------------------------------------

using InterfaceMainWindow = GtkTest;

TEST_F(InterfaceMainWindow, EveryNameHasItsKindPlaceTextAndSensitivity) {
  Built win(create_main_window);
  expect_named(win, main_window_names);
  // The tooltip checks compare each tip's owner with whatever is registered under this name. This
  // line makes sure that it really is a tooltips object.
  EXPECT_TRUE(GTK_IS_TOOLTIPS(g_object_get_data(G_OBJECT(win.top), "tooltips")));
}

TEST_F(InterfaceMainWindow, IsHiddenAndInsensitiveUntilTheViewsAreSetUp) {
  Built win(create_main_window);
  // Lets queued main-loop work run first, so a window that shows itself from an idle callback
  // would be caught as well as one shown by the builder.
  pump_events();
  EXPECT_FALSE(gtk_widget_get_visible(win.top));
  EXPECT_FALSE(gtk_widget_get_sensitive(win.top));
  // The entry's own flag is set, as the table of names expects; what makes it unusable is its
  // insensitive window. Asking for the effective state shows that setting this one flag on the
  // window is enough to block everything in it.
  EXPECT_FALSE(gtk_widget_is_sensitive(win["chat_entry"]));
}

TEST_F(InterfaceMainWindow, SettingsAndPacking) {
  Built win(create_main_window);
  expect_settings(win, main_window_settings);
  // The window's own record of its default widget, beside the entry's "has-default" in the table.
  EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(win.top)), win["chat_entry"]);
}

TEST_F(InterfaceMainWindow, DiagnosticsTableHasOnePictureAndOneColumnOfLabelsARow) {
  Built win(create_main_window);
  for (guint row = 0; row < G_N_ELEMENTS(diag_rows); ++row) {
    const DiagRow &r = diag_rows[row];
    SCOPED_TRACE(r.box);
    const Setting cells[] = {
        {r.image, "left-attach", 0, CHILD},       {r.image, "top-attach", double(row), CHILD},
        {r.image, "bottom-attach", row + 1.0, CHILD}, {r.image, "x-options", 0, CHILD},
        {r.image, "y-options", 0, CHILD},         {r.image, "y-padding", 4, CHILD},
        {r.box, "left-attach", 1, CHILD},         {r.box, "right-attach", 2, CHILD},
        {r.box, "top-attach", double(row), CHILD}, {r.box, "x-options", EXPAND_FILL + GTK_SHRINK, CHILD},
        {r.box, "y-options", GTK_EXPAND, CHILD},
    };
    expect_settings(win, cells);
    for (const char *name : r.labels) {
      if (!name) continue;
      // The server's name is the one label that may wrap over several lines, so it alone takes the
      // spare height of its box: expand is 1 for orb_label and 0 for the rest. The text is
      // compared and not the pointer, as equal literals need not share an address.
      bool server = strcmp(name, "orb_label") == 0;
      const Setting packing[] = {{name, "expand", double(server), CHILD},
                                 {name, "fill", 1, CHILD}};
      expect_settings(win, packing);
    }
  }
}

TEST_F(InterfaceMainWindow, NotebookPagesCarryTheirTabs) {
  Built win(create_main_window);
  for (const Page &p : main_window_pages) {
    SCOPED_TRACE(p.page);
    GtkNotebook *book = GTK_NOTEBOOK(win[p.notebook]);
    // Compares widgets by identity, so a page of the right kind in the wrong place still fails. An
    // index past the last page gives null, which does not equal the registered page either.
    EXPECT_EQ(gtk_notebook_get_nth_page(book, p.index), win[p.page]);
    EXPECT_EQ(gtk_notebook_get_tab_label(book, win[p.page]), win[p.tab]);
  }
  // The loop above proves that the expected pages are there; the counts prove that there are no
  // others behind them.
  EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(win["side_notebook"])), 3);
  EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(win["arena_notebook"])), 2);
  EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(win["chat_tab"])), 2);
}

TEST_F(InterfaceMainWindow, HandlersAreConnected) {
  Built win(create_main_window);
  // A handler is looked for under the signal its row gives. That nothing is connected where it
  // does not belong is a separate question, taken up in the next test.
  expect_connected(win, main_window_signals);
}

TEST_F(InterfaceMainWindow, ButtonsWithoutHandlersHaveNone) {
  Built win(create_main_window);
  // These buttons have a place in the window but nothing to do when pressed. Once one is given a
  // handler that is in all_handlers, it leaves this list and gets a row in main_window_signals.
  // Counting strips handlers, which is harmless as the window ends with the test.
  for (const char *name : {"favourites_button", "user_info_button", "add_favourite_button"})
    EXPECT_EQ(handlers_on(win[name]), 0) << name;
}

// --- the start-up window ---------------------------------------------------

using InterfaceInitWindow = GtkTest;

TEST_F(InterfaceInitWindow, NamesSettingsAndHandlers) {
  Built win(create_init_window);
  expect_named(win, init_window_names);
  // Neither direction lets the user stretch this window, so the expand values here only share out
  // the room its contents ask for: the banner and the address line take what is spare, while the
  // status line keeps to its natural height.
  const Setting settings[] = {
      {"init_window", "window-position", GTK_WIN_POS_CENTER_ALWAYS, false},
      {"init_window", "resizable", 0, false},
      {"init_window", "destroy-with-parent", 1, false},
      {"init_status_label", "justify", GTK_JUSTIFY_CENTER, false},
      {"use_address_button", "use-underline", 1, false},
      {"init_banner", "expand", 1, CHILD},
      {"init_banner", "fill", 1, CHILD},
      {"init_separator", "expand", 1, CHILD},
      {"address_box", "expand", 1, CHILD},
      {"address_box", "fill", 1, CHILD},
      {"address_entry", "expand", 1, CHILD},
      {"address_entry", "fill", 1, CHILD},
      {"use_address_button", "expand", 0, CHILD},
      {"use_address_button", "fill", 0, CHILD},
      {"init_status_label", "expand", 0, CHILD},
      {"init_status_label", "fill", 0, CHILD},
  };
  expect_settings(win, settings);
  expect_connected(win, init_window_signals);
}

// --- the dialogs ---------------------------------------------------------------

using DialogLogin = GtkTest;

TEST_F(DialogLogin, NamesSettingsAndHandlers) {
  Built win(create_login_dialog);
  expect_named(win, login_dialog_names);
  // Not modal, unlike the question dialogs further down, which expect 1 for the same property. The
  // table's placement puts the labels in column 0 and the entries in column 1, and only the
  // entries expand, so the labels stay as wide as their text.
  const Setting settings[] = {
      {"login_dialog", "width-request", 373, false},
      {"login_dialog", "height-request", 259, false},
      {"login_dialog", "window-position", GTK_WIN_POS_CENTER_ALWAYS, false},
      {"login_dialog", "modal", 0, false},
      {"login_dialog", "resizable", 0, false},
      {"login_dialog", "destroy-with-parent", 1, false},
      {"login_dialog", "type-hint", GDK_WINDOW_TYPE_HINT_DIALOG, false},
      {"login_actions", "layout-style", GTK_BUTTONBOX_END, false},
      {"login_table", "n-rows", 2, false},
      {"login_table", "n-columns", 2, false},
      {"username", "max-length", 16, false},
      {"pass", "visibility", 0, false},
      {"username_label", "xalign", 0, false},
      {"username_label", "yalign", 0.5, false},
      {"password_label", "xalign", 0, false},
      {"password_label", "yalign", 0.5, false},
      {"login_outer_box", "expand", 1, CHILD},
      {"login_box", "expand", 1, CHILD},
      {"login_banner", "expand", 1, CHILD},
      {"login_prompt", "expand", 0, CHILD},
      {"login_prompt", "fill", 0, CHILD},
      {"login_table", "expand", 1, CHILD},
      {"username_label", "left-attach", 0, CHILD},
      {"username_label", "top-attach", 0, CHILD},
      {"username_label", "x-options", GTK_FILL, CHILD},
      {"password_label", "left-attach", 0, CHILD},
      {"password_label", "top-attach", 1, CHILD},
      {"password_label", "x-options", GTK_FILL, CHILD},
      {"username", "left-attach", 1, CHILD},
      {"username", "top-attach", 0, CHILD},
      {"username", "x-options", EXPAND_FILL, CHILD},
      {"pass", "left-attach", 1, CHILD},
      {"pass", "top-attach", 1, CHILD},
      {"pass", "x-options", EXPAND_FILL, CHILD},
  };
  expect_settings(win, settings);
  expect_connected(win, login_dialog_signals);
}

TEST_F(DialogLogin, UserNameTakesAtMostSixteenCharacters) {
  Built win(create_login_dialog);
  GtkEntry *user = GTK_ENTRY(win["username"]);
  // The entry's limit applies to text set by the program as well as to typing, and the surplus is
  // cut from the end: of 26 letters the first 16 stay, up to and including p.
  gtk_entry_set_text(user, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_STREQ(gtk_entry_get_text(user), "abcdefghijklmnop");
}

// --- the two dialogs that ask one question ---------------------------------

struct QuestionDialog {
  // What the two question dialogs have in common, reduced to the names that differ, so the same
  // tests run over both. The name fields are registered names for the lookup in Built, apart from
  // title, which is the text of the title bar.
  GtkWidget *(*build)();
  const char *top, *title, *table, *image, *label, *entry, *actions, *cancel, *ok;
  // False where the answer is a password and is drawn as placeholder characters, true where it is
  // a user's name.
  bool entry_visible;
};

// A dialog belongs here if it has one icon, one question and one entry laid out in the same way;
// the tests below then apply to it without change.
const QuestionDialog question_dialogs[] = {
    {create_arena_password, "arena_password_dialog", "Arena password", "arena_password_table", "arena_password_icon", "arena_password_question", "arena_password_entry",
     "arena_password_actions", "arena_password_cancel_button", "arena_password_ok_button", false},
    {create_add_user, "add_user", "Add User", "add_user_table", "add_user_icon", "add_user_question", "contact_name_entry",
     "add_user_actions", "add_user_cancel_button", "add_user_ok_button", true},
};

using DialogQuestion = GtkTest;

TEST_F(DialogQuestion, Names) {
  Built follow(create_arena_password);
  // Each table goes with one builder. Three windows exist side by side here, which also shows that
  // building one does not take over the names registered on another.
  expect_named(follow, arena_password_names);
  Built add(create_add_user);
  expect_named(add, add_user_names);
  Built create(create_new_arena);
  expect_named(create, new_arena_names);
}

TEST_F(DialogQuestion, SettingsAndPacking) {
  for (const QuestionDialog &d : question_dialogs) {
    SCOPED_TRACE(d.top);
    Built win(d.build);
    // Built anew for each dialog from its names. The layout uses the inner part of a table of 4
    // rows and 3 columns: the icon and the question share row 1, the entry is in row 2 under the
    // question, and rows 0 and 3 are not tested. Both buttons must be able to be the default,
    // without which OK could not answer to Return.
    const Setting settings[] = {
        {d.top, "window-position", GTK_WIN_POS_CENTER_ALWAYS, false},
        {d.top, "modal", 1, false},
        {d.top, "resizable", 0, false},
        {d.top, "destroy-with-parent", 1, false},
        {d.top, "type-hint", GDK_WINDOW_TYPE_HINT_DIALOG, false},
        {d.table, "n-rows", 4, false},
        {d.table, "n-columns", 3, false},
        {d.table, "expand", 1, CHILD},
        {d.table, "fill", 1, CHILD},
        {d.image, "icon-size", GTK_ICON_SIZE_DIALOG, false},
        {d.image, "left-attach", 0, CHILD},
        {d.image, "top-attach", 1, CHILD},
        {d.image, "x-options", EXPAND_FILL, CHILD},
        {d.image, "y-options", GTK_FILL, CHILD},
        {d.label, "xalign", 0, false},
        {d.label, "yalign", 0.5, false},
        {d.label, "left-attach", 1, CHILD},
        {d.label, "top-attach", 1, CHILD},
        {d.label, "x-options", GTK_FILL, CHILD},
        {d.entry, "left-attach", 1, CHILD},
        {d.entry, "top-attach", 2, CHILD},
        {d.entry, "x-options", EXPAND_FILL, CHILD},
        {d.entry, "visibility", double(d.entry_visible), false},
        {d.actions, "layout-style", GTK_BUTTONBOX_END, false},
        {d.cancel, "can-default", 1, false},
        {d.ok, "can-default", 1, false},
    };
    expect_settings(win, settings);
    EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(win[d.image])), GTK_IMAGE_STOCK);
    gchar *stock = nullptr;
    // Reading the id through the property gives a copy that has to be freed, unlike
    // gtk_image_get_stock, which lends the image's own string.
    g_object_get(win[d.image], "stock", &stock, nullptr);
    EXPECT_STREQ(stock, GTK_STOCK_DIALOG_INFO);
    g_free(stock);
  }
}

TEST_F(DialogQuestion, CancelAndOkEndTheRunWithTheirResponse) {
  for (const QuestionDialog &d : question_dialogs) {
    SCOPED_TRACE(d.top);
    Built win(d.build);
    GtkDialog *dialog = GTK_DIALOG(win.top);
    // The response is the number GTK ties to a button in the action area; gtk_dialog_run returns
    // it, so the calling code can tell the answers apart by it.
    EXPECT_EQ(gtk_dialog_get_response_for_widget(dialog, win[d.cancel]), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(gtk_dialog_get_response_for_widget(dialog, win[d.ok]), GTK_RESPONSE_OK);
    // Cancel must work through its response alone. Were there a handler of ours, this would also
    // have removed it, but the connection from GTK that turns the click into a response is
    // untouched and is used just below.
    EXPECT_EQ(handlers_on(win[d.cancel]), 0);
    // GTK's own response numbers are negative, so 0 can stand for no answer yet.
    int response = 0;
    // The plus sign turns the lambda into a plain function pointer, which the G_CALLBACK cast
    // needs. It can capture nothing, so the variable to write to travels as the user data.
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog *, gint r, gpointer out) { *static_cast<int *>(out) = r; }),
                     &response);
    // The response arrives during this call, with no need to run the main loop. OK is checked by
    // its number only, since clicking it would also run the handler connected to it.
    gtk_button_clicked(GTK_BUTTON(win[d.cancel]));
    EXPECT_EQ(response, GTK_RESPONSE_CANCEL);
  }
}

TEST_F(DialogQuestion, HandlersAreConnected) {
  Built follow(create_arena_password);
  // Only the OK buttons are in these two tables; that Cancel has no handler is checked where the
  // responses are.
  expect_connected(follow, arena_password_signals);
  Built add(create_add_user);
  expect_connected(add, add_user_signals);
}

// --- across the windows ------------------------------------------------------

using InterfaceWindows = GtkTest;

// A password typed into a hidden entry never reaches the screen.
TEST_F(InterfaceWindows, PasswordEntriesShowNoClearText) {
  Built login(create_login_dialog);
  Built follow(create_arena_password);
  Built create(create_new_arena);
  // The hidden entries of three separate dialogs. One that is added elsewhere has to be added to
  // this list to be covered.
  for (GtkWidget *w : {login["pass"], follow["arena_password_entry"], create["new_arena_password"]}) {
    GtkEntry *entry = GTK_ENTRY(w);
    gtk_entry_set_text(entry, "s3cret");
    // The program must still be able to read what was typed; hiding concerns the drawing and not
    // the stored text.
    EXPECT_STREQ(gtk_entry_get_text(entry), "s3cret");
    // The entry's layout holds the characters it actually draws, so this looks at what reaches the
    // screen and does not rely on the visibility property.
    const char *shown = pango_layout_get_text(gtk_entry_get_layout(entry));
    EXPECT_EQ(strstr(shown, "s3cret"), nullptr) << shown;
    // One placeholder is drawn for each character typed, six for "s3cret". They are counted as
    // characters because the placeholder may take several bytes in UTF-8, where strlen would give
    // a larger number.
    EXPECT_EQ(g_utf8_strlen(shown, -1), 6);
  }
}

// Any widget of a window reaches every name of that window and none of
// another window's.
TEST_F(InterfaceWindows, LookupStaysWithinTheWindow) {
  // All three windows are alive at once, so a lookup that strayed into another window would really
  // find something there and fail the null cases.
  Built main(create_main_window);
  Built init(create_init_window);
  Built login(create_login_dialog);
  const struct {
    GtkWidget *from;
    const char *name;
    GtkWidget *expected;
  } cases[] = {
      {main["chat_entry"], "statusbar", main["statusbar"]},
      {main["text_chat"], "chat_entry", main["chat_entry"]},
      {main["goup_button"], "main_window", main.top},
      {login["login_ok_button"], "username", login["username"]},
      {init["init_status_label"], "address_entry", init["address_entry"]},
      {main["chat_entry"], "address_entry", nullptr},
      {main.top, "username", nullptr},
      {init["address_entry"], "chat_entry", nullptr},
      {login["pass"], "arena_password_entry", nullptr},
      {init.top, "tooltips", nullptr},
  };
  // The starting points differ in depth on purpose of the rule: an entry, a button inside a tool
  // item and the top level itself all have to arrive at the same set of names. The expected nulls
  // include "tooltips" on the start-up window, which registers none.
  for (const auto &c : cases) EXPECT_EQ(lookup_widget(c.from, c.name), c.expected) << c.name;
}

TEST_F(InterfaceWindows, DestroyingAWindowReleasesItsWidgets) {
  // Held as a plain pointer and not as Built, because the test destroys the window itself and
  // Built would do so again.
  GtkWidget *top = create_main_window();
  GObject *entry = G_OBJECT(find(top, "chat_entry"));
  GObject *tips = G_OBJECT(g_object_get_data(G_OBJECT(top), "tooltips"));
  bool entry_gone = false, tips_gone = false;
  // A weak reference does not keep the object alive; it calls this function when the object is
  // disposed of. The second argument is where the object was and is only an address by then, so
  // the function touches nothing but the flag.
  auto gone = +[](gpointer flag, GObject *) { *static_cast<bool *>(flag) = true; };
  g_object_weak_ref(entry, gone, &entry_gone);
  g_object_weak_ref(tips, gone, &tips_gone);
  gtk_widget_destroy(top);
  // Read straight after the destroy, without running the main loop: the release has to happen
  // within that call. Neither pointer may be used from here on.
  EXPECT_TRUE(entry_gone);
  EXPECT_TRUE(tips_gone);
}

// --- what a user on the keyboard or a screen reader meets ---------------------

using InterfaceAccess = GtkTest;

// Return in a dialog's entry answers OK; Escape answers as the close button.
TEST_F(InterfaceAccess, ReturnInTheQuestionEntryAnswersOk) {
  for (const QuestionDialog &d : question_dialogs) {
    SCOPED_TRACE(d.top);
    Built win(d.build);
    GtkDialog *dialog = GTK_DIALOG(win.top);
    gtk_widget_show(win.top);
    // Focus goes to the entry by hand, so the test does not depend on which widget GTK would pick
    // first, and the events are then worked off so that the window is ready for the key.
    gtk_widget_grab_focus(win[d.entry]);
    pump_events();
    int response = 0;
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog *, gint r, gpointer out) { *static_cast<int *>(out) = r; }),
                     &response);
    // As the X server delivers the key: to the window, which passes it on
    // to the focus.
    GdkEvent *event = key_press(win.top, GDK_KEY_Return);
    // Handling an event does not take it over, so it is freed here after use, as is the second one
    // below.
    gtk_main_do_event(event);
    gdk_event_free(event);
    // A button pressed from the keyboard shows itself pressed a moment
    // before it answers.
    pump_until([&] { return response != 0; });
    EXPECT_EQ(response, GTK_RESPONSE_OK);
    // Cleared so that the check for Escape cannot pass or fail on the OK left from before. Escape
    // is answered at once, which is why no waiting stands between that key and its check.
    response = 0;
    event = key_press(win.top, GDK_KEY_Escape);
    gtk_main_do_event(event);
    gdk_event_free(event);
    EXPECT_EQ(response, GTK_RESPONSE_DELETE_EVENT);
  }
}

TEST_F(InterfaceAccess, EveryDialogAnswersOkByDefault) {
  for (GtkWidget *(*build)() : {create_login_dialog, create_arena_password, create_add_user, create_new_arena}) {
    Built win(build);
    // A function pointer would say nothing in a failure message, so the window's title tells which
    // dialog it was.
    SCOPED_TRACE(gtk_window_get_title(GTK_WINDOW(win.top)));
    // Found through its response and not by name, so the rule also covers the dialog whose button
    // is labelled "C_reate" and not OK.
    GtkWidget *ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(win.top), GTK_RESPONSE_OK);
    ASSERT_NE(ok, nullptr);
    // The button with the OK response must be the very one that Return presses; a default left on
    // Cancel would throw away what was typed.
    EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(win.top)), ok);
  }
}

// Each entry of the dialogs is named by the label before it; the login's
// labels take the focus to their entry with Alt and their letter.
TEST_F(InterfaceAccess, EveryDialogEntryHasItsLabel) {
  const struct {
    GtkWidget *(*build)();
    const char *label;
    const char *entry;
    bool mnemonic;
  } ties[] = {
      {create_login_dialog, "username_label", "username", true},
      {create_login_dialog, "password_label", "pass", true},
      {create_arena_password, "arena_password_question", "arena_password_entry", true},
      {create_new_arena, "new_arena_password_label", "new_arena_password", true},
      {create_new_arena, "new_arena_description_label", "new_arena_description", true},
      {create_new_arena, "new_arena_players_label", "new_arena_players", true},
      {create_add_user, "add_user_question", "contact_name_entry", false},
  };
  for (const auto &t : ties) {
    SCOPED_TRACE(t.entry);
    Built win(t.build);
    // This tie is what lets the letter move the focus, and also what names the entry to a screen
    // reader. It is needed even for a label without a letter.
    EXPECT_EQ(gtk_label_get_mnemonic_widget(GTK_LABEL(win[t.label])), win[t.entry]);
    // GTK gives GDK_KEY_VoidSymbol for a label that has no mnemonic. The last row expects just
    // that: the question in the add-user dialog is tied to its entry but has no letter marked.
    EXPECT_EQ(gtk_label_get_mnemonic_keyval(GTK_LABEL(win[t.label])) != GDK_KEY_VoidSymbol, t.mnemonic);
  }
}

// A button that shows only its picture is read out by its tooltip, one
// with a label by its label.
TEST_F(InterfaceAccess, EveryToolButtonHasAnAccessibleName) {
  Built win(create_main_window);
  int pictures_only = 0;
  for (const Named &row : main_window_names) {
    GtkWidget *w = win[row.name];
    // The table of names covers the whole window, and everything but the tool buttons is passed
    // over here; toggle buttons count as they derive from them.
    if (!GTK_IS_TOOL_BUTTON(w)) continue;
    SCOPED_TRACE(row.name);
    // A visible label wins over the tooltip. msg_toggle has both and must be read as "Messenger",
    // not "Messenger Mode"; quit_button has an empty label and must be read as "Click here to
    // exit...". A new button with neither stops the test on the next line.
    const char *expected = row.text && row.text[0] ? row.text : row.tooltip;
    ASSERT_NE(expected, nullptr) << "a picture-only button without a tooltip";
    if (!row.text || !row.text[0]) pictures_only++;
    // The user focuses the real button inside the tool item, so the accessible name has to be on
    // that one.
    GtkWidget *button = gtk_bin_get_child(GTK_BIN(w));
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(button)), expected);
  }
  // Guards the test itself: if every button came to have a label, the tooltip branch would no
  // longer be tried and the test would pass without saying so.
  EXPECT_GT(pictures_only, 0);
}

// --- the login dialog names its engine ----------------------------------------

using DialogLoginEngine = GtkTest;

TEST_F(DialogLoginEngine, SaysWhichEngineAndWhetherItIsTheOneOfLastTime) {
  const struct {
    const char *what;
    EngineAddress now;
    EngineAddress last;
    const char *engine;  // null: the line is hidden
    const char *other;
  } cases[] = {
      {"none found yet", {}, {"10.0.0.2", 34522}, nullptr, nullptr},
      {"first time", {"10.0.0.2", 34522}, {}, "Logging in to the engine at 10.0.0.2:34522", nullptr},
      {"as last time", {"10.0.0.2", 34522}, {"10.0.0.2", 34522},
       "Logging in to the engine at 10.0.0.2:34522", nullptr},
      {"another host", {"10.0.0.9", 34522}, {"10.0.0.2", 34522},
       "Logging in to the engine at 10.0.0.9:34522",
       "This is not the engine you used last time (10.0.0.2:34522)."},
      {"another port", {"10.0.0.2", 4000}, {"10.0.0.2", 34522}, "Logging in to the engine at 10.0.0.2:4000",
       "This is not the engine you used last time (10.0.0.2:34522)."},
  };
  // The model and ui_state are shared by the whole test process, so they are kept here and put
  // back at the end. Keep to EXPECT in between: a fatal assertion would leave the function before
  // they are restored and pass the made-up engine on to later tests.
  const EngineAddress kept_engine = CurrentModel().engine;
  const UiState kept_state = ui_state;
  Built win(create_login_dialog);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Both addresses have to be in place before the dialog is shown, because its handler for
    // "show" is what turns them into text.
    CurrentModel().engine = c.now;
    ui_state.engine_host = c.last.host;
    ui_state.engine_port = c.last.port;
    // Shown anew each time, as a login asked again after a refusal.
    gtk_widget_show(win.top);
    const struct {
      const char *name;
      const char *text;
    } lines[] = {{"login_engine", c.engine}, {"login_other_engine", c.other}};
    for (const auto &line : lines) {
      // A line without text must be hidden and not merely empty. This also catches a line left
      // over from the case before, since one dialog serves them all.
      EXPECT_EQ(gtk_widget_get_visible(win[line.name]), line.text != nullptr) << line.name;
      if (line.text) {
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(win[line.name])), line.text);
      }
    }
    // Showing a widget that is already visible does nothing, so without this the handler would not
    // run again for the next case.
    gtk_widget_hide(win.top);
  }
  CurrentModel().engine = kept_engine;
  ui_state = kept_state;
}

// --- windows on the screen ---------------------------------------------------------

// --- the diagnostics page --------------------------------------------------------

using InterfaceDiag = GtkTest;

// At a size a user gives the window, every console reported is in sight,
// and a long server name wraps within the page instead of running off it.
TEST_F(InterfaceDiag, ShowsEveryConsoleAndTheWholeServerName) {
  Built win(create_main_window);
  GtkListStore *store = gtk_list_store_new(1, G_TYPE_STRING);
  // Three rows are enough to show whether the list has been squeezed. In the calls, the first -1
  // appends the row and the last one ends the list of columns and values.
  for (const char *mac : {"00:50:f2:00:00:01", "00:50:f2:00:00:02", "00:50:f2:00:00:03"})
    gtk_list_store_insert_with_values(store, nullptr, -1, 0, mac, -1);
  GtkTreeView *consoles = GTK_TREE_VIEW(win["consoles_tree"]);
  gtk_tree_view_set_model(consoles, GTK_TREE_MODEL(store));
  // The view took its own reference when the model was set, so dropping this one leaves the view
  // as the owner and the store goes with the window.
  g_object_unref(store);
  gtk_tree_view_insert_column_with_attributes(consoles, -1, "MAC", gtk_cell_renderer_text_new(), "text", 0,
                                              nullptr);
  // The run of 60 letters has no space in it, so breaking between words alone could leave a line
  // of that length; the words after it give ordinary places to break. The width checks at the end
  // hold for both.
  const std::string server =
      "devurod-" + std::string(60, 'x') + " the server of a rather long name that goes on";
  gtk_label_set_text(GTK_LABEL(win["orb_label"]), server.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win.top), 960, 700);
  // The main window is built insensitive, so this brings it into the state in which a user sees
  // it.
  gtk_widget_set_sensitive(win.top, TRUE);
  gtk_widget_show(win.top);
  // Page 2 is diag_page, as main_window_pages states. The label is mapped only while its page is
  // the current one, and the wait below depends on that.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(win["side_notebook"]), 2);
  // Layout settles over a few rounds: the wrapped label takes its column's
  // width only once the column has one.
  GtkWidget *label = win["orb_label"];
  ASSERT_TRUE(pump_until([&] { return laid_out(win.top) && gtk_widget_get_mapped(label); }));

  // This rectangle is in tree coordinates, which run over the full list, while the cell areas
  // below come relative to the view's inner window. They have to be converted before they are
  // compared. With the list scrolled down by 20 pixels, the first row lies at -20 in the window
  // but at 0 in the tree, above a visible top of 20, and fails.
  GdkRectangle seen;
  gtk_tree_view_get_visible_rect(consoles, &seen);
  for (int row = 0; row < 3; row++) {
    SCOPED_TRACE(row);
    GtkTreePath *path = gtk_tree_path_new_from_indices(row, -1);
    GdkRectangle cell;
    // Without a column the call fills in only the vertical extent, which is what the check needs.
    // The background area is used as it covers the full height of the row and leaves no gaps
    // between rows.
    gtk_tree_view_get_background_area(consoles, path, nullptr, &cell);
    gtk_tree_path_free(path);
    int top = 0, bottom = 0;
    gtk_tree_view_convert_bin_window_to_tree_coords(consoles, 0, cell.y, nullptr, &top);
    gtk_tree_view_convert_bin_window_to_tree_coords(consoles, 0, cell.y + cell.height, nullptr, &bottom);
    // Top and bottom are both tested, so a row that is cut off halfway counts as out of sight.
    EXPECT_GE(top, seen.y);
    EXPECT_LE(bottom, seen.y + seen.height);
  }

  GtkWidget *page = win["diag_page"];
  PangoLayout *layout = gtk_label_get_layout(GTK_LABEL(label));
  EXPECT_EQ(pango_layout_get_text(layout), server);
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  // More than one line shows that the name did wrap, and the widest line must fit the width the
  // label was given. Otherwise a label that is itself of the right size could still draw text cut
  // off at its edge.
  EXPECT_GT(pango_layout_get_line_count(layout), 1);
  EXPECT_LE(width, label->allocation.width);
  // The two positions can be compared because neither the page nor the label has a window of its
  // own, nor has a container between them, so both are measured from the same origin.
  EXPECT_LE(label->allocation.x + label->allocation.width, page->allocation.x + page->allocation.width);
}

// --- message boxes and status notices ------------------------------------------------

using InterfaceBoxes = GtkTest;

// The box is created without a parent, and the test checks that PlaceMessageBox finds the window
// in front by itself. With neither window visible it must do without one and be centred on the
// screen.
TEST_F(InterfaceBoxes, AMessageBoxIsTitledAndKeptOverTheWindowInFront) {
  Built main(create_main_window);
  Built login(create_login_dialog);
  const struct {
    const char *what;
    bool main_shown, login_shown;
    GtkWidget *parent;
  } cases[] = {
      {"no window", false, false, nullptr},
      {"the main window", true, false, main.top},
      {"the login alone", false, true, login.top},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Both windows exist in every case and only their visibility changes, so the choice of parent
    // has to go by what is shown and not by what has been built.
    gtk_widget_set_visible(main.top, c.main_shown);
    gtk_widget_set_visible(login.top, c.login_shown);
    GtkWidget *box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                            "careful");
    PlaceMessageBox(box);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "zIruZA");
    // For a box without a parent the getter gives null, which the cast passes on and which equals
    // the null of the first case.
    EXPECT_EQ(GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(box))), c.parent);
    GtkWindowPosition position;
    g_object_get(box, "window-position", &position, nullptr);
    EXPECT_EQ(position, c.parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    gtk_widget_destroy(box);
  }
}

// Returns a copy, because the label's own string goes away as soon as the next notice replaces it.
std::string bar_text(GtkWidget *bar) {
  GtkWidget *text = GTK_STATUSBAR(bar)->label;
  return gtk_label_get_text(GTK_LABEL(text));
}

TEST_F(InterfaceBoxes, AStatusNoticeGoesAfterItsTimeOrAtTheNext) {
  Built win(create_main_window);
  GtkWidget *bar = win["statusbar"];
  ShowStatusNotice(bar, "engine status", "You may not kick bob here");
  EXPECT_EQ(bar_text(bar), "You may not kick bob here");
  // Sent while the first notice is still up. It has to be visible at once and not wait for the
  // first one's time to run out.
  ShowStatusNotice(bar, "engine status", "You may not ban bob here");
  EXPECT_EQ(bar_text(bar), "You may not ban bob here");
  // A status bar keeps its messages in a stack, so a first notice left beneath the second would
  // show again once the second goes. The wait ends when the bar is empty and is limited to three
  // times the length of a notice; the line after it decides, as the result of the wait is not
  // used.
  pump_until([&] { return bar_text(bar).empty(); }, 3 * kStatusNoticeSeconds);
  EXPECT_EQ(bar_text(bar), "");
}

// --- the remembered layout -------------------------------------------------------------

using InterfaceLayout = GtkTest;

TEST_F(InterfaceLayout, AKeptLayoutComesBackAsItWas) {
  // Every field set here is read back at the end, with values that differ from one another so that
  // two swapped fields would be noticed.
  UiState kept;
  kept.width = 800;
  kept.height = 600;
  kept.has_position = true;
  kept.x = 40;
  kept.y = 30;
  kept.side_pane = 260;
  kept.chat_pane = 400;
  Built win(create_main_window);
  // Applied before the window is shown, so that it comes up in its place and is not seen to jump.
  ApplyRememberedLayout(win.top, kept);
  gtk_widget_show(win.top);
  ASSERT_TRUE(pump_until([&] { return laid_out(win.top); }));
  // A fresh state, filled from the window alone. Reusing the first one would let the test pass
  // even if nothing were read.
  UiState again;
  KeepLayout(win.top, &again);
  EXPECT_EQ(again.width, kept.width);
  EXPECT_EQ(again.height, kept.height);
  EXPECT_TRUE(again.has_position);
  EXPECT_EQ(again.x, kept.x);
  EXPECT_EQ(again.y, kept.y);
  // Not set above, so it has its initial value; an ordinary window must not come back as
  // maximised.
  EXPECT_FALSE(again.maximised);
  EXPECT_EQ(again.side_pane, kept.side_pane);
  EXPECT_EQ(again.chat_pane, kept.chat_pane);
}

TEST_F(InterfaceLayout, AWindowNeverShownKeepsTheLayoutOfBefore) {
  UiState kept;
  kept.width = 999;
  kept.side_pane = 123;
  Built win(create_main_window);
  // A window that was not shown has no real place or size to report. The numbers it was given must
  // survive, or a start that ends before the main window appears would wipe out the remembered
  // layout.
  KeepLayout(win.top, &kept);
  EXPECT_EQ(kept.width, 999);
  EXPECT_EQ(kept.side_pane, 123);
  EXPECT_FALSE(kept.has_position);
}

// A place off every monitor (a monitor since unplugged, or a hostile
// file) is left to the window manager, and a size beyond the screen is cut
// to it: the window is always where the user can take hold of it.
TEST_F(InterfaceLayout, AWindowIsNeverPutWhereNoMonitorShowsIt) {
  GdkScreen *screen = gdk_screen_get_default();
  const int screen_width = gdk_screen_get_width(screen), screen_height = gdk_screen_get_height(screen);
  const struct {
    const char *what;
    int x, y, width, height;
  } cases[] = {
      {"far right", kMaxWindowCoordinate, 10, 720, 500},
      {"far left", -kMaxWindowCoordinate, 10, 720, 500},
      {"above", 10, -kMaxWindowCoordinate, 720, 500},
      {"title bar just off the bottom", 10, screen_height - 2, 720, 500},
      {"title bar just off the left", -715, 10, 720, 500},
      {"larger than the screen", 0, 0, kMaxWindowSide, kMaxWindowSide},
  };
  // Refusing a position is reported by a warning, and counting these shows that the position was
  // refused and not just moved by the window manager.
  int warnings = 0;
  // Takes the warnings logged without a domain and counts them instead of printing them. It writes
  // to a local variable, so it has to be removed before this function returns.
  guint handler = g_log_set_handler(
      nullptr, G_LOG_LEVEL_WARNING,
      [](const gchar *, GLogLevelFlags, const gchar *, gpointer n) { ++*static_cast<int *>(n); }, &warnings);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    UiState hostile;
    hostile.has_position = true;
    hostile.x = c.x;
    hostile.y = c.y;
    hostile.width = c.width;
    hostile.height = c.height;
    Built win(create_main_window);
    // Set back after the window is built, so that only what applying the layout and showing the
    // window log is counted.
    warnings = 0;
    ApplyRememberedLayout(win.top, hostile);
    gtk_widget_show(win.top);
    // An EXPECT and not an ASSERT, so that a failure here still reaches the removal of the log
    // handler at the end.
    EXPECT_TRUE(pump_until([&] { return laid_out(win.top); }));
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(win.top), &x, &y);
    gtk_window_get_size(GTK_WINDOW(win.top), &width, &height);
    EXPECT_LE(width, screen_width);
    EXPECT_LE(height, screen_height);
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    // At least 20 pixels must remain within the right and the lower edge, enough of the title bar
    // to grab with the mouse.
    EXPECT_LT(x, screen_width - 20);
    EXPECT_LT(y, screen_height - 20);
    // Works out which cases should have been refused. At y = screen_height - 2 only two pixels
    // would show, and at x = -715 a window 720 wide would show five; both count as off the screen.
    // The oversized window at 0, 0 is well placed, so it is cut to size without a warning. The
    // expected count is therefore 1 for the first five cases and 0 for the last.
    const bool on_screen = c.x >= 0 && c.y >= 0 && c.x < screen_width && c.y < screen_height - 20;
    EXPECT_EQ(warnings, on_screen ? 0 : 1);
  }
  g_log_remove_handler(nullptr, handler);
}

// Without any picture every window is still built, its images empty.  The
// picture search path of this process already has the pictures, so the
// check runs in a child process that never adds them.
TEST(WindowsWithoutPictures, AreStillBuilt) {
  gchar *out = nullptr;
  gint status = 0;
  GError *error = nullptr;
  // The program starts itself again and runs the one test below. The second argument is needed
  // because the DISABLED_ prefix keeps that test out of ordinary runs, where the pictures are
  // available. The filter holds the test's full name, so renaming the test means changing it here
  // too.
  const gchar *argv[] = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                         "--gtest_filter=WindowsWithoutPictures.DISABLED_InThisProcess", nullptr};
  // Standard output is captured for the check and for the failure messages, while standard error
  // is dropped. The error is read only if starting the child failed, and in that case it is set.
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL,
                           nullptr, nullptr, &out, nullptr, &status, &error))
      << error->message;
  EXPECT_TRUE(g_spawn_check_exit_status(status, nullptr)) << out;
  // The exit status is not enough: a run whose filter matches no test also ends with success. The
  // summary line proves that exactly one ran and passed.
  EXPECT_NE(strstr(out, "[  PASSED  ] 1 test"), nullptr) << out;
  g_free(out);
}

// Every image of the window, and those of its tool buttons, which hold
// theirs outside the tree until a toolbar shows them.
std::vector<GtkWidget *> images_in(GtkWidget *top) {
  // Used where no picture may be found, to get at each image whatever holds it. An icon that a
  // toolbar has already taken into the tree may be listed twice, which does not matter to a check
  // made on each entry.
  std::vector<GtkWidget *> images;
  for (GtkWidget *w : widgets_under(top)) {
    if (GTK_IS_IMAGE(w)) images.push_back(w);
    GtkWidget *icon = GTK_IS_TOOL_BUTTON(w) ? gtk_tool_button_get_icon_widget(GTK_TOOL_BUTTON(w)) : nullptr;
    if (icon)
      for (GtkWidget *inner : widgets_under(icon))
        if (GTK_IS_IMAGE(inner)) images.push_back(inner);
  }
  return images;
}

// Without a single picture file every window still comes up, and every
// image in it stays empty or shows a stock icon other than the broken
// picture, which GTK shows for a file it could not load.
TEST(WindowsWithoutPictures, DISABLED_InThisProcess) {
  // There is no fixture here to start GTK, as a fixture might add the pictures this test has to do
  // without, so the test does it alone. Without a display the call returns false and the test
  // stops there.
  int argc = 0;
  char **argv = nullptr;
  ASSERT_TRUE(gtk_init_check(&argc, &argv));
  for (GtkWidget *(*build)() :
       {create_main_window, create_init_window, create_login_dialog, create_arena_password, create_add_user}) {
    Built win(build);
    SCOPED_TRACE(gtk_window_get_title(GTK_WINDOW(win.top)));
    const std::vector<GtkWidget *> images = images_in(win.top);
    // With no images found the loop below would have nothing to check and the test would pass
    // without meaning anything.
    EXPECT_FALSE(images.empty());
    for (GtkWidget *image : images) {
      GtkImageType type = gtk_image_get_storage_type(GTK_IMAGE(image));
      gchar *stock = nullptr;
      // The id is lent by the image and is not freed. It stays null for other storage types, which
      // the failure message allows for.
      if (type == GTK_IMAGE_STOCK) gtk_image_get_stock(GTK_IMAGE(image), &stock, nullptr);
      // Two outcomes are accepted: an empty image, which is how a missing file has to end, and a
      // stock icon such as the one in the question dialogs, which needs no file of the program's
      // own.
      EXPECT_TRUE(type == GTK_IMAGE_EMPTY || (type == GTK_IMAGE_STOCK && g_strcmp0(stock, GTK_STOCK_MISSING_IMAGE) != 0))
          << gtk_widget_get_name(image) << " " << type << " " << (stock ? stock : "");
    }
  }
}

}  // namespace
