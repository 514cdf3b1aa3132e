// SPDX-License-Identifier: GPL-2.0-or-later
// The list stores, the view set-up and the display helpers against the
// real main window.  The helpers run on the main thread inside the GDK
// lock; a case that calls one from a second thread holds this one still
// meanwhile, and the view set-up is raced from several on purpose.
#include <gtk/gtk.h>

#include <gdk/gdkkeysyms.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialogs.h"
#include "gui_helper.h"
#include "list_rows.h"
#include "interface.h"
#include "main_window_fixture.h"
#include "model.h"
#include "support.h"

namespace {

// These empty fixtures take their whole set-up from MainWindowTest. Having one name per subject
// lets a gtest filter such as StoresTest.* run a group by itself.
class StoresTest : public MainWindowTest {};
class ViewsTest : public MainWindowTest {};
class DisplayTest : public MainWindowTest {};
class ModeTest : public MainWindowTest {};

struct StoreShape {
  const char *name;
  GtkTreeModel *(*model)();
  std::vector<GType> types;
  gint sort_column;  // -1: unsorted
};

std::vector<StoreShape> store_shapes() {
  return {
      {"user_list", [] { return GTK_TREE_MODEL(user_list); },
       {G_TYPE_STRING, GDK_TYPE_PIXBUF, G_TYPE_UINT, G_TYPE_STRING, G_TYPE_INT, G_TYPE_STRING, GDK_TYPE_PIXBUF},
       USER_NICK},
      {"user_vect_list", [] { return GTK_TREE_MODEL(user_vect_list); },
       {G_TYPE_STRING, GDK_TYPE_PIXBUF, G_TYPE_UINT, GDK_TYPE_PIXBUF, G_TYPE_STRING, GDK_TYPE_PIXBUF},
       VUSER_NAME},
      {"chat_list", [] { return GTK_TREE_MODEL(chat_list); }, {G_TYPE_STRING, GDK_TYPE_PIXBUF, GDK_TYPE_PIXBUF}, CHAT_NICK},
      {"arenas", [] { return arenas; },
       {G_TYPE_STRING, GDK_TYPE_PIXBUF, G_TYPE_UINT, G_TYPE_UINT, G_TYPE_STRING, G_TYPE_UINT},
       ARENA_NAME},
      {"consoles", [] { return GTK_TREE_MODEL(consoles); }, {G_TYPE_STRING, G_TYPE_STRING}, -1},
      {"app_answers", [] { return GTK_TREE_MODEL(app_answers); }, {G_TYPE_STRING, G_TYPE_STRING}, -1},
  };
}

TEST_F(StoresTest, ColumnTypesAndSort) {
  for (const StoreShape &s : store_shapes()) {
    SCOPED_TRACE(s.name);
    GtkTreeModel *model = s.model();
    ASSERT_EQ(gtk_tree_model_get_n_columns(model), gint(s.types.size()));
    for (size_t i = 0; i < s.types.size(); i++)
      EXPECT_EQ(gtk_tree_model_get_column_type(model, gint(i)), s.types[i]) << "column " << i;
    gint column = -99;
    GtkSortType order = GTK_SORT_DESCENDING;
    gboolean sorted = gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(model), &column, &order);
    if (s.sort_column < 0) {
      EXPECT_FALSE(sorted);
    } else {
      EXPECT_TRUE(sorted);
      EXPECT_EQ(column, s.sort_column);
      EXPECT_EQ(order, GTK_SORT_ASCENDING);
    }
  }
}

// Rows arrive in one order and are read back in display order.  The other
// text columns hold values that sort the other way round, so sorting by the
// wrong column shows.
TEST_F(StoresTest, RowsComeBackInDisplayOrder) {
  struct Case {
    const char *name;
    GtkListStore *store;
    int shown_column;
    int other_column;  // -1: none
    std::vector<std::string> arrival;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> arrival = {"carol", "alice", "dave", "bob"};
  const std::vector<std::string> sorted = {"alice", "bob", "carol", "dave"};
  const Case cases[] = {
      {"contacts by nick", user_list, USER_NICK, USER_ARENA, arrival, sorted},
      {"chat users by name", chat_list, CHAT_NICK, -1, arrival, sorted},
      {"consoles in arrival order", consoles, CONSOLE_MAC, CONSOLE_STATE, arrival, arrival},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.arrival.size(); i++) {
      std::string reversed(1, char('z' - c.arrival[i][0] + 'a'));
      GtkTreeIter iter;
      gtk_list_store_append(c.store, &iter);
      gtk_list_store_set(c.store, &iter, c.shown_column, c.arrival[i].c_str(), -1);
      if (c.other_column >= 0)
        gtk_list_store_set(c.store, &iter, c.other_column, reversed.c_str(), -1);
    }
    EXPECT_EQ(column_values(c.store, c.shown_column), c.expected);
  }
  // The short name is the path's last piece, and the paths sort the other
  // way round.
  for (const std::string &name : arrival)
    ListArena(arenas, std::string(1, char('z' - name[0] + 'a')) + "/" + name, {}, false, false);
  EXPECT_EQ(column_values(arenas, ARENA_NAME), sorted);
  for (const std::string &name : arrival) ListArenaUser(user_vect_list, name, {});
  EXPECT_EQ(column_values(user_vect_list, VUSER_NAME), sorted);
}

// What one header and its cell must show. GTK reports a sort column of -1 for a header that cannot
// be clicked to sort.
struct ShownColumn {
  const char *title;
  const char *property;  // "pixbuf" or "text"
  int store_column;
  int sort_column;  // -1: header does not sort
};

struct ViewCase {
  const char *view;
  GtkTreeModel *(*model)();
  std::vector<ShownColumn> columns;
};

std::vector<ViewCase> view_cases() {
  return {
      {"msg_list", [] { return GTK_TREE_MODEL(user_list); },
       // A row with a picture of its own shows it over the default one.
       {{"Avatar", "pixbuf", USER_AVATAR, -1},
        {"Nick", "text", USER_NICK, USER_NICK},
        {"Ping", "text", USER_PING, USER_PING},
        {"Arena", "text", USER_ARENA, USER_ARENA}}},
      {"chat_users_list", [] { return GTK_TREE_MODEL(chat_list); },
       {{"", "pixbuf", CHAT_AVATAR, -1}, {"Nick", "text", CHAT_NICK, CHAT_NICK}, {"", "pixbuf", CHAT_TALKING, -1}}},
      {"arena_list", [] { return arenas; },
       {{"", "pixbuf", ARENA_PICTURE, -1},
        {"Arena", "text", ARENA_NAME, ARENA_NAME},
        {"Users", "text", ARENA_USERS, -1},
        {"Pvt Arenas", "text", ARENA_PRIVATE, -1}}},
      {"arena_users_list", [] { return GTK_TREE_MODEL(user_vect_list); },
       {{"", "pixbuf", VUSER_PICTURE, -1},
        {"", "pixbuf", VUSER_AVATAR, -1},
        {"User", "text", VUSER_NAME, VUSER_NAME},
        {"Ping", "text", VUSER_PING, VUSER_PING},
        {"", "pixbuf", VUSER_TALKING, -1},
        {"Console", "text", VUSER_CONSOLE, -1}}},
      {"consoles_tree", [] { return GTK_TREE_MODEL(consoles); },
       {{"MAC", "text", CONSOLE_MAC, -1}, {"State", "text", CONSOLE_STATE, -1}}},
      {"app_answers_list", [] { return GTK_TREE_MODEL(app_answers); },
       {{"Question", "text", APP_QUESTION, -1}, {"Answer", "text", APP_ANSWER, -1}}},
  };
}

// What each column of a row shows: its text, or its picture.
struct Shown {
  std::vector<std::string> texts;
  std::vector<GdkPixbuf *> pictures;
};

// One row whose every column holds a value of its own: in a list store
// "col<n>" for text, 100 + n for numbers, pictures[n] for pictures; the
// rows of list_rows.h choose their shared pictures by their state, and the
// arena rows make their name of their path.
Shown add_distinct_row(GtkTreeModel *model, const std::vector<GdkPixbuf *> &pictures, GtkTreeIter *iter) {
  const int n = gtk_tree_model_get_n_columns(model);
  Shown shown{std::vector<std::string>(size_t(n)), std::vector<GdkPixbuf *>(size_t(n))};
  if (model == arenas) {
    ListArena(arenas, "Arena/Distinct", ArenaCounts{102, 103}, true, true);
    EXPECT_TRUE(gtk_tree_model_get_iter_first(model, iter));
    shown.texts = {"Arena/Distinct", "", "102", "103", "Distinct", "1"};
    shown.pictures[ARENA_PICTURE] = default_user_arena_pass;
    return shown;
  }
  if (model == user_vect_list) {
    ArenaUserShown user;
    user.status = 2;
    user.ping = 102;
    user.talking = true;
    user.console = "col4";
    user.avatar = pictures.at(VUSER_AVATAR);
    ListArenaUser(user_vect_list, "col0", user);
    EXPECT_TRUE(gtk_tree_model_get_iter_first(model, iter));
    shown.texts = {"col0", "", "102", "", "col4", ""};
    shown.pictures = {nullptr, pixmap_host_user, nullptr, TalkingMark(), nullptr, pictures.at(VUSER_AVATAR)};
    return shown;
  }
  GtkListStore *store = GTK_LIST_STORE(model);
  gtk_list_store_append(store, iter);
  for (int i = 0; i < n; i++) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, gtk_tree_model_get_column_type(model, i));
    if (G_VALUE_HOLDS_STRING(&value)) {
      gchar *text = g_strdup_printf("col%d", i);
      shown.texts[size_t(i)] = text;
      g_value_take_string(&value, text);
    } else if (G_VALUE_HOLDS_UINT(&value)) {
      g_value_set_uint(&value, 100 + i);
      shown.texts[size_t(i)] = std::to_string(100 + i);
    } else if (G_VALUE_HOLDS_INT(&value)) {
      g_value_set_int(&value, 100 + i);
      shown.texts[size_t(i)] = std::to_string(100 + i);
    } else {
      g_value_set_object(&value, pictures.at(size_t(i)));
      shown.pictures[size_t(i)] = pictures.at(size_t(i));
    }
    gtk_list_store_set_value(store, iter, i, &value);
    g_value_unset(&value);
  }
  return shown;
}

// The renderers show what the row holds in the column they are bound to.
void expect_cell_shows(GtkTreeViewColumn *column, GtkTreeModel *model, GtkTreeIter *iter,
                       const ShownColumn &expected, const Shown &held) {
  gtk_tree_view_column_cell_set_cell_data(column, model, iter, FALSE, FALSE);
  GList *cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
  ASSERT_EQ(g_list_length(cells), 1u);
  GObject *renderer = G_OBJECT(cells->data);
  g_list_free(cells);
  if (g_str_equal(expected.property, "pixbuf")) {
    ASSERT_TRUE(GTK_IS_CELL_RENDERER_PIXBUF(renderer));
    GdkPixbuf *shown = nullptr;
    g_object_get(renderer, "pixbuf", &shown, nullptr);
    EXPECT_EQ(shown, held.pictures.at(size_t(expected.store_column)));
    if (shown) g_object_unref(shown);
  } else {
    ASSERT_TRUE(GTK_IS_CELL_RENDERER_TEXT(renderer));
    gchar *shown = nullptr;
    g_object_get(renderer, "text", &shown, nullptr);
    EXPECT_EQ(std::string(shown ? shown : "(null)"), held.texts.at(size_t(expected.store_column)));
    g_free(shown);
  }
}

// Eight events that each need the main window arrive at once.
void race_initialize_ui() {
  // Holds the threads at a common start line. Each one spins until the flag is set, so the calls
  // overlap instead of running one after the other as the threads are created.
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; i++)
    callers.emplace_back([&go] {
      while (!go) std::this_thread::yield();
      InitializeUI();
    });
  go = true;
  // The threads use `go` by reference, so all of them must have ended before it goes out of scope.
  // Destroying a thread that was not joined would also end the process.
  for (std::thread &t : callers) t.join();
}

TEST_F(ViewsTest, RacingSetUpsBindEveryViewOnce) {
  on_receive_thread(race_initialize_ui);
  on_receive_thread([] { InitializeUI(); });

  EXPECT_EQ(init_win, 1);
  EXPECT_TRUE(gtk_widget_get_visible(main_window));
  EXPECT_FALSE(gtk_widget_get_visible(init_window));
  EXPECT_TRUE(gtk_widget_get_sensitive(main_window));
  GtkWidget *entry = widget("chat_entry");
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(main_window)), entry);
  EXPECT_TRUE(gtk_widget_is_focus(entry));

  // A picture of its own for each store column, so that a view bound to the
  // wrong picture column shows the wrong one.
  std::vector<GdkPixbuf *> pictures;
  for (int i = 0; i < 8; i++) pictures.push_back(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2));
  for (const ViewCase &v : view_cases()) {
    SCOPED_TRACE(v.view);
    GtkTreeView *view = GTK_TREE_VIEW(widget(v.view));
    EXPECT_EQ(gtk_tree_view_get_model(view), v.model());
    GtkTreeIter row;
    const Shown held = add_distinct_row(v.model(), pictures, &row);
    GList *columns = gtk_tree_view_get_columns(view);
    ASSERT_EQ(g_list_length(columns), v.columns.size());
    int i = 0;
    for (GList *l = columns; l; l = l->next, i++) {
      GtkTreeViewColumn *column = GTK_TREE_VIEW_COLUMN(l->data);
      const ShownColumn &expected = v.columns[i];
      SCOPED_TRACE(expected.title);
      EXPECT_STREQ(gtk_tree_view_column_get_title(column), expected.title);
      EXPECT_EQ(gtk_tree_view_column_get_sort_column_id(column), expected.sort_column);
      expect_cell_shows(column, v.model(), &row, expected, held);
    }
    g_list_free(columns);
  }
  for (GdkPixbuf *p : pictures) g_object_unref(p);

  // The frames that exist are loaded into slots 1 to 8; slot 0 stays empty.
  EXPECT_EQ(orbpic[0], nullptr);
  for (int i = 1; i <= 8; i++) {
    gchar *name = g_strdup_printf("orb%d.png", i);
    gchar *file = find_pixmap_file(name);
    EXPECT_EQ(orbpic[i] != nullptr, file != nullptr) << name;
    g_free(file);
    g_free(name);
  }
  EXPECT_EQ(activity_picture, widget("orb_pic"));
  GtkPolicyType horizontal, vertical;
  gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(widget("chat_window")), &horizontal, &vertical);
  EXPECT_EQ(horizontal, GTK_POLICY_AUTOMATIC);
  EXPECT_EQ(vertical, GTK_POLICY_AUTOMATIC);
}

TEST_F(DisplayTest, MessageLinesInOrderWithScrollMark) {
  empty_chat_pane();
  on_receive_thread([] {
    DisplayArenaPM("bob", "hi");
    DisplayPrivateMessage("bob", "hi");
    DisplayChatMsg("bob", "hi");
  });
  EXPECT_EQ(chat_text(), "ArenaPM[bob]: hi\nPVT[bob]: hi\nbob: hi\n");
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget("text_chat")));
  GtkTextMark *mark = gtk_text_buffer_get_mark(buffer, "");
  ASSERT_NE(mark, nullptr);
  // With right gravity, text inserted at the mark pushes it along. It therefore stays behind the
  // last line and can be scrolled to after each append.
  EXPECT_FALSE(gtk_text_mark_get_left_gravity(mark));
  GtkTextIter at, end;
  gtk_text_buffer_get_iter_at_mark(buffer, &at, mark);
  gtk_text_buffer_get_end_iter(buffer, &end);
  EXPECT_TRUE(gtk_text_iter_equal(&at, &end));
}

TEST_F(DisplayTest, NewLinesScrollIntoView) {
  on_receive_thread([] { InitializeUI(); });
  empty_chat_pane();
  pump_events();
  on_receive_thread([] {
    for (int i = 0; i < 300; i++) DisplayChatMsg("bob", "a line of its own");
  });
  // The view lays out its lines in idle time before it scrolls.
  for (int i = 0; i < 50; i++) {
    // Fifty rounds with a pause of 10 ms give the idle layout at least half a second to work
    // through the 300 lines.
    pump_events();
    g_usleep(10000);
  }
  GtkAdjustment *scroll = gtk_text_view_get_vadjustment(GTK_TEXT_VIEW(widget("text_chat")));
  // Makes sure the text is taller than the pane. If it all fitted, a scroll position of 0 would
  // count as the bottom and the checks below would say nothing about scrolling.
  ASSERT_GT(gtk_adjustment_get_upper(scroll), gtk_adjustment_get_page_size(scroll));
  EXPECT_GT(gtk_adjustment_get_value(scroll), 0.0);
  // The pane is at its bottom when position plus page size reaches the upper bound. One pixel of
  // rounding is allowed.
  EXPECT_NEAR(gtk_adjustment_get_value(scroll) + gtk_adjustment_get_page_size(scroll),
              gtk_adjustment_get_upper(scroll), 1.0);
}

// Every kind of engine text reaches the chat pane, the current-arena label
// and the status bar as plain, valid text; the two one-line places show a
// long one shortened.
TEST_F(DisplayTest, AwkwardTextShowsAsPlainText) {
  const std::string long_text(16383, 'x');
  const std::string long_invalid(16383, '\xff');
  std::string long_replaced;
  for (int i = 0; i < 16383; i++) long_replaced += "\xef\xbf\xbd";
  struct Case {
    const char *name;
    std::string raw;
    std::string shown;
  };
  const Case cases[] = {
      {"invalid UTF-8", "caf\xc3 \xff\xfeok", "caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbdok"},
      {"markup", "<b>bold</b> &amp; <span foreground='red'>", "<b>bold</b> &amp; <span foreground='red'>"},
      {"conversions", "%s %n %d %%", "%s %n %d %%"},
      {"longest field", long_text, long_text},
      {"longest invalid field", long_invalid, long_replaced},
  };
  on_receive_thread([] { InitializeUI(); });
  GtkLabel *arena_label = GTK_LABEL(widget("current_arena_label"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const char *raw = c.raw.c_str();
    // The room first: the pane then shows its history, emptied here.
    on_receive_thread([raw] { WeAreInChatChannel(raw); });
    empty_chat_pane();
    on_receive_thread([raw] {
      DisplayArenaPM(raw, raw);
      DisplayPrivateMessage("bob", raw);
      DisplayChatMsg(raw, raw);
      DisplayStatus(raw);
    });
    std::string expected = "ArenaPM[" + c.shown + "]: " + c.shown + "\n" + "PVT[bob]: " + c.shown +
                           "\n" + c.shown + ": " + c.shown + "\n" + "*** " + c.shown + "\n";
    EXPECT_TRUE(chat_text() == expected) << "chat pane differs";
    EXPECT_TRUE(gtk_label_get_text(arena_label) == "Current Arena: " + ShownPart(c.shown));
    EXPECT_FALSE(gtk_label_get_use_markup(arena_label));
    EXPECT_TRUE(statusbar_text() == "Status: " + ShownPart(c.shown));
    // An unbroken word wider than the screen must not widen the window
    // past what X can draw.
    GtkRequisition size;
    gtk_widget_size_request(main_window, &size);
    EXPECT_LE(size.width, gdk_screen_get_width(gdk_screen_get_default()));
  }
}

TEST(ShownPart, KeepsShortTextsAndCutsLongOnesInTheMiddleBetweenCharacters) {
  std::string e_acute;
  for (int i = 0; i < 300; i++) e_acute += "\xc3\xa9";
  auto repeat = [](const std::string &piece, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += piece;
    return out;
  };
  // The limit is 200 characters. A longer text keeps its first 100 and last 99 with an ellipsis
  // between them, 100 + 1 + 99 = 200. With one character over, "b" and one "c" drop out.
  const struct {
    const char *what;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", "", ""},
      {"exactly the limit", std::string(200, 'x'), std::string(200, 'x')},
      {"one over", std::string(100, 'a') + "b" + std::string(100, 'c'),
       std::string(100, 'a') + "\u2026" + std::string(99, 'c')},
      {"longest field", std::string(16383, 'x'),
       std::string(100, 'x') + "\u2026" + std::string(99, 'x')},
      {"two-byte characters", e_acute, repeat("\xc3\xa9", 100) + "\u2026" + repeat("\xc3\xa9", 99)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string shown = ShownPart(c.in);
    EXPECT_TRUE(shown == c.out) << shown.size() << " bytes";
    EXPECT_TRUE(g_utf8_validate(shown.c_str(), -1, nullptr));
    // The limit counts characters, not bytes. The two-byte case ends at 200 characters but 199 * 2
    // + 3 = 401 bytes.
    EXPECT_LE(g_utf8_strlen(shown.c_str(), -1), kShownChars);
  }
}

// A room name of one long word laid out in a wrapped label took seconds:
// the label keeps to one line, shortened in its middle to its width, and
// the tooltip tells the name; a very long name is cut in both.
TEST_F(DisplayTest, RoomNameStaysOnOneLineWithTheNameInItsTooltip) {
  const std::string longest(16383, 'x');
  // The 150-character room is under the limit of ShownPart, so its text stays whole and only the
  // drawing is shortened. The longest one is cut by ShownPart first and shortened in the drawing
  // as well.
  const struct {
    const char *what;
    std::string room;
    std::string shown;
  } cases[] = {
      {"short", "Arena/Quake", "Arena/Quake"},
      {"spaced words", "a b c d", "a b c d"},
      {"wider than the label", std::string(150, 'w'), std::string(150, 'w')},
      {"one long word", longest, ShownPart(longest)},
  };
  on_receive_thread([] { InitializeUI(); });
  GtkWidget *arena = widget("current_arena_label");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const char *room = c.room.c_str();
    on_receive_thread([room] { WeAreInChatChannel(room); });
    EXPECT_TRUE(gtk_label_get_text(GTK_LABEL(arena)) == "Current Arena: " + c.shown);
    GText tip(gtk_widget_get_tooltip_text(arena));
    EXPECT_TRUE(tip && tip.get() == c.shown) << (tip ? tip.get() : "no tooltip");
    PangoLayout *layout = gtk_label_get_layout(GTK_LABEL(arena));
    EXPECT_EQ(pango_layout_get_line_count(layout), 1);
    // The size of 100 merely separates the cases: 11 and 7 characters fit the label, 150 and 16383
    // do not.
    EXPECT_EQ(bool(pango_layout_is_ellipsized(layout)), c.room.size() > 100);
  }
}

// Reads the message stack straight from the GTK 2 struct. The list belongs to the status bar and
// must not be freed.
GSList *statusbar_messages() { return GTK_STATUSBAR(widget("statusbar"))->messages; }

// Each notice used to stay on the bar's stack under a context of its own.
TEST_F(DisplayTest, StatusBarHoldsTheNewestNoticeOnly) {
  on_receive_thread([] {
    for (int i = 0; i < 500; i++) DisplayStatus(("notice " + std::to_string(i)).c_str());
    DisplayStatus("connected");
    // The same text again must replace the earlier notice too, and not be stacked on it.
    DisplayStatus("connected");
  });
  EXPECT_EQ(statusbar_text(), "Status: connected");
  EXPECT_EQ(g_slist_length(statusbar_messages()), 1u);
}

// A reason that fits is shown in the message; a longer one whole, in a box
// that scrolls.  A long arena name is shortened, as a long word in the
// wrapped message took seconds.
TEST_F(DisplayTest, RequestDeniedAsksAndGoesAway) {
  const std::string longest(16383, 'x');
  // Together with `over` this pins the border: a reason of exactly kShownChars characters stays in
  // the message, and one more character moves it to the scrolled box.
  const std::string fits(kShownChars, 'r');
  const std::string over(kShownChars + 1, 'r');
  const struct {
    const char *what;
    std::string arena, reason;
    std::string text, shown_reason;  // shown_reason: in the scrolled box, if any
  } cases[] = {
      {"markup and bad bytes", "Arena/<b>Quake</b>", "full %s\xff",
       "You can't join Arena/<b>Quake</b>.\nReason: full %s\xef\xbf\xbd", ""},
      {"the longest reason in the message", "Arena/Quake", fits, "You can't join Arena/Quake.\nReason: " + fits, ""},
      {"a reason one longer", "Arena/Quake", over, "You can't join Arena/Quake.\nReason:", over},
      {"one long word each", longest, longest, "You can't join " + ShownPart(longest) + ".\nReason:",
       longest},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    DialogAnswerer answered(Reply::kOk);
    // The request runs inside the answerer, which gives the OK reply and records what the dialog
    // looked like, so the checks below read that record and not a live widget.
    answered.run([&c] { DisplayRequestDenied(c.arena.c_str(), c.reason.c_str()); });

    ASSERT_EQ(answered.seen().size(), 1u);
    const DialogSeen &seen = answered.seen()[0];
    EXPECT_TRUE(seen.message_box);
    EXPECT_TRUE(seen.text == c.text) << seen.text.substr(0, 80);
    EXPECT_TRUE(seen.details == c.shown_reason) << seen.details.substr(0, 80);
    EXPECT_EQ(seen.details_scroll, !c.shown_reason.empty());
    EXPECT_EQ(seen.type, GTK_MESSAGE_ERROR);
    EXPECT_TRUE(seen.modal);
    EXPECT_FALSE(seen.has_parent);
    EXPECT_EQ(seen.dialog, nullptr) << "the dialog was not destroyed";
  }
}

// The password dialog names the arena, and says above its question what
// the engine refused: the typed password, or the arena itself and why.
TEST_F(DisplayTest, PasswordDialogNamesTheArenaAndTheRefusal) {
  const struct {
    const char *what;
    std::function<std::optional<std::string>()> ask;
    const char *question;
    const char *refusal;  // null: none shown
  } cases[] = {
      {"asked before entering", [] { return AskPassword("/Arena/Xbox/Locked Room"); },
       "Arena/Xbox/Locked Room needs a password.", nullptr},
      {"the arena refused", [] { return AskPasswordForEvent("/Arena/Gone", "No such arena", false); },
       "Arena/Gone needs a password.", "You can't join Arena/Gone.\nReason: No such arena"},
      {"the typed password refused", [] { return AskPasswordForEvent("/Arena/My_Room", "Wrong password", true); },
       "Arena/My_Room needs a password.", "The engine refused the password for Arena/My_Room."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    DialogAnswerer answered(Reply::kOk, "pw");
    std::string title, question, refusal = "(none)";
    guint mnemonic = 0;
    answered.inspect([&](GtkWidget *dialog) {
      title = gtk_window_get_title(GTK_WINDOW(dialog));
      GtkWidget *label = lookup_widget(dialog, "arena_password_question");
      question = gtk_label_get_text(GTK_LABEL(label));
      mnemonic = gtk_label_get_mnemonic_keyval(GTK_LABEL(label));
      if (auto *shown = static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(dialog), "arena_refusal")))
        refusal = gtk_label_get_text(GTK_LABEL(shown));
    });
    std::optional<std::string> typed;
    answered.run([&] { typed = c.ask(); });
    ASSERT_EQ(answered.seen().size(), 1u);
    EXPECT_EQ(title, "Arena password");
    EXPECT_EQ(question, c.question);
    EXPECT_EQ(mnemonic, guint(GDK_KEY_p)) << "an underscore of the name took the mnemonic";
    EXPECT_EQ(refusal, c.refusal ? c.refusal : "(none)");
    EXPECT_EQ(typed, std::optional<std::string>("pw"));
    EXPECT_EQ(::question, nullptr);
  }
}

TEST_F(DisplayTest, LetsLoginShowsLoginDialog) {
  gtk_widget_show(init_window);
  login_diag = nullptr;
  on_receive_thread(LetsLogin);
  ASSERT_NE(login_diag, nullptr);
  ASSERT_TRUE(GTK_IS_DIALOG(login_diag));
  EXPECT_TRUE(gtk_widget_get_visible(login_diag));
  EXPECT_FALSE(gtk_widget_get_visible(init_window));
  EXPECT_NE(g_object_get_data(G_OBJECT(login_diag), "username"), nullptr);
  // The default widget is what Return activates, so it has to be the button that answers OK.
  GtkWidget *preset = gtk_window_get_default_widget(GTK_WINDOW(login_diag));
  ASSERT_NE(preset, nullptr);
  EXPECT_EQ(gtk_dialog_get_response_for_widget(GTK_DIALOG(login_diag), preset), GTK_RESPONSE_OK);
  gtk_widget_destroy(login_diag);
  EXPECT_EQ(login_diag, nullptr) << "the destroyed dialog is still known";
}

// Each request used to open one more window.  A request while the dialog is
// up, or hidden after a login, shows the same one with the password
// emptied; once its close button destroyed it, the next request makes one.
TEST_F(DisplayTest, LetsLoginKeepsOneLoginDialog) {
  login_diag = nullptr;
  // Counts the visible top-level windows that have a widget registered as "username". A hidden
  // login dialog is not counted.
  auto login_dialogs = [] {
    int n = 0;
    GList *windows = gtk_window_list_toplevels();
    for (GList *l = windows; l; l = l->next)
      if (g_object_get_data(G_OBJECT(l->data), "username") && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        n++;
    g_list_free(windows);
    return n;
  };
  on_receive_thread(LetsLogin);
  GtkWidget *first = login_diag;
  ASSERT_NE(first, nullptr);
  GtkEntry *user = GTK_ENTRY(lookup_widget(first, "username"));
  GtkEntry *pass = GTK_ENTRY(lookup_widget(first, "pass"));
  gtk_entry_set_text(user, "alice");
  gtk_entry_set_text(pass, "wrong");
  on_receive_thread([] {
    for (int i = 0; i < 20; i++) LetsLogin();
  });
  EXPECT_EQ(login_diag, first);
  EXPECT_EQ(login_dialogs(), 1);
  EXPECT_STREQ(gtk_entry_get_text(user), "alice");
  EXPECT_STREQ(gtk_entry_get_text(pass), "");

  gtk_widget_hide(first);
  on_receive_thread(LetsLogin);
  EXPECT_EQ(login_diag, first);
  EXPECT_TRUE(gtk_widget_get_visible(first));

  // The dialog made next is not compared with `first`, because the allocator may hand out the same
  // address again.
  gtk_widget_destroy(first);
  EXPECT_EQ(login_diag, nullptr);
  on_receive_thread(LetsLogin);
  ASSERT_NE(login_diag, nullptr);
  EXPECT_EQ(login_dialogs(), 1);
  gtk_widget_destroy(login_diag);
}

bool active(const char *name) {
  return gtk_toggle_tool_button_get_active(GTK_TOGGLE_TOOL_BUTTON(widget(name)));
}

// Exactly the button of the reported status is pressed, whatever was
// pressed before; a status no button has leaves none pressed.
TEST_F(ModeTest, OwnStatusButtons) {
  const char *const buttons[] = {"idle_button", "join_button", "hosting_button", "dedicated_button"};
  struct Case {
    const char *name;
    bool before[4];  // idle, join, hosting, dedicated
    int status;
    bool after[4];
  };
  const Case cases[] = {
      {"hosting while joining", {false, true, false, false}, 2, {false, false, true, false}},
      {"hosting again", {false, false, true, false}, 2, {false, false, true, false}},
      {"joining from none", {false, false, false, false}, 1, {false, true, false, false}},
      {"dedicated over two", {false, true, true, false}, 3, {false, false, false, true}},
      {"idle", {false, true, false, true}, 0, {true, false, false, false}},
      {"no button has it", {false, false, true, false}, 4, {false, false, false, false}},
      {"below idle", {true, false, false, false}, -1, {false, false, false, false}},
  };
  CurrentModel().mode = 2;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 4; i++)
      gtk_toggle_tool_button_set_active(GTK_TOGGLE_TOOL_BUTTON(widget(buttons[i])), c.before[i]);
    int status = c.status;
    on_receive_thread([status] { UIsetStatus(status, 7); });
    for (int i = 0; i < 4; i++) EXPECT_EQ(active(buttons[i]), c.after[i]) << buttons[i];
    EXPECT_EQ(my_status, c.status);
    EXPECT_EQ(CurrentModel().mode, 2) << "the own status is not the view mode";
  }
}

TEST_F(ModeTest, SwitchesTogglesAndPageAndKeepsThePane) {
  struct Case {
    const char *name;
    void (*go)();
    int page_before;
    int mode;
    int page_after;
  };
  const Case cases[] = {
      {"messenger from arena page", GoMessengerMode, 1, 1, 0},
      {"messenger from messenger page", GoMessengerMode, 0, 1, 0},
      {"messenger from diag page", GoMessengerMode, 2, 1, 2},
      {"arena from messenger page", GoArenaMode, 0, 2, 1},
      {"arena from arena page", GoArenaMode, 1, 2, 1},
      {"arena from diag page", GoArenaMode, 2, 2, 2},
  };
  GtkNotebook *book = GTK_NOTEBOOK(widget("side_notebook"));
  GtkWidget *msg = widget("msg_toggle");
  GtkWidget *arena = widget("arena_toggle");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    on_receive_thread([] { DisplayChatMsg("bob", "before the switch"); });
    GtkTextBuffer *old_buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget("text_chat")));
    g_object_ref(old_buffer);
    gtk_notebook_set_current_page(book, c.page_before);
    ASSERT_EQ(gtk_notebook_get_current_page(book), c.page_before);

    on_receive_thread(c.go);

    EXPECT_EQ(init_win, 1);
    EXPECT_TRUE(gtk_widget_get_visible(main_window));
    EXPECT_EQ(gtk_notebook_get_current_page(book), c.page_after);
    bool messenger = c.mode == 1;
    EXPECT_EQ(bool(gtk_toggle_tool_button_get_active(GTK_TOGGLE_TOOL_BUTTON(msg))), messenger);
    EXPECT_EQ(bool(gtk_widget_get_sensitive(msg)), messenger);
    EXPECT_EQ(bool(gtk_toggle_tool_button_get_active(GTK_TOGGLE_TOOL_BUTTON(arena))), !messenger);
    EXPECT_EQ(bool(gtk_widget_get_sensitive(arena)), !messenger);
    // The room that follows the mode decides what the pane shows.
    EXPECT_EQ(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget("text_chat"))), old_buffer);
    const std::string text = chat_text();
    const std::string last = "bob: before the switch\n";
    EXPECT_TRUE(text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0)
        << text;
    g_object_unref(old_buffer);
  }
}

}  // namespace
