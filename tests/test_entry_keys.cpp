// SPDX-License-Identifier: GPL-2.0-or-later
// The keys the chat entry takes for the rest of the main window, pressed
// as the X server delivers them, to the window that holds the focus: the
// chat pane's scrolling, the side notebook's pages, Ctrl+C read back from
// the X clipboard; and /clear.  The entry keeps the focus, its text and its
// own keys throughout.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "callbacks.h"
#include "gtk_fixture.h"
#include "gui_helper.h"
#include "main_window_fixture.h"
#include "model.h"

namespace {

using Sent = std::vector<std::string>;

class EntryKeys : public MainWindowTest {
 protected:
  EntryKeys() : MainWindowTest(Start::kLoggedIn) {}

  void SetUp() override {
    MainWindowTest::SetUp();
    if (HasFatalFailure()) return;
    gtk_widget_grab_focus(widget("chat_entry"));
    pump_events();
  }

  static GtkEntry *entry() { return GTK_ENTRY(widget("chat_entry")); }
  static GtkTextView *pane() { return GTK_TEXT_VIEW(widget("text_chat")); }
  static GtkAdjustment *scroll() { return pane()->vadjustment; }

  // A key press as the X server hands it to the main window, which passes
  // it on to the widget with the focus.
  static gboolean press(guint keyval, guint state = 0) {
    GdkEvent *event = key_press(main_window, keyval, state);
    const gboolean handled = gtk_widget_event(main_window, event);
    gdk_event_free(event);
    pump_events();
    return handled;
  }

  static void type(const char *line) {
    gtk_entry_set_text(entry(), line);
    press(GDK_Return);
  }

  // Enough lines for several pages, laid out.
  static void fill_pane(int lines) {
    std::string text;
    for (int i = 1; i <= lines; i++) text += "line " + std::to_string(i) + "\n";
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(pane()), text.c_str(), -1);
    pump_events();
  }

  static gdouble bottom() { return gtk_adjustment_get_upper(scroll()) - gtk_adjustment_get_page_size(scroll()); }
  static gdouble page() { return gtk_adjustment_get_page_increment(scroll()); }
  static gdouble at() { return gtk_adjustment_get_value(scroll()); }

  // The entry as a user left it: text, cursor and focus.
  void expect_entry_untouched(const char *text, gint cursor) {
    EXPECT_STREQ(gtk_entry_get_text(entry()), text);
    EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(entry())), cursor);
    EXPECT_TRUE(gtk_widget_has_focus(widget("chat_entry")));
  }
};

TEST_F(EntryKeys, PageKeysScrollThePaneAndControlHomeAndEndGoToItsEnds) {
  fill_pane(400);
  ASSERT_GT(bottom(), 3 * page()) << "the pane was not laid out as pages";
  gtk_entry_set_text(entry(), "draft");
  gtk_editable_set_position(GTK_EDITABLE(entry()), 2);
  const struct {
    const char *key;
    guint keyval, state;
    gdouble (*where)();  // the pane's position afterwards
  } steps[] = {
      {"Ctrl+Home", GDK_Home, GDK_CONTROL_MASK, [] { return 0.0; }},
      {"PgUp at the top", GDK_Page_Up, 0, [] { return 0.0; }},
      {"PgDn", GDK_Page_Down, 0, [] { return page(); }},
      {"keypad PgDn", GDK_KP_Page_Down, 0, [] { return 2 * page(); }},
      {"PgUp", GDK_Page_Up, 0, [] { return page(); }},
      {"Ctrl+End", GDK_End, GDK_CONTROL_MASK, bottom},
      {"PgDn at the end", GDK_Page_Down, 0, bottom},
      {"PgUp from the end", GDK_Page_Up, 0, [] { return bottom() - page(); }},
      {"keypad Ctrl+Home", GDK_KP_Home, GDK_CONTROL_MASK, [] { return 0.0; }},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.key);
    EXPECT_TRUE(press(s.keyval, s.state));
    EXPECT_DOUBLE_EQ(at(), s.where());
    expect_entry_untouched("draft", 2);
  }
  // Home and End alone are the entry's own.
  press(GDK_End);
  expect_entry_untouched("draft", 5);
  press(GDK_Home);
  expect_entry_untouched("draft", 0);
  EXPECT_DOUBLE_EQ(at(), 0.0);
  EXPECT_EQ(sent(), Sent{});
}

// Once scrolled up, the pane stays where the user reads as new lines come;
// Ctrl+End follows them again.
TEST_F(EntryKeys, APaneScrolledUpByTheKeysStaysThereUntilControlEnd) {
  fill_pane(400);
  press(GDK_End, GDK_CONTROL_MASK);
  press(GDK_Page_Up);
  const gdouble reading = at();
  ASSERT_LT(reading, bottom());
  for (int i = 0; i < 50; i++) AppendChatLine("news\n");
  pump_events();
  EXPECT_DOUBLE_EQ(at(), reading);
  press(GDK_End, GDK_CONTROL_MASK);
  for (int i = 0; i < 50; i++) AppendChatLine("more news\n");
  pump_events();
  EXPECT_DOUBLE_EQ(at(), bottom());
}

TEST_F(EntryKeys, ControlPageKeysAndAltDigitsTurnTheSidePagesAsTheirTabsDo) {
  GtkNotebook *book = GTK_NOTEBOOK(widget("side_notebook"));
  ASSERT_EQ(gtk_notebook_get_current_page(book), 0);
  const Sent enter_top = {"WEX_CLIENT_VECTOR;Arena;;", "WEX_CLIENT_GET_VECTORS;Arena;"};
  const struct {
    const char *key;
    guint keyval, state;
    const char *arena;  // made current before the key; null: left as it is
    gint page;
    Sent sent;  // what a click on that tab sends
  } steps[] = {
      {"Ctrl+PgDn to Arena", GDK_Page_Down, GDK_CONTROL_MASK, nullptr, 1, enter_top},
      {"Ctrl+PgDn to Diag", GDK_Page_Down, GDK_CONTROL_MASK, nullptr, 2, {"WEX_CLIENT_GET_METRICS;"}},
      {"Ctrl+PgDn round to Messenger, in an arena", GDK_KP_Page_Down, GDK_CONTROL_MASK, "Arena/Lobby", 0,
       {"WEX_CLIENT_VECTOR;;;"}},
      {"Ctrl+PgUp round to Diag", GDK_Page_Up, GDK_CONTROL_MASK, "", 2, {"WEX_CLIENT_GET_METRICS;"}},
      {"Alt+2", GDK_2, GDK_MOD1_MASK, nullptr, 1, enter_top},
      {"Alt+2 again: no switch", GDK_2, GDK_MOD1_MASK, nullptr, 1, {}},
      {"Alt+1 in an arena", GDK_1, GDK_MOD1_MASK, "Arena/Xbox", 0, {"WEX_CLIENT_VECTOR;;;"}},
      {"Alt+3", GDK_3, GDK_MOD1_MASK, nullptr, 2, {"WEX_CLIENT_GET_METRICS;"}},
      {"Alt+9: no such page", GDK_9, GDK_MOD1_MASK, nullptr, 2, {}},
      {"Ctrl+PgUp to Arena, in an arena", GDK_Page_Up, GDK_CONTROL_MASK, "Arena/Xbox", 1, {}},
  };
  gtk_entry_set_text(entry(), "typing");
  gtk_editable_set_position(GTK_EDITABLE(entry()), 3);
  for (const auto &s : steps) {
    SCOPED_TRACE(s.key);
    if (s.arena) enter_arena(s.arena);
    EXPECT_TRUE(press(s.keyval, s.state));
    EXPECT_EQ(gtk_notebook_get_current_page(book), s.page);
    EXPECT_EQ(sent(), s.sent);
    expect_entry_untouched("typing", 3);
  }
}

// Each case starts with "before" on the clipboard.
TEST_F(EntryKeys, ControlCCopiesThePanesSelectionUnlessTheEntryHasOne) {
  fill_pane(3);
  GtkClipboard *clipboard = gtk_widget_get_clipboard(widget("chat_entry"), GDK_SELECTION_CLIPBOARD);
  const struct {
    const char *name;
    int pane_from, pane_to;    // characters of "line 1\nline 2\n..." selected; equal: none
    int entry_from, entry_to;  // of "hello world"
    const char *copied;
  } cases[] = {
      {"the pane's selection", 7, 13, 0, 0, "line 2"},
      {"the entry's before the pane's", 7, 13, 0, 5, "hello"},
      {"the entry's alone", 0, 0, 6, 11, "world"},
      {"no selection anywhere", 0, 0, 0, 0, "before"},
  };
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(pane());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    gtk_clipboard_set_text(clipboard, "before", -1);
    GtkTextIter from, to;
    gtk_text_buffer_get_iter_at_offset(buffer, &from, c.pane_from);
    gtk_text_buffer_get_iter_at_offset(buffer, &to, c.pane_to);
    gtk_text_buffer_select_range(buffer, &from, &to);
    gtk_entry_set_text(entry(), "hello world");
    gtk_editable_select_region(GTK_EDITABLE(entry()), c.entry_from, c.entry_to);
    press(GDK_c, GDK_CONTROL_MASK);
    gchar *text = gtk_clipboard_wait_for_text(clipboard);
    EXPECT_STREQ(text, c.copied);
    g_free(text);
    EXPECT_STREQ(gtk_entry_get_text(entry()), "hello world");
    EXPECT_TRUE(gtk_widget_has_focus(widget("chat_entry")));
  }
  EXPECT_EQ(sent(), Sent{});
}

TEST_F(EntryKeys, TheEntrysHistoryAndCompletionStillWork) {
  gtk_list_store_insert_with_values(chat_list, nullptr, -1, CHAT_NICK, "bobby", -1);
  type("/info");
  EXPECT_EQ(sent(), Sent{"WEX_CLIENT_GET_METRICS;"});
  press(GDK_Up);
  EXPECT_STREQ(gtk_entry_get_text(entry()), "/info");
  gtk_entry_set_text(entry(), "hi bo");
  gtk_editable_set_position(GTK_EDITABLE(entry()), -1);
  press(GDK_Tab);
  EXPECT_STREQ(gtk_entry_get_text(entry()), "hi bobby ");
  EXPECT_TRUE(gtk_widget_has_focus(widget("chat_entry")));
}

// /clear empties the buffer the pane shows, whichever it is, sends nothing
// (it is no /create) and needs no engine.
TEST_F(EntryKeys, ClearEmptiesTheShownPaneEvenWhileTheEngineIsLost) {
  GtkTextBuffer *other = gtk_text_buffer_new(nullptr);
  const struct {
    const char *name;
    bool lost;
    bool other_buffer;
  } cases[] = {
      {"the pane's buffer", false, false},
      {"another buffer shown", false, true},
      {"while the engine is lost", true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_buffer) gtk_text_view_set_buffer(pane(), other);
    CurrentModel().lost = c.lost;
    fill_pane(20);
    GtkTextBuffer *shown = gtk_text_view_get_buffer(pane());
    type("/clear");
    EXPECT_EQ(chat_text(), "");
    EXPECT_EQ(gtk_text_view_get_buffer(pane()), shown) << "the pane was given another buffer";
    EXPECT_EQ(sent(), Sent{});
  }
  g_object_unref(other);
  CurrentModel().lost = false;
  type("/clear the rest");
  EXPECT_EQ(sent(), Sent{});
  type("/cl");
  EXPECT_EQ(sent(), Sent{"WEX_CLIENT_CREATE_VECTOR;0;;;"});
}

}  // namespace
