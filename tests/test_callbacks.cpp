// SPDX-License-Identifier: GPL-2.0-or-later
// The widget handlers driven as a user drives them: clicks on the real
// buttons, row activation, key presses and answers to the dialogs they
// open, checked by what the test engine receives.
#include <dirent.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <vector>

#include "callbacks.h"
#include "dialogs.h"
#include "discovery.h"
#include "files.h"
#include "gtk_fixture.h"
#include "gui_helper.h"
#include "list_rows.h"
#include "interface.h"
#include "main_window_fixture.h"
#include "model.h"
#include "support.h"

namespace {

using Sent = std::vector<std::string>;

// The front end logged in through the test engine with its views up, or
// only as far as `start` says.
class FrontEnd : public MainWindowTest {
 protected:
  // The default argument lets gtest build the fixture without arguments; a test that needs an
  // earlier stage derives from this class and passes another Start.
  explicit FrontEnd(Start start = Start::kLoggedIn) : MainWindowTest(start) {}
};

// A click on the button inside a tool item, or on a plain button: a toggle
// changes its state first, as under the pointer.
void click(GtkWidget *w) {
  // A fatal assertion returns from this helper alone, so a missing widget is reported and the
  // calling test goes on.
  ASSERT_NE(w, nullptr);
  // A GtkToolButton is a GtkBin around the real button and no GtkButton itself, so the click has
  // to go to its child.
  if (GTK_IS_TOOL_BUTTON(w))
    gtk_button_clicked(GTK_BUTTON(gtk_bin_get_child(GTK_BIN(w))));
  else
    gtk_button_clicked(GTK_BUTTON(w));
}

// The cast fits toggle tool buttons, radio ones included, and not plain GtkToggleButtons.
bool is_active(GtkWidget *toggle) { return gtk_toggle_tool_button_get_active(GTK_TOGGLE_TOOL_BUTTON(toggle)); }

// A key press delivered to `w` as the X server delivers it.
gboolean press_key(GtkWidget *w, guint keyval) {
  // The event belongs to this function and is freed after delivery. The result is TRUE when the
  // widget handled the key, which the history and Tab tests below check.
  GdkEvent *event = key_press(w, keyval);
  gboolean handled = gtk_widget_event(w, event);
  gdk_event_free(event);
  return handled;
}

// Selects the row of `store` whose column 0 is `key` in the view `view`.
void select_row(GtkWidget *view, GtkTreeModel *model, const char *key) {
  GtkTreeIter row;
  for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more; more = gtk_tree_model_iter_next(model, &row)) {
    // gtk_tree_model_get hands out a newly allocated copy of the string, freed on each pass. The
    // column may hold null, which g_strcmp0 accepts.
    gchar *text = nullptr;
    gtk_tree_model_get(model, &row, 0, &text, -1);
    bool match = g_strcmp0(text, key) == 0;
    g_free(text);
    if (match) {
      GtkTreePath *path = gtk_tree_model_get_path(model, &row);
      // Setting the cursor also selects the row, so the handlers that read the view's selection
      // find it.
      gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), path, nullptr, FALSE);
      gtk_tree_path_free(path);
      return;
    }
  }
  // A missing key fails the test without stopping it, and the selection stays as it was.
  ADD_FAILURE() << "no row " << key;
}

// --- the status buttons --------------------------------------------------------

using CallbacksStatus = FrontEnd;

// The position in the array is the status number: status 2 is hosting_button. Both pressed() and
// the steps of the test below index by it, so the order matters.
const char *const kStatusButtons[] = {"idle_button", "join_button", "hosting_button", "dedicated_button"};

// The statuses whose buttons are pressed, as "0", "2", ...
std::string pressed() {
  // The numbers are joined with spaces, so two buttons pressed at once would show as "0 2" and
  // none as an empty string. Comparing the whole string thus also checks that the other buttons
  // are up.
  std::string out;
  for (int i = 0; i < 4; i++)
    if (is_active(widget(kStatusButtons[i]))) out += (out.empty() ? "" : " ") + std::to_string(i);
  return out;
}

// The engine's status moves the pressed button and asks nothing of the
// engine; a click asks for the button's status and leaves the engine's
// pressed until the engine answers.
TEST_F(CallbacksStatus, TheEnginesStatusIsTheOnePressedAndAClickAsksForAnother) {
  struct Step {
    const char *what;
    int reported;  // -1: a click on `clicked` instead
    int clicked;
    const char *pressed;
    Sent sent;
  };
  // The steps build on each other and cannot be reordered. The click on Dedicated sends status 3
  // while "2" stays pressed, and the next step, where the engine reports 3, moves the button.
  // Status 7 leaves no button pressed, and a click on Hosting then still sends its request.
  const Step steps[] = {
      {"the engine says joining", 1, 0, "1", {}},
      {"the engine says hosting", 2, 0, "2", {}},
      {"the same again", 2, 0, "2", {}},
      {"a click on Dedicated", -1, 3, "2", {"WEX_CLIENT_ARENA_STATUS;3;1;"}},
      {"the engine's answer", 3, 0, "3", {}},
      {"a click on the pressed one", -1, 3, "3", {}},
      {"a click on Idle", -1, 0, "3", {"WEX_CLIENT_ARENA_STATUS;0;1;"}},
      {"the engine says idle", 0, 0, "0", {}},
      {"a click on Joining", -1, 1, "0", {"WEX_CLIENT_ARENA_STATUS;1;1;"}},
      {"the engine refuses: another status", 2, 0, "2", {}},
      {"a status no button has", 7, 0, "", {}},
      {"a click on Hosting then", -1, 2, "", {"WEX_CLIENT_ARENA_STATUS;2;1;"}},
  };
  EXPECT_EQ(pressed(), "0") << "idle before the engine says anything";
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    if (s.reported >= 0) {
      // The lambda captures the number by value and so does not refer to the table row.
      const int status = s.reported;
      on_receive_thread([status] { UIsetStatus(status, 1); });
    } else {
      click(widget(kStatusButtons[s.clicked]));
    }
    EXPECT_EQ(pressed(), s.pressed);
    // sent() hands over what has arrived since its last call, so each step is compared with its
    // own messages, and an unexpected extra one fails the step that caused it.
    EXPECT_EQ(sent(), s.sent);
  }
}

// A click by the user through the X server on the pressed button leaves it
// pressed and sends nothing.
TEST_F(CallbacksStatus, AUserClickOnTheHeldStatusLeavesItOnAndSendsNothing) {
  on_receive_thread([] { UIsetStatus(2, 1); });
  ASSERT_TRUE(is_active(widget("hosting_button")));
  EXPECT_EQ(sent(), Sent{});
  // The simulated pointer click needs the button on screen, so the window is presented and its
  // events are handled before the click.
  gtk_window_present(GTK_WINDOW(main_window));
  pump_events();
  GtkWidget *button = gtk_bin_get_child(GTK_BIN(widget("hosting_button")));
  int clicks = 0;
  // Counts the clicks that really arrive. Without it the test would pass just as well if the click
  // got lost, since it expects no change. The unary plus turns the lambda into the plain function
  // pointer that G_CALLBACK can cast.
  gulong counter = g_signal_connect(widget("hosting_button"), "clicked",
                                    G_CALLBACK(+[](GtkToolButton *, gpointer n) { ++*static_cast<int *>(n); }),
                                    &clicks);
  // Through the X server, as a pointer click.
  ASSERT_TRUE(gtk_test_widget_click(button, 1, GdkModifierType(0)));
  pump_until([&] { return clicks > 0; });
  // Once the click has been counted, whatever it queued is handled too, before the state is
  // checked.
  pump_events();
  // Disconnected before the fatal check below, which can leave the test: the handler holds a
  // pointer to the local `clicks`.
  g_signal_handler_disconnect(widget("hosting_button"), counter);
  ASSERT_GT(clicks, 0) << "the click never came";
  EXPECT_EQ(pressed(), "2");
  EXPECT_EQ(sent(), Sent{});
}

// --- pages and diagnostics -------------------------------------------------------

using CallbacksPages = FrontEnd;

// The first click asks twice, once for the button itself and once for the page switch it causes,
// as a switch to page 2 alone also asks for metrics. The second click finds the page already
// shown, so one request remains.
TEST_F(CallbacksPages, DiagnosticAsksOnceMoreWhenItSwitchesThePage) {
  GtkNotebook *book = GTK_NOTEBOOK(widget("side_notebook"));
  ASSERT_EQ(gtk_notebook_get_current_page(book), 0);
  click(widget("diagnostic_button"));
  EXPECT_EQ(gtk_notebook_get_current_page(book), 2);
  EXPECT_EQ(sent(), (Sent{"WEX_CLIENT_GET_METRICS;", "WEX_CLIENT_GET_METRICS;"}));
  click(widget("diagnostic_button"));
  EXPECT_EQ(sent(), Sent{"WEX_CLIENT_GET_METRICS;"});
}

TEST_F(CallbacksPages, SwitchingLeavesAndReentersTheArenas) {
  GtkNotebook *book = GTK_NOTEBOOK(widget("side_notebook"));
  // Entering an arena takes two messages in this order: the move itself, then the request for the
  // list of arenas there.
  const Sent enter_top = {"WEX_CLIENT_VECTOR;Arena;;", "WEX_CLIENT_GET_VECTORS;Arena;"};
  const struct {
    const char *step;
    const char *arena;  // made current before the switch; null: left as it is
    gint page;
    Sent sent;
  } steps[] = {
      {"to Arena while in none: the root arena", nullptr, 1, enter_top},
      {"to Messenger while in an arena: leave", "Arena/Lobby", 0, {"WEX_CLIENT_VECTOR;;;"}},
      {"to Diag: metrics only", nullptr, 2, {"WEX_CLIENT_GET_METRICS;"}},
      {"back to Messenger: nothing", nullptr, 0, {}},
      {"to Arena while in an arena: nothing", nullptr, 1, {}},
      {"to Messenger while in none: nothing", "", 0, {}},
  };
  // The rows run in order on the same notebook. Leaving for Messenger sends the request, but
  // nothing answers it here, so the later switch back to Arena still counts as being in
  // Arena/Lobby and sends nothing. The last row makes the current arena empty first, and then
  // there is nothing to leave.
  for (const auto &s : steps) {
    SCOPED_TRACE(s.step);
    if (s.arena) enter_arena(s.arena);
    gtk_notebook_set_current_page(book, s.page);
    EXPECT_EQ(sent(), s.sent);
  }
  // The value is one more than the page index: page 0 gives 1 here, and page 1 gives 2 at the end.
  EXPECT_EQ(last_side_page, 1);
  // With no arena current but a name left in my_arena, the switch enters that arena again instead
  // of the root "Arena" of the first step. g_strlcpy keeps the copy inside the array and
  // terminated.
  g_strlcpy(my_arena, "Arena/Lobby", sizeof my_arena);
  gtk_notebook_set_current_page(book, 1);
  EXPECT_EQ(sent(), (Sent{"WEX_CLIENT_VECTOR;Arena/Lobby;;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}));
  EXPECT_EQ(last_side_page, 2);
}

// --- confirmed actions -----------------------------------------------------------

using ActionsConfirm = FrontEnd;

// The question names the user and the place, and only the action's own
// button does it.
TEST_F(ActionsConfirm, OnlyTheActionsButtonSendsAndTheQuestionNamesTheUserAndThePlace) {
  CurrentModel().arena = "Arena/Xbox";
  // The name contains "%s" on purpose: a question used as a printf format would not come out as
  // written. The user goes into both lists because del_button works on the contacts and the other
  // three on the arena's users.
  gtk_list_store_insert_with_values(user_list, nullptr, -1, USER_NICK, "50%sure", USER_ONLINE, 1, -1);
  ListArenaUser(user_vect_list, "50%sure", {});
  const struct {
    const char *button;
    const char *list;
    GtkTreeModel *store;
    const char *question;
    const char *sent;
  } actions[] = {
      {"del_button", "msg_list", GTK_TREE_MODEL(user_list), "Remove 50%sure from your contacts?",
       "WEX_CLIENT_REMOVE_CONTACT;50%sure;"},
      {"kick_button", "arena_users_list", user_vect_list, "Kick 50%sure out of Arena/Xbox?",
       "WEX_CLIENT_ARENA_KICK;50%sure;"},
      {"ban_button", "arena_users_list", user_vect_list, "Ban 50%sure from Arena/Xbox?",
       "WEX_CLIENT_ARENA_BAN;50%sure;"},
      {"bangame_button", "arena_users_list", user_vect_list, "Ban 50%sure from your game?",
       "WEX_CLIENT_ARENA_BREAK_STREAM;50%sure;"},
  };
  for (const auto &action : actions) {
    SCOPED_TRACE(action.button);
    GtkWidget *list = widget(action.list);
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)));
    // The answer is OK so that a dialog opened by mistake would be confirmed and show up twice, in
    // the count of dialogs and in the messages sent.
    DialogAnswerer none(Reply::kOk);
    none.run([&] { click(widget(action.button)); });
    EXPECT_EQ(none.seen().size(), 0u) << "a dialog without a selected user";
    EXPECT_EQ(sent(), Sent{});

    // One selection serves the three clicks that follow, as neither a refusal nor the confirmed
    // action clears it.
    select_row(list, action.store, "50%sure");
    for (Reply refused : {Reply::kCancel, Reply::kClose}) {
      DialogAnswerer no(refused);
      no.run([&] { click(widget(action.button)); });
      // Fatal, because the next lines read the first element.
      ASSERT_EQ(no.seen().size(), 1u);
      EXPECT_EQ(no.seen()[0].text, action.question);
      EXPECT_TRUE(no.seen()[0].has_parent);
      EXPECT_EQ(sent(), Sent{});
    }

    DialogAnswerer yes(Reply::kOk);
    yes.run([&] { click(widget(action.button)); });
    EXPECT_EQ(yes.seen().size(), 1u);
    EXPECT_EQ(sent(), Sent{action.sent});
  }
}

// A long name laid out whole would make the box wider than X can show.
TEST_F(ActionsConfirm, ALongNameIsShortenedInTheQuestionAndSentWhole) {
  // The message must carry all 5000 characters even though the question shows fewer, so the name
  // for display and the name for the engine must stay separate.
  const std::string name(5000, 'n');
  ListArenaUser(user_vect_list, name, {});
  select_row(widget("arena_users_list"), user_vect_list, name.c_str());
  CurrentModel().arena = "Arena/Xbox";
  DialogAnswerer yes(Reply::kOk);
  yes.run([&] { click(widget("kick_button")); });
  ASSERT_EQ(yes.seen().size(), 1u);
  // The expected text is built with ShownPart, so this checks that the question uses the shared
  // shortening and does not fix the length it cuts to.
  EXPECT_EQ(yes.seen()[0].text, "Kick " + ShownPart(name) + " out of Arena/Xbox?");
  EXPECT_EQ(sent(), Sent{"WEX_CLIENT_ARENA_KICK;" + name + ";"});
}

// --- contacts -----------------------------------------------------------------------

using ActionsContacts = FrontEnd;

TEST_F(ActionsContacts, AddAsksForANameAndSendsOnlyANonEmptyOne) {
  // An empty name is dropped after OK, and "dave" shows that text typed before a cancel is
  // ignored. The dialog opens once in every row.
  const struct {
    Reply reply;
    const char *typed;
    Sent sent;
  } cases[] = {
      {Reply::kOk, "carol", {"WEX_CLIENT_ADD_CONTACT;carol;"}},
      {Reply::kOk, "", {}},
      {Reply::kCancel, "dave", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    DialogAnswerer a(c.reply, c.typed);
    a.run([&] { click(widget("add_button")); });
    EXPECT_EQ(a.seen().size(), 1u);
    EXPECT_EQ(sent(), c.sent);
  }
}

TEST_F(ActionsContacts, FollowGoesOnlyToAnArenaAndOnlyOnlineContactsCanBeFollowed) {
  enter_arena("Arena");
  // The place decides what a click sends and the online flag decides whether the button is
  // enabled, and the rows mix the two: bob is online but in no arena, dan is offline with an arena
  // still listed.
  const struct {
    const char *nick;
    const char *where;
    gint online;
    Sent sent;
  } contacts[] = {
      {"amy", "Arena/Lobby", 1, {"WEX_CLIENT_VECTOR;Arena/Lobby;;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
      {"bob", "Messenger Mode", 1, {}},
      {"cid", "", 0, {}},
      {"dan", "Arena/Old", 0, {"WEX_CLIENT_VECTOR;Arena/Old;;", "WEX_CLIENT_GET_VECTORS;Arena/Old;"}},
  };
  for (const auto &c : contacts)
    gtk_list_store_insert_with_values(user_list, nullptr, -1, USER_NICK, c.nick, USER_WHERE, c.where,
                                      USER_ONLINE, c.online, -1);
  GtkWidget *follow = widget("follow_button");
  DialogAnswerer none(Reply::kNo);
  // No contact is selected yet, so the click has nobody to follow and sends nothing.
  none.run([&] { click(follow); });
  EXPECT_EQ(sent(), Sent{});
  for (const auto &c : contacts) {
    SCOPED_TRACE(c.nick);
    select_row(widget("msg_list"), GTK_TREE_MODEL(user_list), c.nick);
    // The button follows the selection, so it is checked after each select_row. gtk_button_clicked
    // emits the signal on a disabled button as well, which is why dan's row still expects its two
    // messages.
    EXPECT_EQ(gtk_widget_get_sensitive(follow), c.online == 1);
    click(follow);
    EXPECT_EQ(sent(), c.sent);
  }
}

// --- arenas -------------------------------------------------------------------------

using ActionsArenas = FrontEnd;

// Unlike select_row this searches the ARENA_PATH column of the global arena list, and it goes on
// to activate the row it finds.
void activate_row(GtkWidget *view, const char *path_key) {
  GtkTreeModel *model = GTK_TREE_MODEL(arenas);
  GtkTreeIter row;
  for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more; more = gtk_tree_model_iter_next(model, &row)) {
    gchar *text = nullptr;
    gtk_tree_model_get(model, &row, ARENA_PATH, &text, -1);
    bool match = g_strcmp0(text, path_key) == 0;
    g_free(text);
    if (match) {
      GtkTreePath *path = gtk_tree_model_get_path(model, &row);
      gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), path, nullptr, FALSE);
      // Emits the signal that a double click or Enter on the row would. The path is freed after
      // the handlers have returned, as they receive it.
      gtk_tree_view_row_activated(GTK_TREE_VIEW(view), path, gtk_tree_view_get_column(GTK_TREE_VIEW(view), 0));
      gtk_tree_path_free(path);
      return;
    }
  }
  ADD_FAILURE() << "no arena " << path_key;
}

TEST_F(ActionsArenas, ActivatingARowEntersItAskingForThePasswordOfALockedOne) {
  enter_arena("Arena");
  ListArena(arenas, "Arena/Lobby", {}, false, false);
  ListArena(arenas, "Arena/Vault", {}, true, false);
  const std::string long_password(60, 'p');
  // A typed ";" is sent as \x02, since ";" ends a field of the message. The literal is split
  // before "cret" because the hex escape would otherwise swallow the "c". The password is cut to
  // 49 characters, so 11 of the 60 are lost. An empty password with OK is still sent, while Cancel
  // sends nothing.
  const struct {
    const char *arena;
    Reply reply;
    std::string typed;
    int dialogs;
    Sent sent;
  } cases[] = {
      {"Arena/Lobby", Reply::kOk, "", 0,
       {"WEX_CLIENT_VECTOR;Arena/Lobby;;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
      {"Arena/Vault", Reply::kCancel, "open", 1, {}},
      {"Arena/Vault", Reply::kOk, "se;cret", 1,
       {"WEX_CLIENT_VECTOR;Arena/Vault;se\x02" "cret;", "WEX_CLIENT_GET_VECTORS;Arena/Vault;"}},
      {"Arena/Vault", Reply::kOk, "", 1, {"WEX_CLIENT_VECTOR;Arena/Vault;;", "WEX_CLIENT_GET_VECTORS;Arena/Vault;"}},
      {"Arena/Vault", Reply::kOk, long_password, 1,
       {"WEX_CLIENT_VECTOR;Arena/Vault;" + long_password.substr(0, 49) + ";", "WEX_CLIENT_GET_VECTORS;Arena/Vault;"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.arena) + " typed " + c.typed);
    DialogAnswerer a(c.reply, c.typed);
    a.run([&] { activate_row(widget("arena_list"), c.arena); });
    // Fatal, as seen()[0] is read next when a dialog is expected. The unlocked arena expects none
    // and the locked one expects one each time.
    ASSERT_EQ(a.seen().size(), size_t(c.dialogs));
    if (c.dialogs) {
      EXPECT_TRUE(a.seen()[0].entry_hidden) << "the password dialog shows the password";
    }
    EXPECT_EQ(sent(), c.sent);
    // The global must be null again after every row, whether the dialog was answered, cancelled or
    // not opened at all.
    EXPECT_EQ(question, nullptr);
  }
}

// After a list action the keys go to the chat entry again, not into the
// list's search popup.
TEST_F(ActionsArenas, TheFocusGoesBackToTheChatEntryAfterAListAction) {
  enter_arena("Arena");
  ListArena(arenas, "Arena/Lobby", {}, false, false);
  gtk_list_store_insert_with_values(user_list, nullptr, -1, USER_NICK, "amy", USER_WHERE, "Arena/Lobby",
                                    USER_ONLINE, 1, -1);
  const struct {
    const char *what;
    const char *list;
    // A plain function pointer is enough, because the lambdas capture nothing and look their
    // widgets up when called.
    void (*act)();
  } actions[] = {
      {"entering an arena", "arena_list", [] { activate_row(widget("arena_list"), "Arena/Lobby"); }},
      {"going up", "arena_list", [] { click(widget("goup_button")); }},
      {"following", "msg_list",
       [] {
         select_row(widget("msg_list"), GTK_TREE_MODEL(user_list), "amy");
         click(widget("follow_button"));
       }},
  };
  for (const auto &a : actions) {
    SCOPED_TRACE(a.what);
    // The list takes the focus first, and this is asserted, so that finding the focus in the chat
    // entry afterwards proves that the action moved it.
    gtk_widget_grab_focus(widget(a.list));
    ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(main_window)), widget(a.list));
    a.act();
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(main_window)), widget("chat_entry"));
    // Takes the messages of this action away unchecked; what the actions send is covered by the
    // other tests.
    sent();
  }
}

// The dialog's fields, as the user fills them in before the answer.
struct NewArena {
  std::string password, description, players;
};

TEST_F(ActionsArenas, CreatingSendsWhatTheDialogTookAndCancelSendsNothing) {
  const std::string long_password(60, 'p');
  const std::string long_description(300, 'd');
  // An empty player count is sent as 0 and 9999 is brought down to 255. The description keeps 255
  // of its 300 characters and the password 49 of its 60, and the ";" in the first description
  // travels as \x02. The fields go out as players, description, password.
  const struct {
    const char *what;
    const char *button;  // null: the window's close button
    NewArena typed;
    Sent sent;
  } cases[] = {
      {"all three", "new_arena_create_button", {"pw", "Friday night; bring pizza", "8"},
       {"WEX_CLIENT_CREATE_VECTOR;8;Friday night\x02 bring pizza;pw;"}},
      {"nothing typed", "new_arena_create_button", {"", "", ""}, {"WEX_CLIENT_CREATE_VECTOR;0;;;"}},
      {"cancelled", "new_arena_cancel_button", {"x", "y", "3"}, {}},
      {"closed", nullptr, {"x", "y", "3"}, {}},
      {"past the bounds", "new_arena_create_button", {long_password, long_description, "9999"},
       {"WEX_CLIENT_CREATE_VECTOR;255;" + long_description.substr(0, 255) + ";" + long_password.substr(0, 49) + ";"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // No reply is given here, because the callback below presses the button itself.
    DialogAnswerer a;
    GtkEntry *password = nullptr;
    // Filled in and answered as the user would, before the answerer's turn.
    a.when_up([&](GtkWidget *dialog) {
      password = GTK_ENTRY(lookup_widget(dialog, "new_arena_password"));
      // GObject sets the variable to null when the entry goes away, so the check after the run can
      // tell that the dialog was destroyed and not just hidden.
      g_object_add_weak_pointer(G_OBJECT(password), reinterpret_cast<gpointer *>(&password));
      gtk_entry_set_text(password, c.typed.password.c_str());
      gtk_entry_set_text(GTK_ENTRY(lookup_widget(dialog, "new_arena_description")), c.typed.description.c_str());
      gtk_entry_set_text(GTK_ENTRY(lookup_widget(dialog, "new_arena_players")), c.typed.players.c_str());
      // Closing the window has no button to press; GtkDialog reports it as
      // GTK_RESPONSE_DELETE_EVENT, which must count as a cancel.
      if (c.button)
        gtk_button_clicked(GTK_BUTTON(lookup_widget(dialog, c.button)));
      else
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    });
    a.run([&] { click(widget("create_arena_button")); });
    ASSERT_EQ(a.seen().size(), 1u);
    EXPECT_EQ(password, nullptr) << "the dialog outlived its answer";
    EXPECT_EQ(sent(), c.sent);
  }
}

TEST_F(ActionsArenas, GoUpAsksForTheParent) {
  // Going up drops the last part of the path, so Arena/Lobby/Corner leads to Arena/Lobby.
  enter_arena("Arena/Lobby/Corner");
  click(widget("goup_button"));
  EXPECT_EQ(sent(), (Sent{"WEX_CLIENT_VECTOR;Arena/Lobby;;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}));
}

// --- the chat entry -------------------------------------------------------------------

using CallbacksChatEntry = FrontEnd;

TEST_F(CallbacksChatEntry, SendAndReturnHandTheLineOnAndEmptyTheEntry) {
  GtkEntry *entry = GTK_ENTRY(widget("chat_entry"));
  // A line starting with "/" is run as a command, so "/add bob" becomes a contact request and not
  // chat. "/msg bob" has no text to send and is refused, yet the entry must end up empty here too.
  const struct {
    const char *typed;
    guint key;  // 0: the Send button
    Sent sent;
  } cases[] = {
      {"hello there", 0, {"WEX_CLIENT_CHAT;hello there;"}},
      {"/add bob", GDK_Return, {"WEX_CLIENT_ADD_CONTACT;bob;"}},
      // The keypad's Enter sends as Return does.
      {"from the keypad", GDK_KP_Enter, {"WEX_CLIENT_CHAT;from the keypad;"}},
      // A refused command still empties the entry.
      {"/msg bob", 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    gtk_entry_set_text(entry, c.typed);
    if (c.key)
      press_key(GTK_WIDGET(entry), c.key);
    else
      click(widget("send_button"));
    EXPECT_STREQ(gtk_entry_get_text(entry), "");
    EXPECT_EQ(sent(), c.sent);
  }
}

TEST_F(CallbacksChatEntry, ALongLineIsCutTo7999Bytes) {
  GtkEntry *entry = GTK_ENTRY(widget("chat_entry"));
  gtk_entry_set_text(entry, std::string(9000, 'z').c_str());
  click(widget("send_button"));
  EXPECT_EQ(sent(), Sent{"WEX_CLIENT_CHAT;" + std::string(7999, 'z') + ";"});
  // A cut inside a two-byte character drops the whole character.
  std::string wide = std::string(7998, 'z') + "\xc3\xa9" + "tail";
  // The two bytes of the character are the 7999th and the 8000th, so a plain cut at 7999 would
  // send half of it. The whole character goes, and 7998 bytes remain.
  gtk_entry_set_text(entry, wide.c_str());
  click(widget("send_button"));
  EXPECT_EQ(sent(), Sent{"WEX_CLIENT_CHAT;" + std::string(7998, 'z') + ";"});
}

TEST_F(CallbacksChatEntry, UpAndDownRecallTheLinesSentAndSendNothing) {
  GtkWidget *w = widget("chat_entry");
  GtkEntry *entry = GTK_ENTRY(w);
  for (const char *line : {"one", "/info", "three"}) {
    gtk_entry_set_text(entry, line);
    click(widget("send_button"));
  }
  // Takes away what the three lines sent, so that the later check sees the messages of the key
  // presses alone.
  sent();
  // Text not yet sent is kept while walking through the history: Down past the newest line brings
  // "draft" back, and a further Down changes nothing. Up at the oldest line likewise stays on
  // "one".
  gtk_entry_set_text(entry, "draft");
  const struct {
    guint key;
    const char *shown;
  } steps[] = {
      {GDK_Up, "three"},   {GDK_Up, "/info"},   {GDK_Up, "one"},     {GDK_Up, "one"},
      {GDK_Down, "/info"}, {GDK_Down, "three"}, {GDK_Down, "draft"}, {GDK_Down, "draft"},
  };
  for (const auto &s : steps) {
    // TRUE means that the entry took the key. An arrow key left unhandled would go on to the
    // window, which uses it to move the focus.
    EXPECT_TRUE(press_key(w, s.key));
    EXPECT_STREQ(gtk_entry_get_text(entry), s.shown);
    EXPECT_TRUE(gtk_widget_has_focus(w)) << "the key moved the focus away";
  }
  EXPECT_EQ(sent(), Sent{});
  // A recalled line sent again is sent as it is.
  press_key(w, GDK_Up);
  // The walk ended on the draft, so the first Up shows "three" and the second "/info". Sent again,
  // it runs as a command and asks for the metrics, showing that commands are kept in the history
  // as typed.
  press_key(w, GDK_Up);
  click(widget("send_button"));
  EXPECT_EQ(sent(), Sent{"WEX_CLIENT_GET_METRICS;"});
}

// The history keeps the last 200 lines: Up walks back to the second of 201
// and stops there.
TEST_F(CallbacksChatEntry, TheHistoryForgetsTheOldestOfMoreThan200Lines) {
  GtkWidget *w = widget("chat_entry");
  GtkEntry *entry = GTK_ENTRY(w);
  for (int i = 1; i <= 201; i++) {
    gtk_entry_set_text(entry, ("line " + std::to_string(i)).c_str());
    click(widget("send_button"));
  }
  sent();
  std::string oldest;
  for (int i = 0; i < 205; i++) {
    press_key(w, GDK_Up);
    oldest = gtk_entry_get_text(entry);
  }
  EXPECT_EQ(oldest, "line 2");
  EXPECT_EQ(sent(), Sent{});
}

TEST_F(CallbacksChatEntry, TabCompletesAChatRoomUserName) {
  // Some rows carry a suffix such as " (Admin)", which must not end up in the completed text.
  for (const char *row : {"bobby", "bob (Admin)", "Alice (Mod)", "carl"})
    gtk_list_store_insert_with_values(chat_list, nullptr, -1, CHAT_NICK, row, -1);
  GtkWidget *w = widget("chat_entry");
  GtkEntry *entry = GTK_ENTRY(w);
  // A single match is completed in the name's own spelling with a space after it, so "al" gives
  // "Alice ". Several matches give their common start without a space, so "bo" stops at "bob". The
  // word taken is the one before the cursor: in "ca and more" at 2 it is "ca", and the added space
  // joins the one already there.
  const struct {
    const char *typed;
    int cursor;  // -1: at the end
    const char *completed;
    bool kept;   // Tab stays in the entry; with no word to complete it moves the focus on
  } cases[] = {
      {"al", -1, "Alice ", true},
      {"hi ca", -1, "hi carl ", true},
      {"hi bo", -1, "hi bob", true},       // two names share "bob"
      {"/kick bobb", -1, "/kick bobby ", true},
      {"zz", -1, "zz", true},
      {"", -1, "", false},
      {"hi ", -1, "hi ", false},
      {"hi there", 0, "hi there", false},
      {"/ki", -1, "/ki", true},            // a command word is no name
      {"ca and more", 2, "carl  and more", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    gtk_entry_set_text(entry, c.typed);
    // GTK takes -1 as the end of the text. The position is set after the text, because the
    // completion depends on it.
    gtk_editable_set_position(GTK_EDITABLE(entry), c.cursor);
    // The event goes to the entry and not through the window, so an unhandled Tab shows as FALSE
    // here while the focus stays where it is.
    EXPECT_EQ(press_key(w, GDK_Tab), c.kept);
    EXPECT_STREQ(gtk_entry_get_text(entry), c.completed);
    EXPECT_TRUE(gtk_widget_has_focus(w));
  }
  EXPECT_EQ(sent(), Sent{});
}

// --- the chat pane's tools --------------------------------------------------------------

using CallbacksChatPane = FrontEnd;

TEST_F(CallbacksChatPane, TimestampToggleSetsTheSettingAndClearEmptiesThePane) {
  GtkToggleToolButton *stamp = GTK_TOGGLE_TOOL_BUTTON(widget("toggle_timestamp"));
  // The signal comes on a change of state, so going 1, 0, 1 tests both directions whatever the
  // button started as.
  for (int on : {1, 0, 1}) {
    gtk_toggle_tool_button_set_active(stamp, on);
    EXPECT_EQ(options_file.time_used, on);
  }
  GtkTextView *chat = GTK_TEXT_VIEW(widget("text_chat"));
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(chat), "bob: hi\n", -1);
  click(widget("clear_chat_contents"));
  EXPECT_EQ(gtk_text_buffer_get_char_count(gtk_text_view_get_buffer(chat)), 0);
  EXPECT_EQ(sent(), Sent{});
}

// --- logging in ------------------------------------------------------------------------

class CallbacksLogin : public FrontEnd {
 protected:
  // The views are up but no login has happened, so the test can attach the engine itself and go
  // through the login dialog.
  CallbacksLogin() : FrontEnd(Start::kViewsUp) {}
};

TEST_F(CallbacksLogin, OkOrReturnSendsTheLoginAndHidesTheDialog) {
  const struct {
    const char *how;
    guint key;  // 0: the OK button
    Sent sent;
    // Rows that leave this out press the key in the password entry; the last row names the user
    // name entry instead.
    const char *entry = "pass";  // where the key is pressed
  } cases[] = {
      {"OK", 0, {"WEX_CLIENT_LOGIN;alice;pw\x02x;"}},
      {"Return", GDK_Return, {"WEX_CLIENT_LOGIN;alice;pw\x02x;"}},
      {"keypad Enter", GDK_KP_Enter, {}},
      {"Return in the user name", GDK_Return, {"WEX_CLIENT_LOGIN;alice;pw\x02x;"}, "username"},
  };
  // A fatal failure inside attach() returns from attach() alone; the macro ends the test as well.
  ASSERT_NO_FATAL_FAILURE(attach());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.how);
    // Each row gets a new dialog through the global that the handlers use, so no text or state
    // carries over. The ";" in the password below must reach the engine as \x02.
    login_diag = create_login_dialog();
    gtk_widget_show(login_diag);
    gtk_entry_set_text(GTK_ENTRY(lookup_widget(login_diag, "username")), "alice");
    GtkWidget *pass = lookup_widget(login_diag, "pass");
    gtk_entry_set_text(GTK_ENTRY(pass), "pw;x");
    if (c.key) {
      // Return works in either entry through the dialog's default button, while the keypad's Enter
      // is expected to do nothing.
      press_key(lookup_widget(login_diag, c.entry), c.key);
      // The default button, pressed from the keyboard, answers a moment later.
      if (!c.sent.empty()) pump_until([] { return !gtk_widget_get_visible(login_diag); });
    } else {
      click(lookup_widget(login_diag, "login_ok_button"));
    }
    // The dialog is hidden exactly when a login was sent, so the keypad row expects it still
    // visible.
    EXPECT_EQ(gtk_widget_get_visible(login_diag), c.sent.empty());
    EXPECT_EQ(sent(), c.sent);
    // Logging in hides the dialog without destroying it, so the test destroys it and clears the
    // global before the next row.
    gtk_widget_destroy(login_diag);
    login_diag = nullptr;
  }
}

// --- the engine address and discovery ---------------------------------------------------

class Discovery : public FrontEnd {
 protected:
  // Starts before the login, as discovery is what looks for an engine in the first place.
  Discovery() : FrontEnd(Start::kViewsUp) {}

  // Linux lists one directory per thread of the process there; the entries starting with a dot are
  // skipped. The result is 0 if the directory cannot be opened.
  static int threads() {
    int n = 0;
    if (DIR *dir = opendir("/proc/self/task")) {
      while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.') n++;
      closedir(dir);
    }
    return n;
  }

  // The thread count once it is `n`, or what it still is after a generous
  // while: a joined thread can stay listed in /proc a moment after it ended.
  static int threads_once(int n) {
    // Polls every 10 ms for at most 1000 rounds, about ten seconds. On a timeout the caller's
    // comparison fails with the real count.
    for (int i = 0; i < 1000 && threads() != n; i++) g_usleep(10000);
    return threads();
  }
};

TEST_F(Discovery, ShowingTheStartUpWindowProbesEverySecondUntilStopped) {
  // Other threads may already be running, so the checks compare with this count and not with a
  // fixed number.
  int before = threads();
  gtk_widget_show(init_window);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(engine.receive(5000), "WEX_CLIENT_DISCOVER;");
  }
  // Showing it again starts no second thread.
  gtk_widget_hide(init_window);
  // GTK emits "show" for a widget that was hidden, so without the hide before it this call would
  // do nothing and prove nothing.
  gtk_widget_show(init_window);
  EXPECT_EQ(threads_once(before + 1), before + 1);
  StopDiscovery();
  EXPECT_EQ(threads_once(before), before);
  // Waits for longer than the pause between probes, so a thread still probing would be noticed.
  EXPECT_EQ(engine.drain(2500), Sent{});
  // A second stop, with no thread left, must simply return.
  StopDiscovery();
}

TEST_F(Discovery, AStopWakesTheThreadAndItCanStartAgain) {
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    gtk_widget_show(init_window);
    EXPECT_EQ(engine.receive(5000), "WEX_CLIENT_DISCOVER;");
    // Hidden so that the show in the next round triggers discovery again.
    gtk_widget_hide(init_window);
    StopDiscovery();
    // Takes a probe that was already on its way, so that the next round's receive cannot mistake
    // it for one from the new thread.
    engine.drain(300);
  }
  EXPECT_EQ(engine.drain(2500), Sent{});
}

// The start-up window is not shown here, so no probing thread adds to the messages and every probe
// comes from the button.
TEST_F(Discovery, TheEngineAddressEntryProbesThatAddressOnce) {
  GtkWidget *entry = lookup_widget(init_window, "address_entry");
  GtkWidget *button = lookup_widget(init_window, "use_address_button");
  click(button);
  EXPECT_EQ(engine.drain(500), Sent{}) << "an empty address";
  gtk_entry_set_text(GTK_ENTRY(entry), "127.0.0.1");
  click(button);
  EXPECT_EQ(engine.receive(), "WEX_CLIENT_DISCOVER;");
  EXPECT_EQ(engine.drain(500), Sent{});
  engine.reply("WEX_CLIENT_ENGINE_HERE;");
  // The answer is reported with the address and port it came from, here the test engine's own.
  EXPECT_EQ(events.next(), "20 127.0.0.1|" + std::to_string(engine.port()));
  // An engine is known now: another address sends nothing.
  gtk_entry_set_text(GTK_ENTRY(entry), "localhost");
  click(button);
  EXPECT_EQ(engine.drain(500), Sent{});
}

}  // namespace
