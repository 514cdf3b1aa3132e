// SPDX-License-Identifier: GPL-2.0-or-later
// The main window's first layout against its content and the desktop's
// font: every list's headers whole, no widget over its neighbour, and the
// toolbars' pictures at the toolbars' icon size, at the usual font and at
// an 18-point one.  The font is set as a desktop sets it, through the
// gtk-font-name setting, before the window is first shown.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gtk_fixture.h"
#include "gui_helper.h"
#include "layout.h"
#include "main_window_fixture.h"
#include "model.h"
#include "support.h"

namespace {

// Where `w` lies in its top level's coordinates.
GdkRectangle placed(GtkWidget *w) {
  GdkRectangle r = {0, 0, w->allocation.width, w->allocation.height};
  gtk_widget_translate_coordinates(w, gtk_widget_get_toplevel(w), 0, 0, &r.x, &r.y);
  return r;
}

bool overlap(GtkWidget *a, GtkWidget *b) {
  GdkRectangle ra = placed(a), rb = placed(b), common;
  return gdk_rectangle_intersect(&ra, &rb, &common);
}

bool inside(GtkWidget *inner, GtkWidget *outer) {
  GdkRectangle i = placed(inner), o = placed(outer);
  return i.x >= o.x && i.y >= o.y && i.x + i.width <= o.x + o.width && i.y + i.height <= o.y + o.height;
}

// The picture a tool button shows, at the size it shows it.
int picture_width(GtkWidget *tool_button) {
  GtkWidget *image = gtk_tool_button_get_icon_widget(GTK_TOOL_BUTTON(tool_button));
  if (!image || gtk_image_get_storage_type(GTK_IMAGE(image)) != GTK_IMAGE_ICON_SET) return 0;
  GtkIconSet *set = nullptr;
  GtkIconSize size = GTK_ICON_SIZE_INVALID;
  gtk_image_get_icon_set(GTK_IMAGE(image), &set, &size);
  GdkPixbuf *shown =
      gtk_icon_set_render_icon(set, gtk_widget_get_style(image), GTK_TEXT_DIR_LTR, GTK_STATE_NORMAL, size, image,
                               nullptr);
  const int width = shown ? gdk_pixbuf_get_width(shown) : 0;
  if (shown) g_object_unref(shown);
  return width;
}

class LayoutTest : public MainWindowTest {
 protected:
  void TearDown() override {
    GtkSettings *settings = gtk_settings_get_default();
    if (!font_.empty()) g_object_set(settings, "gtk-font-name", font_.c_str(), nullptr);
    g_object_set(settings, "gtk-toolbar-icon-size", icon_size_, nullptr);
    MainWindowTest::TearDown();
  }

  // Sets the desktop's font and toolbar icon size (the default ones for
  // an empty font or GTK_ICON_SIZE_INVALID), then brings the window up
  // as a login does, measured as on a first run, and waits for its layout.
  void show_window(const char *font, GtkIconSize icon_size) {
    GtkSettings *settings = gtk_settings_get_default();
    gchar *was = nullptr;
    g_object_get(settings, "gtk-font-name", &was, "gtk-toolbar-icon-size", &icon_size_, nullptr);
    font_ = was ? was : "";
    g_free(was);
    if (font[0]) g_object_set(settings, "gtk-font-name", font, nullptr);
    if (icon_size != GTK_ICON_SIZE_INVALID) g_object_set(settings, "gtk-toolbar-icon-size", icon_size, nullptr);
    CurrentModel().mode = 1;
    on_receive_thread([] { InitializeUI(); });
    ASSERT_TRUE(pump_until([] { return laid_out(main_window); }));
  }

  std::string font_;
  GtkIconSize icon_size_ = GTK_ICON_SIZE_LARGE_TOOLBAR;
};

// Every page of every notebook in turn, each laid out before `check`.
template <typename Check>
void on_every_page(Check check) {
  const struct {
    const char *book;
    int page;
    const char *outer;
    int outer_page;
  } pages[] = {
      {"side_notebook", 0, nullptr, 0}, {"arena_notebook", 0, "side_notebook", 1},
      {"arena_notebook", 1, "side_notebook", 1}, {"side_notebook", 2, nullptr, 0},
      {"chat_tab", 0, nullptr, 0}, {"chat_tab", 1, nullptr, 0},
  };
  for (const auto &p : pages) {
    SCOPED_TRACE(std::string(p.book) + " page " + std::to_string(p.page));
    if (p.outer) gtk_notebook_set_current_page(GTK_NOTEBOOK(widget(p.outer)), p.outer_page);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(widget(p.book)), p.page);
    ASSERT_TRUE(pump_until([&] { return laid_out(main_window); }));
    check();
  }
}

const char *const kLists[] = {"msg_list",       "arena_list",       "arena_users_list",  "chat_users_list",
                               "consoles_tree", "app_answers_list", "conversations_list"};

// Every list in sight shows each of its headers whole: no header gets
// less than it asks for, and all of them fit beside each other.
void expect_headers_whole() {
  int lists = 0;
  for (const char *name : kLists) {
    GtkWidget *w = widget(name);
    if (!gtk_widget_get_mapped(w)) continue;
    ++lists;
    GList *columns = gtk_tree_view_get_columns(GTK_TREE_VIEW(w));
    EXPECT_NE(columns, nullptr) << name;
    int total = 0;
    for (GList *c = columns; c; c = c->next) {
      GtkTreeViewColumn *column = GTK_TREE_VIEW_COLUMN(c->data);
      GtkWidget *button = column->button;
      EXPECT_GE(button->allocation.width, button->requisition.width)
          << name << " header \"" << gtk_tree_view_column_get_title(column) << "\"";
      total += gtk_tree_view_column_get_width(column);
    }
    g_list_free(columns);
    GdkRectangle seen;
    gtk_tree_view_get_visible_rect(GTK_TREE_VIEW(w), &seen);
    EXPECT_LE(total, seen.width) << name << ": the columns run past the list's edge";
  }
  EXPECT_GT(lists, 0);
}

// A notebook's tabs lie within it, and no visible tool item of a toolbar
// lies over another or gets less than it asks for.
void expect_nothing_over_its_neighbour() {
  for (const char *book : {"side_notebook", "arena_notebook", "chat_tab"}) {
    GtkNotebook *notebook = GTK_NOTEBOOK(widget(book));
    if (!gtk_widget_get_mapped(GTK_WIDGET(notebook))) continue;
    for (int i = 0; i < gtk_notebook_get_n_pages(notebook); ++i) {
      GtkWidget *tab = gtk_notebook_get_tab_label(notebook, gtk_notebook_get_nth_page(notebook, i));
      EXPECT_TRUE(inside(tab, GTK_WIDGET(notebook))) << book << " tab " << i;
    }
  }
  EXPECT_FALSE(overlap(widget("side_notebook"), widget("current_arena_label")));
  EXPECT_FALSE(overlap(widget("side_notebook"), widget("chat_side")));
  EXPECT_FALSE(overlap(widget("chat_box"), widget("chat_users_box")));
  for (GtkWidget *w : widgets_under(main_window, Children::kWithInternal)) {
    if (!GTK_IS_TOOLBAR(w) || !gtk_widget_get_mapped(w)) continue;
    std::vector<GtkWidget *> items;
    for (int i = 0; i < gtk_toolbar_get_n_items(GTK_TOOLBAR(w)); ++i) {
      GtkWidget *item = GTK_WIDGET(gtk_toolbar_get_nth_item(GTK_TOOLBAR(w), i));
      if (gtk_widget_get_mapped(item)) items.push_back(item);
    }
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_GE(items[i]->allocation.width, items[i]->requisition.width) << gtk_widget_get_name(items[i]);
      EXPECT_GE(items[i]->allocation.height, items[i]->requisition.height) << gtk_widget_get_name(items[i]);
      for (size_t j = i + 1; j < items.size(); ++j) EXPECT_FALSE(overlap(items[i], items[j])) << i << " " << j;
    }
  }
}

class LayoutAtFont : public LayoutTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(LayoutAtFont, TheFirstWindowShowsEveryHeaderWholeAndNothingOverlaps) {
  ASSERT_NO_FATAL_FAILURE(show_window(GetParam(), GTK_ICON_SIZE_INVALID));
  const GdkRectangle area = WorkArea(gdk_screen_get_default());
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(main_window), &width, &height);
  EXPECT_GE(width, MIN(kFirstWidth, area.width));
  EXPECT_GE(height, MIN(kFirstHeight, area.height));
  EXPECT_LE(width, area.width);
  EXPECT_LE(height, area.height);

  on_every_page([] {
    expect_headers_whole();
    expect_nothing_over_its_neighbour();
  });
  for (const char *button :
       {"msg_toggle", "diagnostic_button", "join_button", "quit_button", "add_button", "toggle_timestamp"})
    EXPECT_GT(picture_width(widget(button)), 16) << button;

  // Dragged into either side, the dividers still leave each side the room
  // it asks for: a notebook given less drew its tabs over its neighbour.
  for (const char *name : {"side_paned", "chat_paned"}) {
    GtkPaned *paned = GTK_PANED(widget(name));
    const int into_first = gtk_paned_get_child1(paned)->requisition.width / 2;
    const int into_second = GTK_WIDGET(paned)->allocation.width - gtk_paned_get_child2(paned)->requisition.width / 2;
    for (int position : {into_first, into_second}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(position));
      gtk_paned_set_position(paned, position);
      ASSERT_TRUE(pump_until([] { return laid_out(main_window); }));
      expect_nothing_over_its_neighbour();
    }
  }
}

// A font changed while the window is up widens the headers it would cut.
TEST_F(LayoutTest, ALargerFontLaterWidensTheHeaders) {
  ASSERT_NO_FATAL_FAILURE(show_window("", GTK_ICON_SIZE_INVALID));
  g_object_set(gtk_settings_get_default(), "gtk-font-name", "Sans 18", nullptr);
  GtkTreeViewColumn *ping = gtk_tree_view_get_column(GTK_TREE_VIEW(widget("msg_list")), 2);
  ASSERT_STREQ(gtk_tree_view_column_get_title(ping), "Ping");
  GtkWidget *header = ping->button;
  EXPECT_TRUE(pump_until([&] {
    return laid_out(main_window) && header->allocation.width >= header->requisition.width &&
           header->requisition.width > 60;
  })) << header->allocation.width << " for " << header->requisition.width;
}

// The empty name is the default font.
INSTANTIATE_TEST_SUITE_P(Fonts, LayoutAtFont, ::testing::Values("", "Sans 18"),
                         [](const ::testing::TestParamInfo<const char *> &param) {
                           return std::string(param.param[0] ? "Sans18" : "Default");
                         });

// The Diag page's lines: the usual values whole at the first size; a long
// one ends in an ellipsis within the page instead of running off it.
TEST_F(LayoutTest, DiagValuesShowWholeOrEndInAnEllipsis) {
  ASSERT_NO_FATAL_FAILURE(show_window("", GTK_ICON_SIZE_INVALID));
  gtk_notebook_set_current_page(GTK_NOTEBOOK(widget("side_notebook")), 2);
  const struct {
    const char *label;
    std::string text;
    bool cut;
  } cases[] = {
      {"pub_ip_label", "IP: 192.168.100.200", false},
      {"net_card_label", "Network Card:enp0s31f6", false},
      {"ver_label", "Version: doru-sim 0.1", false},
      {"platform_label", "Platform: Linux x86_64", false},
      {"signed_label", "Signed: " + std::string(90, 'w'), true},
  };
  for (const auto &c : cases) gtk_label_set_text(GTK_LABEL(widget(c.label)), c.text.c_str());
  ASSERT_TRUE(pump_until([] { return laid_out(main_window); }));
  GtkWidget *page = widget("diag_page");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    GtkWidget *label = widget(c.label);
    EXPECT_EQ(bool(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label)))), c.cut);
    EXPECT_TRUE(inside(label, page));
  }
}

// The toolbars' pictures follow the desktop's toolbar icon size, each
// drawn for its size.
TEST_F(LayoutTest, ToolbarPicturesTakeTheToolbarIconSize) {
  const struct {
    GtkIconSize size;
    int pixels;
  } cases[] = {{GTK_ICON_SIZE_SMALL_TOOLBAR, 16}, {GTK_ICON_SIZE_LARGE_TOOLBAR, 24}, {GTK_ICON_SIZE_DND, 32}};
  ASSERT_NO_FATAL_FAILURE(show_window("", GTK_ICON_SIZE_INVALID));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pixels);
    g_object_set(gtk_settings_get_default(), "gtk-toolbar-icon-size", c.size, nullptr);
    ASSERT_TRUE(pump_until([] { return laid_out(main_window); }));
    for (const char *button : {"msg_toggle", "quit_button", "add_button", "kick_button", "save_chat_contents"})
      EXPECT_EQ(picture_width(widget(button)), c.pixels) << button;
  }
}

}  // namespace
