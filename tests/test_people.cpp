// SPDX-License-Identifier: GPL-2.0-or-later
// What the window offers on a user: the menu of each list, what its items
// send, the confirmations, and the profile window.  The real main window,
// logged in through the test engine, its events fed as the receive thread
// feeds them.
#include <gtk/gtk.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialogs.h"
#include "gtk_fixture.h"
#include "gui_helper.h"
#include "main_window_fixture.h"
#include "model.h"
#include "people.h"
#include "session.h"
#include "signals.h"
#include "support.h"

namespace {

using Rows = std::vector<std::string>;

class PeopleTest : public MainWindowTest {
 protected:
  PeopleTest() : MainWindowTest(Start::kLoggedIn) {}

  void SetUp() override {
    MainWindowTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    CurrentModel().own_name = "me";
    sent();
  }

  template <class Record>
  void fire(WEXEVENT id, Record record) {
    on_receive_thread([&] { onEvent(id, &record, sizeof record); });
  }
  void fire_text(WEXEVENT id, std::string text) {
    on_receive_thread([&] { onEvent(id, &text[0], int(text.size())); });
  }
  char *t(const std::string &text) {
    texts_.push_back(text);
    return &texts_.back()[0];
  }

  // carol a contact, online in Arena/Xbox; eve in the arena with the user.
  void people_about() {
    fire_text(WEX_ADD_CONTACT, "carol");
    fire_text(WEX_CONTACT_ONLINE, "carol");
    fire(WEX_CONTACT_PING, CONTACT_PING{t("carol"), t("Arena/Xbox"), 120, 0, 0, 0, 0, 0, t("")});
    fire_text(WEX_JOINS_VECTOR, "eve");
  }

  static Rows labels(GtkWidget *menu) {
    Rows out;
    GList *items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList *l = items; l; l = l->next)
      if (!GTK_IS_SEPARATOR_MENU_ITEM(l->data)) out.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
    g_list_free(items);
    return out;
  }

  // Builds the menu of `user` in `list` and activates its item `label`.
  void choose(const char *list, const std::string &user, const std::string &label) {
    GtkWidget *menu = UserMenu(widget(list), user);
    g_object_ref_sink(menu);
    bool found = false;
    GList *items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList *l = items; l; l = l->next)
      if (!GTK_IS_SEPARATOR_MENU_ITEM(l->data) && label == gtk_menu_item_get_label(GTK_MENU_ITEM(l->data))) {
        gtk_menu_item_activate(GTK_MENU_ITEM(l->data));
        found = true;
      }
    g_list_free(items);
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    EXPECT_TRUE(found) << "no item " << label;
  }

 private:
  std::deque<std::string> texts_;
};

// Each list offers what may be done to its user now: contacts can be
// followed into their arena, others added; moderation only with rights,
// and never on the contacts.
TEST_F(PeopleTest, EachMenuOffersWhatMayBeDoneToItsUserNow) {
  people_about();
  struct Case {
    const char *name;
    const char *arena;
    bool rights;
    const char *list;
    const char *user;
    Rows items;
  };
  const Rows kModeration = {"_Kick", "_Ban from this arena", "Ban from your _game"};
  const Case kCases[] = {
      {"a contact in messenger mode", "", false, "msg_list", "carol",
       {"_Private message", "Pr_ofile", "_Remove from contacts", "_Follow", "_Copy name"}},
      {"a contact, in an arena, with rights", "Arena/Xbox", true, "msg_list", "carol",
       {"_Private message", "Pr_ofile", "_Remove from contacts", "_Invite to this arena", "_Follow", "_Copy name"}},
      {"an arena user, no rights", "Arena/Xbox", false, "arena_users_list", "eve",
       {"_Private message", "Pr_ofile", "_Add to contacts", "_Invite to this arena", "_Copy name"}},
      {"an arena user, with rights", "Arena/Xbox", true, "arena_users_list", "eve",
       {"_Private message", "Pr_ofile", "_Add to contacts", "_Invite to this arena", "_Copy name", "_Kick",
        "_Ban from this arena", "Ban from your _game"}},
      {"the user themself", "Arena/Xbox", false, "chat_users_list", "me",
       {"_Private message", "Pr_ofile", "_Add to contacts", "_Copy name"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    CurrentModel().arena = c.arena;
    CurrentModel().may_moderate = c.rights;
    GtkWidget *menu = UserMenu(widget(c.list), c.user);
    g_object_ref_sink(menu);
    EXPECT_EQ(labels(menu), c.items);
    // A key two items share picks neither at once.
    std::string keys;
    for (const std::string &label : labels(menu)) {
      const size_t at = label.find('_');
      ASSERT_NE(at, std::string::npos) << label;
      const char key = char(g_ascii_tolower(label[at + 1]));
      EXPECT_EQ(keys.find(key), std::string::npos) << "two items open with " << key;
      keys += key;
    }
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
}

TEST_F(PeopleTest, EachItemSendsItsRequest) {
  people_about();
  CurrentModel().arena = "Arena/Xbox";
  CurrentModel().may_moderate = true;
  struct Case {
    const char *list, *user, *item;
    Reply reply;  // to a confirmation
    Rows sent;
  };
  const Case kCases[] = {
      {"arena_users_list", "eve", "Pr_ofile", Reply::kOk, {"WEX_CLIENT_GET_PROFILE;eve;"}},
      {"arena_users_list", "eve", "_Add to contacts", Reply::kOk, {"WEX_CLIENT_ADD_CONTACT;eve;"}},
      {"arena_users_list", "eve", "_Invite to this arena", Reply::kOk, {"WEX_CLIENT_INVITE;eve;Arena/Xbox;;"}},
      // The library, in no arena yet, enters the top one on the way.
      {"msg_list", "carol", "_Follow", Reply::kOk,
       {"WEX_CLIENT_VECTOR;Arena;;", "WEX_CLIENT_VECTOR;Arena/Xbox;;", "WEX_CLIENT_GET_VECTORS;Arena/Xbox;"}},
      {"arena_users_list", "eve", "_Kick", Reply::kCancel, {}},
      {"arena_users_list", "eve", "_Kick", Reply::kOk, {"WEX_CLIENT_ARENA_KICK;eve;"}},
      {"arena_users_list", "eve", "_Ban from this arena", Reply::kOk, {"WEX_CLIENT_ARENA_BAN;eve;"}},
      {"arena_users_list", "eve", "Ban from your _game", Reply::kOk, {"WEX_CLIENT_ARENA_BREAK_STREAM;eve;"}},
      {"msg_list", "carol", "_Remove from contacts", Reply::kOk, {"WEX_CLIENT_REMOVE_CONTACT;carol;"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.user) + ": " + c.item);
    DialogAnswerer answer(c.reply);
    answer.run([&] { choose(c.list, c.user, c.item); });
    EXPECT_EQ(sent(), c.sent);
  }
}

TEST_F(PeopleTest, CopyNamePutsTheNameOnTheClipboard) {
  people_about();
  choose("arena_users_list", "eve", "_Copy name");
  gchar *copied = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  EXPECT_STREQ(copied, "eve");
  g_free(copied);
  EXPECT_EQ(sent(), Rows{});
}

// The Menu key and Shift+F10 open the menu of the selected row.
TEST_F(PeopleTest, TheMenuKeyOpensTheMenuOfTheSelectedUser) {
  people_about();
  GtkWidget *list = widget("arena_users_list");
  gboolean handled = FALSE;
  g_signal_emit_by_name(list, "popup-menu", &handled);
  EXPECT_FALSE(handled) << "no row selected, no menu";
  GtkTreePath *first = gtk_tree_path_new_first();
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(list), first, nullptr, FALSE);
  gtk_tree_path_free(first);
  g_signal_emit_by_name(list, "popup-menu", &handled);
  EXPECT_TRUE(handled);
  GList *menus = gtk_menu_get_for_attach_widget(list);
  ASSERT_EQ(g_list_length(menus), 1u);
  GtkWidget *menu = GTK_WIDGET(menus->data);
  EXPECT_TRUE(gtk_widget_get_visible(menu));
  EXPECT_EQ(labels(menu).front(), "_Private message");
  gtk_menu_popdown(GTK_MENU(menu));
  gtk_widget_destroy(menu);
}

// A profile shows what the engine said of the user as text, and a later one
// replaces it.
TEST_F(PeopleTest, AProfileOpensAWindowOfItsOwnWithTheTextsAsText) {
  const std::string hostile = "<b>bold</b> \x01 \xff" + std::string(16384, 'x');
  fire(WEX_USER_PROFILE, USER_PROFILE{t("eve"), 27, t("Cable"), t("<i>Lyon</i>"), 5, t(hostile)});
  GtkWidget *window = ProfileWindow("eve");
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Profile of eve");
  Rows shown;
  for (GtkWidget *w : widgets_under(window))
    if (GTK_IS_LABEL(w)) shown.push_back(gtk_label_get_text(GTK_LABEL(w)));
  auto holds = [&](const std::string &text) { return std::find(shown.begin(), shown.end(), text) != shown.end(); };
  EXPECT_TRUE(holds("27"));
  EXPECT_TRUE(holds("<i>Lyon</i>")) << "markup is shown as text";
  EXPECT_TRUE(holds("1, 3")) << "the first and third consoles";
  EXPECT_TRUE(holds(ShownPart(ValidText(hostile.c_str())))) << "a long bio is cut around its middle";

  fire(WEX_USER_PROFILE, USER_PROFILE{t("eve"), 28, t("DSL"), t("Paris"), 0, t("")});
  GtkWidget *again = ProfileWindow("eve");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(again));
  gtk_widget_destroy(again);
  EXPECT_EQ(ProfileWindow("eve"), nullptr);
}

}  // namespace
