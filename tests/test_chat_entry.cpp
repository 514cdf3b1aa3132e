// SPDX-License-Identifier: GPL-2.0-or-later
// The chat-entry language's host in the main window, against a test
// engine: the arenas store it looks arenas up in, the view mode, the chat
// room's users and the chat pane.  The language itself is tested without
// any window (test_language.cpp).
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "chat_entry.h"
#include "gtk_fixture.h"
#include "gui_helper.h"
#include "list_rows.h"
#include "interface.h"
#include "main_window_fixture.h"
#include "model.h"
#include "support.h"

namespace {

// The front end logged in with its views up; the arenas store lists two
// sub-arenas of "Arena".
class ChatEntry : public MainWindowTest {
 protected:
  ChatEntry() : MainWindowTest(Start::kLoggedIn) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MainWindowTest::SetUp());
    ListArena(arenas, "Arena/Lobby", {}, false, false);
    ListArena(arenas, "Arena/Big Room", {}, false, false);
  }
};

using Sent = std::vector<std::string>;

// The language in the main window: the arenas store answers a join's
// lookup and `mode` is the view the mode-bound commands read.
TEST_F(ChatEntry, TheWindowHostLooksUpTheArenasStoreAndReadsTheMode) {
  enter_arena("Arena");
  const struct {
    const char *typed;
    int mode;
    int result;
    Sent sent;
  } cases[] = {
      {"/join Lobby", 2, 0, {"WEX_CLIENT_VECTOR;Arena/Lobby;;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
      {"/j Big Room,pw", 2, 0, {"WEX_CLIENT_VECTOR;Arena/Big Room;pw;", "WEX_CLIENT_GET_VECTORS;Arena/Big Room;"}},
      {"/join lobby", 2, -4, {}},
      {"/join Nowhere", 2, -4, {}},
      {"/join Arena/Lobby", 2, -4, {}},
      {"/messenger", 2, 0, {"WEX_CLIENT_VECTOR;;;"}},
      {"/messenger", 1, 0, {}},
      {"/arena", 2, 0, {}},
      {"/arena", 1, 0, {"WEX_CLIENT_VECTOR;Arena;;"}},
      {"hello", 2, 0, {"WEX_CLIENT_CHAT;hello;"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    CurrentModel().mode = c.mode;
    std::string copy = c.typed;
    EXPECT_EQ(parse_input_command(copy.data(), WindowChatHost()), c.result);
    EXPECT_EQ(sent(), c.sent);
  }
}

// Typed into the entry and sent, /help puts one line per command under
// what the pane already shows, and nothing goes to the engine.
TEST_F(ChatEntry, HelpAddsTheCommandLinesToTheChatPane) {
  GtkTextBuffer *pane = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget("text_chat")));
  gtk_text_buffer_set_text(pane, "bob: hi\n", -1);
  gtk_entry_set_text(GTK_ENTRY(widget("chat_entry")), "/help");
  gtk_button_clicked(GTK_BUTTON(widget("send_button")));
  EXPECT_EQ(sent(), Sent{});

  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(pane, &start, &end);
  gchar *raw = gtk_text_buffer_get_text(pane, &start, &end, FALSE);
  std::string text = raw;
  g_free(raw);
  const std::string first = "bob: hi\n/accept  ";
  ASSERT_EQ(text.compare(0, first.size(), first), 0) << text;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  size_t lines = 0;
  for (size_t at = text.find("\n/"); at != std::string::npos; at = text.find("\n/", at + 1)) lines++;
  EXPECT_EQ(lines, 25u) << text;
  EXPECT_NE(text.find("\n/help [COMMAND]  "), std::string::npos) << text;
  // The window's /quit is its quit button.
  EXPECT_NE(text.find("\n/quit  end the program, as the quit button does\n"), std::string::npos) << text;
}

// Completion gets the chat room's users by name, without the label the
// room's list shows beside an administrator or a moderator.
TEST_F(ChatEntry, TheHostGivesTheChatRoomsUsersByTheirBareNames) {
  for (const char *row : {"bob (Admin)", "Alice (Mod)", "carl", "x (Admin) (Mod)", " (Admin)", "dan(Mod)"})
    gtk_list_store_insert_with_values(chat_list, nullptr, -1, CHAT_NICK, row, -1);
  std::vector<std::string> names = WindowChatHost().chat_users();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Sent{" (Admin)", "Alice", "bob", "carl", "dan(Mod)", "x (Admin)"}));
}

TEST(ChatEntryLookup, ShortNameBecomesTheFullPathOfTheFirstEqualRow) {
  // The store alone: no display, no engine.
  if (!arenas) create_list_stores();
  ClearRows(arenas);
  for (const char *path : {"Arena/B/Deep", "Arena/Deep", "Arena/deep"}) ListArena(arenas, path, {}, false, false);
  struct {
    const char *asked;
    int result;
    const char *after;
  } cases[] = {
      {"deep", 0, "Arena/deep"},
      {"DEEP", -1, "DEEP"},
      {"Dee", -1, "Dee"},
      {"", -1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.asked);
    char ar[16384];
    g_strlcpy(ar, c.asked, sizeof ar);
    EXPECT_EQ(CorrectAndCheckIfArenaExists(ar), c.result);
    EXPECT_STREQ(ar, c.after);
  }
  // The first equal row in the store's order wins.
  GtkTreeIter row;
  ASSERT_TRUE(gtk_tree_model_get_iter_first(GTK_TREE_MODEL(arenas), &row));
  gchar *first_path = nullptr;
  gchar *first_name = nullptr;
  do {
    gtk_tree_model_get(GTK_TREE_MODEL(arenas), &row, ARENA_PATH, &first_path, ARENA_NAME, &first_name, -1);
    if (g_strcmp0(first_name, "Deep") == 0) break;
    g_free(first_path);
    g_free(first_name);
    first_path = first_name = nullptr;
  } while (gtk_tree_model_iter_next(GTK_TREE_MODEL(arenas), &row));
  char ar[16384] = "Deep";
  EXPECT_EQ(CorrectAndCheckIfArenaExists(ar), 0);
  EXPECT_STREQ(ar, first_path);
  g_free(first_path);
  g_free(first_name);
  ClearRows(arenas);
}

}  // namespace
