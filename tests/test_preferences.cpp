// SPDX-License-Identifier: GPL-2.0-or-later
// The Preferences window on the real main window: each control changes
// ui_state (and what acts on it) at once, the window shows the state it
// opens on, Ctrl+, and the tool bar open it, and its mnemonics are
// distinct in English and in German.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat_log.h"
#include "files.h"
#include "gtk_fixture.h"
#include "gui_helper.h"
#include "main_window_fixture.h"
#include "model.h"
#include "preferences.h"
#include "signals.h"
#include "ui_state.h"

namespace {

using Words = std::vector<std::string>;

// The check buttons and the member of ui_state each one holds.
const struct {
  const char *name;
  bool UiState::*member;
} kChecks[] = {
    {"time_stamps_check", &UiState::time_stamps},
    {"joins_check", &UiState::joins},
    {"nick_colours_check", &UiState::nick_colours},
    {"log_check", &UiState::log},
    {"notifications_check", &UiState::notifications},
};

class PreferencesTest : public MainWindowTest {
 protected:
  PreferencesTest() : MainWindowTest(Start::kViewsUp) {}

  void SetUp() override {
    MainWindowTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ui_state = UiState();
    // As the fixture leaves the logs: off, in the home of whoever runs
    // the tests.
    ui_state.log = false;
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    ui_state = UiState();
  }

  // The Preferences window's widget of that name.
  static GtkWidget *part(GtkWidget *prefs, const char *name) {
    GtkWidget *w = GTK_WIDGET(g_object_get_data(G_OBJECT(prefs), name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  static bool active(GtkWidget *prefs, const char *name) {
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(part(prefs, name)));
  }

  // The window titled "Preferences", or null.
  static GtkWidget *preferences_window(const char *title = "Preferences") {
    GtkWidget *found = nullptr;
    GList *all = gtk_window_list_toplevels();
    for (GList *l = all; l; l = l->next)
      if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
          g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0)
        found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found;
  }

  // A key pressed in the main window as the X server would send it, with
  // the focus in the chat entry.
  static void press(guint keyval, GdkModifierType modifiers) {
    gtk_widget_grab_focus(widget("chat_entry"));
    GdkEvent *event = key_press(main_window, keyval, modifiers);
    event->key.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
    pump_events();
  }
};

TEST_F(PreferencesTest, EachCheckChangesTheStateAtOnce) {
  GtkWidget *prefs = ShowPreferences(GTK_WINDOW(main_window));
  for (const auto &c : kChecks) {
    SCOPED_TRACE(c.name);
    for (int flip = 0; flip < 2; ++flip) {
      const bool was = ui_state.*c.member;
      gtk_button_clicked(GTK_BUTTON(part(prefs, c.name)));
      EXPECT_EQ(ui_state.*c.member, !was);
    }
  }
  // Beyond ui_state: the pane's time stamps, the settings file's record
  // and the tool bar's toggle; the logs.
  GtkToggleToolButton *toolbar = GTK_TOGGLE_TOOL_BUTTON(widget("toggle_timestamp"));
  for (bool on : {true, false}) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(part(prefs, "time_stamps_check")), on);
    EXPECT_EQ(TimeStamps(), on);
    EXPECT_EQ(options_file.time_used, on ? 1 : 0);
    EXPECT_EQ(bool(gtk_toggle_tool_button_get_active(toolbar)), on);
    EXPECT_TRUE(ui_state.has_time_stamps);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(part(prefs, "log_check")), on);
    EXPECT_EQ(ChatLogging(), on);
  }
  // And the other way: the tool bar's toggle moves the open window's.
  gtk_toggle_tool_button_set_active(toolbar, TRUE);
  EXPECT_TRUE(active(prefs, "time_stamps_check"));
  EXPECT_TRUE(ui_state.time_stamps);
}

TEST_F(PreferencesTest, TheWindowShowsTheStateItOpensOn) {
  for (int pattern = 0; pattern < 2; ++pattern) {
    SCOPED_TRACE(pattern);
    // Every other check on, the first time beginning with on, the second
    // time with off.
    for (size_t i = 0; i < G_N_ELEMENTS(kChecks); ++i)
      ui_state.*kChecks[i].member = (i + size_t(pattern)) % 2 == 0;
    ui_state.highlight = pattern == 0 ? Words{"pizza", "Straße"} : Words{};
    // Opened anew the first time; raised while open the second.
    GtkWidget *prefs = ShowPreferences(GTK_WINDOW(main_window));
    for (const auto &c : kChecks) EXPECT_EQ(active(prefs, c.name), ui_state.*c.member) << c.name;
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(part(prefs, "highlight_entry"))),
                 pattern == 0 ? "pizza Straße" : "");
  }
  // Showing the state changed nothing of it.
  EXPECT_FALSE(ChatLogging());
  EXPECT_EQ(ui_state.highlight, Words{});
}

TEST_F(PreferencesTest, TypedWordsHighlightTheNextLinesOrAreRefusedWhole) {
  CurrentModel().own_name = "alice";
  GtkWidget *prefs = ShowPreferences(GTK_WINDOW(main_window));
  GtkEntry *entry = GTK_ENTRY(part(prefs, "highlight_entry"));
  gtk_entry_set_text(entry, "  pizza\tStraße  ");
  EXPECT_EQ(ui_state.highlight, (Words{"pizza", "Straße"}));
  EXPECT_EQ(gtk_entry_get_icon_stock(entry, GTK_ENTRY_ICON_SECONDARY), nullptr);

  empty_chat_pane();
  DisplayChatMsg("bob", "PIZZA tonight?");
  DisplayChatMsg("bob", "pizzas are round");
  DisplayChatMsg("bob", "die STRASSE");
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget("text_chat")));
  GtkTextTag *tag = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), "names-you");
  ASSERT_NE(tag, nullptr);
  std::vector<bool> highlighted;
  for (gint n = 0; n < 3; n++) {
    GtkTextIter start;
    gtk_text_buffer_get_iter_at_line(buffer, &start, n);
    highlighted.push_back(gtk_text_iter_has_tag(&start, tag));
  }
  EXPECT_EQ(highlighted, (std::vector<bool>{true, false, true})) << chat_text();

  // A list ui.ini would refuse keeps the one before, and the entry says so.
  const std::string too_long(kMaxHighlightWordLength + 1, 'x');
  std::string too_many;
  for (size_t i = 0; i <= kMaxHighlightWords; ++i) too_many += "w ";
  for (const std::string &typed : {too_long, too_many, std::string("a\x01" "b")}) {
    gtk_entry_set_text(entry, typed.c_str());
    EXPECT_EQ(ui_state.highlight, (Words{"pizza", "Straße"})) << typed;
    EXPECT_STREQ(gtk_entry_get_icon_stock(entry, GTK_ENTRY_ICON_SECONDARY), GTK_STOCK_DIALOG_WARNING);
  }
  gtk_entry_set_text(entry, "");
  EXPECT_EQ(ui_state.highlight, Words{});
  EXPECT_EQ(gtk_entry_get_icon_stock(entry, GTK_ENTRY_ICON_SECONDARY), nullptr);
}

// At start ui.ini's key wins; a file from before it had the key takes the
// settings file's.  Either way both say the same afterwards.
TEST_F(PreferencesTest, TheTimeStampsAtStartComeFromUiIniElseFromTheSettingsFile) {
  const struct {
    bool in_ui_ini;
    bool ui_ini;
    int32_t time_used;
    bool on;
  } cases[] = {
      {false, false, 1, true}, {false, false, 0, false}, {true, false, 1, false}, {true, true, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_ui_ini << c.ui_ini << c.time_used);
    ui_state.has_time_stamps = c.in_ui_ini;
    ui_state.time_stamps = c.ui_ini;
    options_file.time_used = c.time_used;
    StartTimeStamps();
    EXPECT_EQ(TimeStamps(), c.on);
    EXPECT_EQ(ui_state.time_stamps, c.on);
    EXPECT_TRUE(ui_state.has_time_stamps);
    EXPECT_EQ(options_file.time_used, c.on ? 1 : 0);
  }
}

// The key and the tool bar's button both open the one window, which is not
// modal; Close and Escape end it.
TEST_F(PreferencesTest, CtrlCommaAndTheButtonOpenOneWindowThatCloseEnds) {
  ASSERT_EQ(preferences_window(), nullptr);
  press(GDK_KEY_comma, GDK_CONTROL_MASK);
  GtkWidget *prefs = preferences_window();
  ASSERT_NE(prefs, nullptr);
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(prefs)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(prefs)), GTK_WINDOW(main_window));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(widget("chat_entry"))), "") << "the key reached the entry";

  g_signal_emit_by_name(widget("preferences_button"), "clicked");
  pump_events();
  EXPECT_EQ(preferences_window(), prefs) << "a second window";

  gtk_button_clicked(GTK_BUTTON(part(prefs, "preferences_close_button")));
  pump_events();
  EXPECT_EQ(preferences_window(), nullptr);

  g_signal_emit_by_name(widget("preferences_button"), "clicked");
  pump_events();
  prefs = preferences_window();
  ASSERT_NE(prefs, nullptr);
  g_signal_emit_by_name(prefs, "close");
  pump_events();
  EXPECT_EQ(preferences_window(), nullptr);
}

// Every label's mnemonic in the window, lower case, with the label's text.
void mnemonics(GtkWidget *top, std::vector<std::pair<guint, std::string>> *keys) {
  for (GtkWidget *w : widgets_under(top, Children::kWithInternal)) {
    if (!GTK_IS_LABEL(w)) continue;
    const guint key = gtk_label_get_mnemonic_keyval(GTK_LABEL(w));
    if (key != GDK_KEY_VoidSymbol) keys->push_back({gdk_keyval_to_lower(key), gtk_label_get_label(GTK_LABEL(w))});
  }
}

class PreferencesInGerman : public PreferencesTest {
 protected:
  void SetUp() override {
    bindtextdomain("ziruza", ZIRUZA_LOCALEDIR);
    bind_textdomain_codeset("ziruza", "UTF-8");
    textdomain("ziruza");
    PreferencesTest::SetUp();
  }
  void use_german(bool german) {
    if (german) {
      setenv("LANGUAGE", "de", 1);
      ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
      // Debian 13's C library ignores LANGUAGE in C.UTF-8 as in C.
      ASSERT_NE(setlocale(LC_MESSAGES, "de_DE.UTF-8"), nullptr);
    } else {
      unsetenv("LANGUAGE");
      setlocale(LC_ALL, "C");
    }
  }
  void TearDown() override {
    use_german(false);
    PreferencesTest::TearDown();
  }
};

// A key two controls share picks neither at once; each control has one.
TEST_F(PreferencesInGerman, EachControlHasAMnemonicOfItsOwnInEnglishAndGerman) {
  for (const char *title : {"Preferences", "Einstellungen"}) {
    SCOPED_TRACE(title);
    ASSERT_NO_FATAL_FAILURE(use_german(std::string(title) == "Einstellungen"));
    GtkWidget *prefs = ShowPreferences(GTK_WINDOW(main_window));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(prefs)), title);
    std::vector<std::pair<guint, std::string>> keys;
    mnemonics(prefs, &keys);
    // The five checks, the caption of the words' entry and Close.
    EXPECT_EQ(keys.size(), G_N_ELEMENTS(kChecks) + 2);
    for (size_t i = 0; i < keys.size(); ++i)
      for (size_t j = i + 1; j < keys.size(); ++j)
        EXPECT_NE(keys[i].first, keys[j].first) << keys[i].second << " / " << keys[j].second;
    gtk_widget_destroy(prefs);
    pump_events();
  }
}

}  // namespace
