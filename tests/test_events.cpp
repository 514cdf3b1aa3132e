// SPDX-License-Identifier: GPL-2.0-or-later
// Engine events in the front end, fed to onEvent() from a second thread as
// the engine link's receive thread feeds them, and applied by the main loop
// (pump_events) against the real windows.
// The library runs beside it, logged in through a test engine, so that the
// requests a handler sends can be read back; its own callback only records.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "dialogs.h"
#include "gtk_fixture.h"
#include "gui_helper.h"
#include "list_rows.h"
#include "main_window_fixture.h"
#include "model.h"
#include "session.h"
#include "support.h"

// Defined outside these tests and declared by hand so that OrbMovesOnATickWhileEventsCome can read
// and reset it. It holds the number of the activity picture on show: 0 as that test sets it before
// the first frame, then 1 to 8 and round again.
extern int activity_frame;

namespace {

// Builds event records and sends them through onEvent() from a second thread, while the test's own
// thread holds the windows and reads the stores back. The tests look at rows and labels straight
// after a fire call, so they count on on_receive_thread() having had the work's events applied
// when it returns. The aliases below are this same class under other suite names, which is why the
// tables' steps can take a plain EventsTest & whatever suite they run in.
class EventsTest : public MainWindowTest {
 public:
  using MainWindowTest::MainWindowTest;

  // A text that lives as long as the test, for the records' char * fields.
  char *t(const std::string &text) {
    // The pointer goes into the stored copy, so the caller's string may be a temporary. An empty
    // text works too: element 0 of an empty std::string is its terminating NUL, so the record gets
    // a valid pointer to "" and not null.
    texts_.push_back(text);
    return &texts_.back()[0];
  }

  // Events are applied on this thread, in the main loop: `answerer`
  // answers the dialogs of the events `work` fires.
  void answering(DialogAnswerer &answerer, const std::function<void()> &work) {
    // The work is handed over as a function, to be fired while the answerer is in charge, and not
    // before. A handler that opens a dialog needs its answer before the main loop goes on to the
    // next event.
    answerer.run([&work] { on_receive_thread(work); });
  }

  // The lambda takes the parameters by reference, so it has to be finished before this returns.
  // With the defaults the event arrives without data: a null pointer and size 0, the form the
  // tests use for name-less and record-less events.
  void fire(WEXEVENT id, void *data = nullptr, int size = 0) {
    on_receive_thread([&] { onEvent(id, data, size); });
  }
  // The size passed leaves out the terminating NUL, though the byte is there behind the text:
  // "bob" goes as size 3. The text is copied with t() first because the callers mostly pass
  // literals and temporaries.
  void fire_text(WEXEVENT id, const std::string &text) {
    char *copy = t(text);
    fire(id, copy, int(text.size()));
  }
  // Takes the record by value so that callers can write a braced temporary; the copy lives until
  // fire() is back. The size has to be exactly that of the type, since a record of another size is
  // ignored, as RecordsOfTheWrongSizeAreIgnored shows. The char * members must come from t() or
  // outlive the call.
  template <typename Record>
  void fire_record(WEXEVENT id, Record record) {
    fire(id, &record, int(sizeof record));
  }

  // The braces zero the members not named here, and ui_caps gets an empty text in place of the
  // null that would leave. Status 0 to 3 picks the user's picture (idle, busy, host, dedicated);
  // the tests pass higher numbers on purpose to see them ignored.
  void ping(const std::string &user, uint32_t ping, uint32_t status) {
    ARENA_CONTACT_PING p{};
    p.user = t(user);
    p.ping = ping;
    p.status = status;
    p.ui_caps = t("");
    fire_record(WEX_ARENA_PING, p);
  }
  // The two listing events carry different records, so the id picks the type: a user arena's has a
  // description behind the same leading fields. An id other than WEX_SUB_VECTOR takes the second
  // branch, so pass just these two. A pass that is not 0 means locked, whatever its value: 7 shows
  // as 1 in the row.
  void sub(WEXEVENT id, const std::string &path, uint32_t users, uint32_t priv, int32_t pass) {
    if (id == WEX_SUB_VECTOR) {
      fire_record(id, SUB_VECTOR{t(path), users, priv, pass, 8});
    } else {
      fire_record(id, USER_SUB_VECTOR{t(path), users, priv, pass, 8, t("desc")});
    }
  }
  // WEX_SPECIFIC_COUNT and WEX_SUB_VECTOR_UPDATE share this record and change a listed arena
  // alike. They part at an unlisted one: the update makes the front end ask for the listing again,
  // the specific count is dropped.
  void counts(WEXEVENT id, const std::string &path, uint32_t users, uint32_t priv) {
    fire_record(id, SPECIFIC_COUNT{t(path), users, priv});
  }
  // The state is the path of the arena the contact is in. An empty one stands for no arena and
  // shows as "Messenger Mode" in both whereabouts columns.
  void contact_ping(const std::string &user, const std::string &state, uint32_t ping) {
    CONTACT_PING p{};
    p.user = t(user);
    p.state = t(state);
    p.ping = ping;
    p.ui_caps = t("");
    fire_record(WEX_CONTACT_PING, p);
  }
  // The two flags are positional, admin before mod. With both set the admin label wins, so
  // joins_chat("bob", 1, 1) lists "bob (Admin)".
  void joins_chat(const std::string &user, int admin, int mod) {
    fire_record(WEX_JOINS_CHAT, JOINS_CHAT{t("General Chat"), t(user), admin, mod});
  }
  void leaves_chat(const std::string &user) {
    fire_record(WEX_LEAVES_CHAT, LEAVES_CHAT{t("General Chat"), t(user)});
  }

 private:
  // A deque, because push_back() on it leaves the elements already there where they are. In a
  // vector a reallocation would move the strings, and a short text, which usually sits inside the
  // string object itself, would move with them and leave the pointers given out by t() dangling.
  std::deque<std::string> texts_;
};

using ArenaEvents = EventsTest;
using ContactEvents = EventsTest;
using ChatEvents = EventsTest;
using DiagEvents = EventsTest;
using VoiceEvents = EventsTest;
using ConnectionEvents = EventsTest;
using EventsIndex = EventsTest;
using EventsDispatch = EventsTest;

// gtk_label_get_text() gives the label's text without markup and in full, even where the column
// shows it with an ellipsis. A handler that set "<b>x</b>" as markup would therefore read back as
// "x", which is how the comparisons with raw tags tell the two apart.
std::string label_text(GtkWidget *window, const char *name) {
  return gtk_label_get_text(GTK_LABEL(lookup_widget(window, name)));
}

// What each dialog answered was: the password dialog asks with an entry,
// the refusal is a message box.
std::vector<std::string> kinds(const DialogAnswerer &answered) {
  std::vector<std::string> out;
  for (const DialogSeen &d : answered.seen()) out.push_back(d.has_entry ? "password" : "refusal");
  return out;
}

// Names a picture by comparing pointers, not pixels, so a row must hold the very pixbuf the
// program loaded. "-" is an empty cell and "?" a picture that is none of these. Should two of the
// variables hold the same pixbuf, the name further up the list wins.
std::string picture_name(GdkPixbuf *p) {
  // Built anew on each call and not static, so that it holds what the picture variables point to
  // at that moment. An entry that is still null can't match by accident, since a null p has
  // returned before the loop.
  const std::pair<GdkPixbuf *, const char *> names[] = {
      {pixmap_idle_user, "idle"},        {pixmap_busy_user, "busy"},
      {pixmap_host_user, "host"},        {pixmap_dedicated_user, "dedicated"},
      {default_arena_no_pass, "arena"},  {default_arena_pass, "arena+pass"},
      {default_user_arena_no_pass, "user-arena"}, {default_user_arena_pass, "user-arena+pass"},
      {default_pixmap, "offline"},       {default_pixmap_online, "online"},
      {TalkingMark(), "talking"}};
  if (!p) return "-";
  for (const auto &n : names)
    if (n.first == p) return n.second;
  return "?";
}

// Each row of `store` in display order as its cells joined by '|'.
std::vector<std::string> rows(GtkTreeModel *model) {
  std::vector<std::string> out;
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok;
       ok = gtk_tree_model_iter_next(model, &iter)) {
    std::string row;
    // The column's type decides how the cell is written. A string that is null becomes "(null)",
    // apart from an empty one, and a type not named here leaves the cell blank but keeps its bar.
    // So "bob|idle|0|-||-" is a name, a picture, a ping, an empty picture, an empty text and
    // another empty picture. A column added to a store changes these strings in every test that
    // compares whole rows.
    for (int c = 0; c < gtk_tree_model_get_n_columns(model); c++) {
      GValue v = G_VALUE_INIT;
      // The value must be zeroed and untyped when it goes in: GTK gives it the column's type
      // itself.
      gtk_tree_model_get_value(model, &iter, c, &v);
      if (c) row += "|";
      if (G_VALUE_HOLDS_STRING(&v))
        row += g_value_get_string(&v) ? g_value_get_string(&v) : "(null)";
      else if (G_VALUE_HOLDS(&v, GDK_TYPE_PIXBUF))
        row += picture_name(GDK_PIXBUF(g_value_get_object(&v)));
      else if (G_VALUE_HOLDS_UINT(&v))
        row += std::to_string(g_value_get_uint(&v));
      else if (G_VALUE_HOLDS_INT(&v))
        row += std::to_string(g_value_get_int(&v));
      // Gives back the string copy or the picture reference the value holds; without it each cell
      // read would leak one.
      g_value_unset(&v);
    }
    out.push_back(row);
  }
  return out;
}

std::vector<std::string> rows(GtkListStore *store) { return rows(GTK_TREE_MODEL(store)); }

// Compares whole strings, so looking for "user7" is not satisfied by "user70".
bool holds(const std::vector<std::string> &v, const std::string &s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

using Rows = std::vector<std::string>;

// --- the arena tree --------------------------------------------------------------

TEST_F(ArenaEvents, ArenaListing) {
  using Step = std::function<void(EventsTest &)>;
  struct Case {
    const char *what;
    // Run one after the other, each event fired and applied before the next. What a burst does to
    // the same rows is left to ABurstShowsEachRowsLastValue.
    std::vector<Step> steps;
    Rows arenas;  // path|picture|users|private|name|locked, in display order
  };
  // The rows come out sorted by path and not by arrival, so Arena/Halo stands before Arena/Quake
  // though it was fired second. The name column is the last piece of the path with slashes at the
  // end passed over: "Arena/Games/" gives "Games" and "///" gives nothing. A second listing of a
  // path changes neither counts, picture nor lock, whichever of the two events brings it; only the
  // count events do that, or a removal followed by a new listing.
  const Case cases[] = {
      {"a sub-arena and a locked user arena",
       {[](EventsTest &e) { e.sub(WEX_SUB_VECTOR, "Arena/Quake", 5, 2, 0); },
        [](EventsTest &e) { e.sub(WEX_USER_SUB_VECTOR, "Arena/Halo", 1, 0, 7); }},
       {"Arena/Halo|user-arena+pass|1|0|Halo|1", "Arena/Quake|arena|5|2|Quake|0"}},
      {"a locked arena and an open user arena",
       {[](EventsTest &e) { e.sub(WEX_SUB_VECTOR, "Arena/A", 0, 0, 1); },
        [](EventsTest &e) { e.sub(WEX_USER_SUB_VECTOR, "Arena/B", 0, 0, 0); }},
       {"Arena/A|arena+pass|0|0|A|1", "Arena/B|user-arena|0|0|B|0"}},
      {"listed again: counts stay, no second row",
       {[](EventsTest &e) { e.sub(WEX_SUB_VECTOR, "Arena/A", 3, 1, 0); },
        [](EventsTest &e) { e.sub(WEX_SUB_VECTOR, "Arena/A", 9, 9, 1); },
        [](EventsTest &e) { e.sub(WEX_USER_SUB_VECTOR, "Arena/A", 9, 9, 1); }},
       {"Arena/A|arena|3|1|A|0"}},
      {"counts updated by either event",
       {[](EventsTest &e) { e.sub(WEX_SUB_VECTOR, "Arena/A", 3, 1, 0); },
        [](EventsTest &e) { e.sub(WEX_SUB_VECTOR, "Arena/B", 3, 1, 0); },
        [](EventsTest &e) { e.counts(WEX_SPECIFIC_COUNT, "Arena/A", 10, 4); },
        [](EventsTest &e) { e.counts(WEX_SUB_VECTOR_UPDATE, "Arena/B", 11, 5); }},
       {"Arena/A|arena|10|4|A|0", "Arena/B|arena|11|5|B|0"}},
      {"count for an unlisted arena, key compared exactly",
       {[](EventsTest &e) { e.sub(WEX_SUB_VECTOR, "Arena/A", 3, 1, 0); },
        [](EventsTest &e) { e.counts(WEX_SPECIFIC_COUNT, "arena/a", 10, 4); },
        [](EventsTest &e) { e.counts(WEX_SPECIFIC_COUNT, "Arena/A/", 10, 4); }},
       {"Arena/A|arena|3|1|A|0"}},
      {"short names of odd paths",
       {[](EventsTest &e) { e.sub(WEX_SUB_VECTOR, "Arena/Games/", 0, 0, 0); },
        [](EventsTest &e) { e.sub(WEX_SUB_VECTOR, "///", 0, 0, 0); },
        [](EventsTest &e) { e.sub(WEX_SUB_VECTOR, "Top", 0, 0, 0); }},
       {"///|arena|0|0||0", "Arena/Games/|arena|0|0|Games|0", "Top|arena|0|0|Top|0"}},
      {"removal of a listed and an unlisted arena",
       {[](EventsTest &e) { e.sub(WEX_SUB_VECTOR, "Arena/A", 0, 0, 0); },
        [](EventsTest &e) { e.sub(WEX_SUB_VECTOR, "Arena/AB", 0, 0, 0); },
        [](EventsTest &e) { e.fire_text(WEX_REMOVE_SUB_VECTOR, "Arena/A"); },
        [](EventsTest &e) { e.fire_text(WEX_REMOVE_SUB_VECTOR, "Arena/X"); }},
       {"Arena/AB|arena|0|0|AB|0"}},
      {"removed, then listed anew",
       {[](EventsTest &e) { e.sub(WEX_SUB_VECTOR, "Arena/A", 1, 1, 0); },
        [](EventsTest &e) { e.fire_text(WEX_REMOVE_SUB_VECTOR, "Arena/A"); },
        [](EventsTest &e) { e.sub(WEX_SUB_VECTOR, "Arena/A", 2, 2, 1); }},
       {"Arena/A|arena+pass|2|2|A|1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The handle is a GtkTreeModel and not a GtkListStore, so it is emptied through ClearRows().
    // Without this the rows of one case would still be listed, and block a new listing of the same
    // path, in the next.
    ClearRows(arenas);
    for (const Step &s : c.steps) s(*this);
    EXPECT_EQ(rows(arenas), c.arenas);
  }
}

TEST_F(ArenaEvents, UnlistedArenaUpdateAsksForTheListingAgain) {
  // The request names the arena the library is in, so the login and the arena have to be there
  // first.
  ASSERT_NO_FATAL_FAILURE(login());
  ASSERT_NO_FATAL_FAILURE(enter_arena("Arena/Quake"));
  sub(WEX_SUB_VECTOR, "Arena/Quake/A", 1, 0, 0);
  // sent() hands out the requests since the last call and forgets them. Called for nothing but
  // that, it drops what entering the arena sent, so that the next comparison sees just the request
  // the event caused.
  sent();
  counts(WEX_SUB_VECTOR_UPDATE, "Arena/Quake/A", 2, 0);
  EXPECT_EQ(sent(), Rows{}) << "a listed arena needs no new listing";
  // Arena/Quake/B has no row, so its update can't be applied. The front end asks for the whole
  // listing of the current arena instead, and adds no row by itself: the last check still finds A
  // alone.
  counts(WEX_SUB_VECTOR_UPDATE, "Arena/Quake/B", 2, 0);
  EXPECT_EQ(sent(), Rows{"WEX_CLIENT_GET_VECTORS;Arena/Quake;"});
  counts(WEX_SPECIFIC_COUNT, "Arena/Quake/B", 2, 0);
  EXPECT_EQ(sent(), Rows{});
  EXPECT_EQ(rows(arenas), Rows{"Arena/Quake/A|arena|2|0|A|0"});
}

TEST_F(ArenaEvents, NewListingEmptiesTheArenaLists) {
  ASSERT_NO_FATAL_FAILURE(login());
  struct Case {
    const char *what;
    std::string arena;  // the library's current arena
    int32_t cancreate;
    bool create_sensitive;
  };
  // Only a flag of exactly 1 lets the user create an arena; 2 counts as no. The button follows the
  // record's flag, the mode and my_arena the arena the library is in.
  const Case cases[] = {
      {"may create", "Arena/Quake", 1, true},
      {"may not create", "Arena/Quake/Deep", 0, false},
      {"odd flag", "Arena/Halo", 2, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sub(WEX_SUB_VECTOR, "Arena/Old", 1, 0, 0);
    fire_text(WEX_JOINS_VECTOR, "ghost");
    ASSERT_NO_FATAL_FAILURE(enter_arena(c.arena));
    // Set to the opposite of what the case expects, so the state found afterwards can only have
    // come from the event.
    gtk_widget_set_sensitive(widget("create_arena_button"), !c.create_sensitive);
    fire_record(WEX_VECTOR, VECTOR{t(c.arena), c.cancreate});
    EXPECT_EQ(rows(arenas), Rows{});
    EXPECT_EQ(rows(user_vect_list), Rows{});
    EXPECT_EQ(std::string(my_arena), c.arena);
    EXPECT_EQ(bool(gtk_widget_get_sensitive(widget("create_arena_button"))), c.create_sensitive);
    EXPECT_EQ(CurrentModel().mode, 2);
    // The index was emptied with the store: the old names come back as new rows.
    fire_text(WEX_JOINS_VECTOR, "ghost");
    EXPECT_EQ(rows(user_vect_list), Rows{"ghost|idle|0|-||-"});
    fire_text(WEX_LEAVES_VECTOR, "ghost");
  }

  // No current arena: messenger mode, my_arena and the button untouched.
  sub(WEX_SUB_VECTOR, "Arena/Old", 1, 0, 0);
  fire_text(WEX_JOINS_VECTOR, "ghost");
  // Puts the library itself in no arena. The handler goes by that as well as by the record, so the
  // record fired below is not enough to get messenger mode.
  auto got = feed("WEX_CLIENT_VECTOR;;1;");
  ASSERT_EQ(got.size(), 1u);
  // A marker planted to see that it is left alone. The button is switched on for the same reason:
  // the record below carries a 0, which in an arena would have switched it off.
  g_strlcpy(my_arena, "Arena/Kept", sizeof my_arena);
  gtk_widget_set_sensitive(widget("create_arena_button"), TRUE);
  fire_record(WEX_VECTOR, VECTOR{t(""), 0});
  EXPECT_EQ(rows(arenas), Rows{});
  EXPECT_EQ(rows(user_vect_list), Rows{});
  EXPECT_EQ(std::string(my_arena), "Arena/Kept");
  EXPECT_TRUE(gtk_widget_get_sensitive(widget("create_arena_button")));
  EXPECT_EQ(CurrentModel().mode, 1);
}

// --- users of the current arena -------------------------------------------------

TEST_F(ArenaEvents, ArenaUsers) {
  using Step = std::function<void(EventsTest &)>;
  struct Case {
    const char *what;
    std::vector<Step> steps;
    Rows users;  // name|picture|ping|unused
  };
  // These helpers make the steps of the table. The steps run long after the helper has returned,
  // so they take its arguments by value; a reference to them would dangle.
  auto joins = [](const char *name) {
    return Step([name](EventsTest &e) { e.fire_text(WEX_JOINS_VECTOR, name); });
  };
  auto leaves = [](const char *name) {
    return Step([name](EventsTest &e) { e.fire_text(WEX_LEAVES_VECTOR, name); });
  };
  auto ping = [](const char *name, uint32_t ms, uint32_t status) {
    return Step([=](EventsTest &e) { e.ping(name, ms, status); });
  };
  // A ping does two jobs: it updates a listed user and adds an unlisted one, but only with a
  // status from 0 to 3. With 4 or 7 the whole record is dropped, the ping time too: bob pinged
  // with 120 and status 7 stays at idle and 0. Joining again resets nothing, and names must match
  // to the letter, so leaving as "bob" removes neither "bobby" nor "Bob".
  const Case cases[] = {
      {"joins idle with no ping", {joins("bob")}, {"bob|idle|0|-||-"}},
      {"joins twice: one row, no ghost after leaving",
       {joins("bob"), joins("bob"), leaves("bob")},
       {}},
      {"joined twice keeps its status", {joins("bob"), ping("bob", 40, 2), joins("bob")},
       {"bob|host|40|-||-"}},
      {"bob leaving keeps bobby", {joins("bobby"), joins("bob"), leaves("bob")}, {"bobby|idle|0|-||-"}},
      {"leaving is case-sensitive", {joins("Bob"), leaves("bob")}, {"Bob|idle|0|-||-"}},
      {"unknown user leaving", {joins("bob"), leaves("carol")}, {"bob|idle|0|-||-"}},
      {"each status its picture",
       {ping("a", 1, 0), ping("b", 2, 1), ping("c", 3, 2), ping("d", 4, 3)},
       {"a|idle|1|-||-", "b|busy|2|-||-", "c|host|3|-||-", "d|dedicated|4|-||-"}},
      {"ping of a listed user", {joins("bob"), ping("bob", 120, 1)}, {"bob|busy|120|-||-"}},
      {"unknown status changes and adds nothing",
       {joins("bob"), ping("bob", 120, 7), ping("carol", 5, 7), ping("dave", 5, 4)},
       {"bob|idle|0|-||-"}},
      {"pinged user then leaves", {ping("bob", 9, 3), leaves("bob")}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ClearRows(user_vect_list);
    for (const Step &s : c.steps) s(*this);
    EXPECT_EQ(rows(user_vect_list), c.users);
  }
}

TEST_F(ArenaEvents, ArenaStatusAndArenaMessage) {
  empty_chat_pane();
  // Status 2 is the number that gives a user the host picture in a ping; for the own user it ends
  // up in my_status and presses the hosting button.
  fire_record(WEX_ARENA_STATUS, ARENA_STATUS{2, 1});
  EXPECT_EQ(my_status, 2);
  EXPECT_TRUE(gtk_toggle_tool_button_get_active(GTK_TOGGLE_TOOL_BUTTON(widget("hosting_button"))));
  // The message keeps its tag and its %s, so it was used neither as markup nor as a format on its
  // way to the pane.
  fire_record(WEX_ARENA_PM, ARENA_PM{t("bob"), t("hi <b>%s</b>")});
  EXPECT_EQ(chat_text(), "ArenaPM[bob]: hi <b>%s</b>\n");
}

TEST_F(EventsIndex, BigStoreUpdatesThroughTheIndex) {
  constexpr int kUsers = 10000;
  // All joins are fired in one call, so they go through the queue as a burst. The name is a local
  // that dies at the end of each round, which is fine because the event's text is copied before
  // onEvent() returns.
  on_receive_thread([] {
    for (int i = 0; i < kUsers; i++) {
      std::string name = "user" + std::to_string(i);
      onEvent(WEX_JOINS_VECTOR, &name[0], int(name.size()));
    }
  });
  ASSERT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(user_vect_list), nullptr), kUsers);
  ping("user7", 70, 3);
  ping("user9999", 99, 1);
  ping("user10000", 5, 2);  // not listed: added
  fire_text(WEX_LEAVES_VECTOR, "user0");
  fire_text(WEX_LEAVES_VECTOR, "user5000");
  fire_text(WEX_JOINS_VECTOR, "user7");  // listed: no second row

  // Keyed by the part before the first bar, since the users' order is of no interest here. The
  // count works out as 10000 joined, one added by its ping and two gone: 9999.
  std::map<std::string, std::string> by_name;
  for (const std::string &r : rows(user_vect_list)) by_name[r.substr(0, r.find('|'))] = r;
  EXPECT_EQ(by_name.size(), size_t(kUsers - 1));
  EXPECT_EQ(by_name["user7"], "user7|dedicated|70|-||-");
  EXPECT_EQ(by_name["user9999"], "user9999|busy|99|-||-");
  EXPECT_EQ(by_name["user10000"], "user10000|host|5|-||-");
  EXPECT_EQ(by_name["user1"], "user1|idle|0|-||-");
  EXPECT_EQ(by_name.count("user0"), 0u);
  EXPECT_EQ(by_name.count("user5000"), 0u);
}

TEST_F(EventsIndex, StoreChangedElsewhereStillFindsItsRows) {
  fire_text(WEX_ADD_CONTACT, "bob");
  fire_text(WEX_ADD_CONTACT, "carol");
  // Empties the store behind the handlers' back. Whatever they remember about where bob's row is
  // has become wrong, and the next event must notice it: taken as still listed, bob would not come
  // back.
  gtk_list_store_clear(user_list);
  fire_text(WEX_ADD_CONTACT, "bob");
  EXPECT_EQ(column_values(user_list, USER_NICK), Rows{"bob"});
  GtkTreeIter iter;
  // A row put in without an event, with just two columns set. The others keep the store's
  // defaults, 0 for numbers and null for texts, which explains the "(null)" cells below. The first
  // -1 appends the row, the last one ends the argument list.
  gtk_list_store_insert_with_values(user_list, &iter, -1, USER_NICK, "dave", USER_PICTURE,
                                    default_pixmap, -1);
  fire_text(WEX_CONTACT_ONLINE, "dave");
  fire_text(WEX_ADD_CONTACT, "dave");
  EXPECT_EQ(rows(user_list), (Rows{"bob|offline|0||0||-", "dave|online|0|(null)|1|(null)|-"}));
}

// --- what the user may do to others in the arena ----------------------------------

// The library's events reach the front end as in the program, so that the
// front end asks about the privilege lists that the engine's messages
// really filled.  The marker of each feed is left out: it would show in
// the status bar.
void recorded_and_handled(WEXEVENT id, void *data, int data_size) {
  Events::callback(id, data, data_size);
  if (id != WEX_STATUS) onEvent(id, data, data_size);
}

// Runs the whole way from the wire to the buttons: a datagram is decoded by the library, its
// callback passes the event to onEvent(), the main loop applies it, and the handlers then look at
// the privilege lists the library has just filled. Firing the events by hand would leave those
// lists empty. The base is started already logged in.
class ModerationTools : public EventsTest {
 protected:
  ModerationTools() : EventsTest(Start::kLoggedIn) {}

  void SetUp() override {
    EventsTest::SetUp();
    // Replaces the callback that merely records, and so comes after the base class has set the
    // library up. From here on a feed() reaches the windows as well.
    ReInit(recorded_and_handled);
  }

  // The engine's datagrams, each decoded and then applied by the main loop.
  void engine_says(const Rows &datagrams) {
    // The datagrams are decoded first and applied together in one pass, so the handlers of the
    // earlier ones already see the library's state after the last. The requests they caused are
    // thrown away, as these tests look at the buttons alone.
    for (const std::string &d : datagrams) feed(d);
    pump_events();
    sent();
  }

  // "kick|ban|bangame" for the buttons the user may press now.
  static std::string offered() {
    std::string out;
    for (const char *name : {"kick_button", "ban_button", "bangame_button"}) {
      // This asks whether the button can really be pressed, which also takes its parents being
      // sensitive. gtk_widget_get_sensitive() would report the button's own flag and miss a
      // greyed-out container.
      if (!gtk_widget_is_sensitive(widget(name))) continue;
      if (!out.empty()) out += "|";
      // Cuts the common ending off: "kick_button" has 11 characters, "_button" 7, so the first 4
      // stay.
      out += std::string(name, strlen(name) - strlen("_button"));
    }
    return out;
  }
};

// Kick, ban and ban-from-game are offered exactly while the own user holds
// rights in the current arena: they follow the login, each arena entered
// and each list the engine sends, and a rights-holder's name in any case.
TEST_F(ModerationTools, OfferedExactlyWhileTheUserHoldsRightsInTheArena) {
  const std::string W = "WEX_CLIENT_";
  const std::string all = "kick|ban|bangame";
  struct Step {
    const char *what;
    Rows datagrams;
    std::string offered;
  };
  // One story and not separate cases: each step starts from what the ones before it left. The
  // moderator list of Arena/Xbox outlives the trip to the messenger, so coming back is enough to
  // get the buttons again, and the admin list "root/alice" outlives the login as carol. Names in a
  // list are separated by a slash, and a lone slash empties it.
  const Step steps[] = {
      {"the views up, nobody named yet", {}, ""},
      {"in an arena the user has no rights in",
       {W + "USER_DATA;alice;", W + "VECTOR;Arena/Lounge;0;", W + "ADMIN_PRIVILEGES;root;",
        W + "MODERATOR_PRIVILEGES;Arena/Lounge;bob;"},
       ""},
      {"in an arena the user moderates", {W + "VECTOR;Arena/Xbox;1;", W + "MODERATOR_PRIVILEGES;Arena/Xbox;ALICE;"},
       all},
      {"out to the messenger", {W + "VECTOR;0;"}, ""},
      {"back in, the list still held", {W + "VECTOR;Arena/Xbox;1;"}, all},
      {"the moderator list emptied", {W + "MODERATOR_PRIVILEGES;Arena/Xbox;/;"}, ""},
      {"made an admin", {W + "ADMIN_PRIVILEGES;root/alice;"}, all},
      {"logged in as someone else", {W + "USER_DATA;carol;", W + "LOGGED_IN;"}, ""},
      {"and back", {W + "USER_DATA;alice;"}, all},
      {"no longer an admin", {W + "ADMIN_PRIVILEGES;root;"}, ""},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    engine_says(s.datagrams);
    EXPECT_EQ(offered(), s.offered);
  }
}

// News of the rights that waits in the queue behind other news is news
// all the same: a burst of lists ends with the last one's answer.
TEST_F(ModerationTools, ABurstOfListsEndsWithTheLastWord) {
  const std::string W = "WEX_CLIENT_";
  engine_says({W + "USER_DATA;alice;", W + "VECTOR;Arena/Xbox;1;"});
  ASSERT_EQ(offered(), "");
  // Each round makes alice an admin and takes it back, ending with root as the only admin and x as
  // the only moderator. The single datagram fed after the loop then makes her a moderator, so the
  // answer must be yes; the second burst ends the other way round. A handler that kept an answer
  // from the middle would get one of the two wrong.
  for (int i = 0; i < 50; i++) {
    engine.reply(W + "ADMIN_PRIVILEGES;alice;");
    engine.reply(W + "MODERATOR_PRIVILEGES;Arena/Xbox;x;");
    engine.reply(W + "ADMIN_PRIVILEGES;root;");
  }
  engine_says({W + "MODERATOR_PRIVILEGES;Arena/Xbox;alice;"});
  EXPECT_EQ(offered(), "kick|ban|bangame");
  engine_says({W + "ADMIN_PRIVILEGES;alice;", W + "MODERATOR_PRIVILEGES;Arena/Xbox;x;", W + "ADMIN_PRIVILEGES;root;"});
  EXPECT_EQ(offered(), "");
}

// --- contacts ---------------------------------------------------------------------

TEST_F(ContactEvents, ContactList) {
  using Step = std::function<void(EventsTest &)>;
  // The four short helpers below only fix the event id. The name and the id are copied into the
  // step, since it runs after the helper is gone.
  auto text = [](WEXEVENT id, const char *name) {
    return Step([=](EventsTest &e) { e.fire_text(id, name); });
  };
  auto add = [&](const char *n) { return text(WEX_ADD_CONTACT, n); };
  auto on = [&](const char *n) { return text(WEX_CONTACT_ONLINE, n); };
  auto off = [&](const char *n) { return text(WEX_CONTACT_OFFLINE, n); };
  auto del = [&](const char *n) { return text(WEX_REMOVE_CONTACT, n); };
  auto ping = [](const char *n, const char *state, uint32_t ms) {
    return Step([=](EventsTest &e) { e.contact_ping(n, state, ms); });
  };
  struct Case {
    const char *what;
    std::vector<Step> steps;
    Rows contacts;  // name|picture|ping|where|online|arena|own picture
  };
  // Being online and being somewhere are kept apart: a ping fills in time and whereabouts but
  // doesn't turn the contact online, and going online leaves both as they are. Going offline
  // blanks the two whereabouts cells and keeps the last ping. The arena cell is the last piece of
  // the path, so "Arena/Games/Quake" gives "Quake", while "//" has no piece to give.
  const Case cases[] = {
      {"added offline", {add("bob")}, {"bob|offline|0||0||-"}},
      {"added twice: one row, none after removal", {add("bob"), add("bob"), del("bob")}, {}},
      {"added again keeps its state", {add("bob"), on("bob"), add("bob")}, {"bob|online|0||1||-"}},
      {"online keeps ping and whereabouts",
       {add("bob"), ping("bob", "Arena/Quake", 30), on("bob")},
       {"bob|online|30|Arena/Quake|1|Quake|-"}},
      {"offline clears whereabouts, keeps ping",
       {add("bob"), on("bob"), ping("bob", "Arena/Quake", 30), off("bob")},
       {"bob|offline|30||0||-"}},
      {"ping without a state", {add("bob"), ping("bob", "", 12)},
       {"bob|offline|12|Messenger Mode|0|Messenger Mode|-"}},
      {"ping in a deep arena", {add("bob"), ping("bob", "Arena/Games/Quake", 12)},
       {"bob|offline|12|Arena/Games/Quake|0|Quake|-"}},
      {"ping in a path ending in a slash", {add("bob"), ping("bob", "Arena/Games/", 12)},
       {"bob|offline|12|Arena/Games/|0|Games|-"}},
      {"ping in a path of slashes", {add("bob"), ping("bob", "//", 12)},
       {"bob|offline|12|//|0||-"}},
      {"events for unlisted contacts add nothing",
       {add("bob"), ping("carol", "", 1), on("carol"), off("carol"), del("carol")},
       {"bob|offline|0||0||-"}},
      {"bob removed keeps bobby", {add("bobby"), add("bob"), del("bob")}, {"bobby|offline|0||0||-"}},
      {"names are compared case-sensitively", {add("Bob"), on("bob"), del("BOB")},
       {"Bob|offline|0||0||-"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gtk_list_store_clear(user_list);
    for (const Step &s : c.steps) s(*this);
    EXPECT_EQ(rows(user_list), c.contacts);
  }
}

TEST_F(ContactEvents, PrivateMessageInTheChatPane) {
  empty_chat_pane();
  // In a printf format %n is an instruction to store a number through a pointer; here it has to
  // come out as two characters. The prefix PVT sets private messages apart from the ArenaPM of the
  // arena.
  fire_record(WEX_PM, PM{t("carol"), t("psst %n")});
  EXPECT_EQ(chat_text(), "PVT[carol]: psst %n\n");
}

// --- the chat room -------------------------------------------------------------------

TEST_F(ChatEvents, ChatUsers) {
  using Step = std::function<void(EventsTest &)>;
  auto joins = [](const char *n, int admin, int mod) {
    return Step([=](EventsTest &e) { e.joins_chat(n, admin, mod); });
  };
  auto leaves = [](const char *n) { return Step([=](EventsTest &e) { e.leaves_chat(n); }); };
  struct Case {
    const char *what;
    std::vector<Step> steps;
    Rows users;
  };
  // The label is part of the stored name, but the leaving event brings the bare name. The row must
  // therefore be found whatever label it has, and without matching a part of another name: "bob"
  // takes "bob (Admin)" away, but neither "bobby" nor, with "lic", "alice". A join with other
  // flags rewrites the label in the row already there.
  const Case cases[] = {
      {"plain, admin, moderator",
       {joins("ann", 0, 0), joins("bob", 1, 0), joins("cy", 0, 1)},
       {"ann", "bob (Admin)", "cy (Mod)"}},
      {"admin wins over moderator", {joins("bob", 1, 1)}, {"bob (Admin)"}},
      {"joins twice alike: one row", {joins("bob", 0, 1), joins("bob", 0, 1)}, {"bob (Mod)"}},
      {"bare name relabelled", {joins("bob", 0, 0), joins("bob", 0, 1)}, {"bob (Mod)"}},
      {"moderator made admin: relabelled", {joins("bob", 0, 1), joins("bob", 1, 0)},
       {"bob (Admin)"}},
      {"admin no more: relabelled", {joins("bob", 1, 0), joins("bob", 0, 0)}, {"bob"}},
      {"bob leaving keeps bobby, listed first",
       {joins("bob", 0, 0), joins("bobby", 0, 0), leaves("bob")},
       {"bobby"}},
      {"bob leaving keeps bobby, listed alone", {joins("bobby", 0, 0), leaves("bob")}, {"bobby"}},
      {"labelled user leaves", {joins("bob", 1, 0), joins("cy", 0, 1), leaves("bob"), leaves("cy")},
       {}},
      {"relabelled user leaves with no ghost",
       {joins("bob", 0, 0), joins("bob", 0, 1), leaves("bob")},
       {}},
      // The index must not keep the old label of the row it relabelled.
      {"relabelled user leaves and comes back",
       {joins("bob", 0, 0), joins("bob", 0, 1), leaves("bob"), joins("bob", 0, 1)},
       {"bob (Mod)"}},
      {"part of a name is not the user", {joins("alice", 0, 0), leaves("lic")}, {"alice"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gtk_list_store_clear(chat_list);
    for (const Step &s : c.steps) s(*this);
    EXPECT_EQ(column_values(chat_list, CHAT_NICK), c.users);
  }
}

TEST_F(ChatEvents, LinesAndRoomChange) {
  fire_text(WEX_CHATMODE, "General Chat");
  empty_chat_pane();
  fire_record(WEX_CHAT, CHAT{t("General Chat"), t("bob"), t("hello")});
  // The room named in the record doesn't decide where the line goes: this one shows in the current
  // room's pane like the one before.
  fire_record(WEX_CHAT, CHAT{t("ignored"), t("ann"), t("<i>hi</i>")});
  EXPECT_EQ(chat_text(), "bob: hello\nann: <i>hi</i>\n");

  // This puts a line in the room's history besides the row in the list. It shows up in the text
  // compared after the return to the room.
  joins_chat("bob", 0, 0);
  fire_text(WEX_CHATMODE, "Arena/Quake");
  EXPECT_EQ(column_values(chat_list, CHAT_NICK), Rows{});
  EXPECT_EQ(label_text(main_window, "current_arena_label"), "Current Arena: Arena/Quake");
  EXPECT_EQ(chat_text(), "") << "the new room's own history";
  fire_text(WEX_CHATMODE, "General Chat");
  EXPECT_EQ(label_text(main_window, "current_arena_label"), "Current Arena: General Chat");
  // The place is the label's to tell: the title stays the program's, which
  // is how window lists and the end-to-end tests know the window.
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(main_window)), "zIruZA (Preview Release!)");
  EXPECT_EQ(chat_text(),
            "bob: hello\nann: <i>hi</i>\n*** bob joined the room\n\u2014 you left General Chat \u2014\n")
      << "the lines of the room, kept";
  joins_chat("bob", 0, 0);
  EXPECT_EQ(column_values(chat_list, CHAT_NICK), Rows{"bob"}) << "the index was emptied too";

  fire_text(WEX_CHATMODE, "");
  EXPECT_EQ(label_text(main_window, "current_arena_label"), "Current Arena: ");
  EXPECT_EQ(column_values(chat_list, CHAT_NICK), Rows{});
}

// --- diagnostics ------------------------------------------------------------------------

TEST_F(DiagEvents, Consoles) {
  struct Case {
    const char *what;
    std::vector<std::pair<WEXEVENT, const char *>> events;
    Rows consoles;  // in arrival order: the store is not sorted
  };
  // Being seen adds a console as "XBox OK" but changes nothing about one already listed. A failure
  // adds the console or overwrites its state, and stays: seeing the console again doesn't clear
  // it. Addresses are compared to the letter, so "aa" and "AA" are two consoles.
  const Case cases[] = {
      {"seen", {{WEX_LOCAL_DEVICE, "00:11"}, {WEX_LOCAL_DEVICE, "00:22"}},
       {"00:11|XBox OK", "00:22|XBox OK"}},
      {"seen twice", {{WEX_LOCAL_DEVICE, "00:11"}, {WEX_LOCAL_DEVICE, "00:11"}}, {"00:11|XBox OK"}},
      {"failure stays", {{WEX_DHCP_FAILURE, "00:11"}, {WEX_LOCAL_DEVICE, "00:11"}},
       {"00:11|DHCP Failure"}},
      {"failure of a seen console",
       {{WEX_LOCAL_DEVICE, "00:11"}, {WEX_LOCAL_DEVICE, "00:22"}, {WEX_DHCP_FAILURE, "00:22"},
        {WEX_DHCP_FAILURE, "00:22"}},
       {"00:11|XBox OK", "00:22|DHCP Failure"}},
      {"case matters", {{WEX_LOCAL_DEVICE, "aa"}, {WEX_DHCP_FAILURE, "AA"}},
       {"aa|XBox OK", "AA|DHCP Failure"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gtk_list_store_clear(consoles);
    for (const auto &e : c.events) fire_text(e.first, e.second);
    EXPECT_EQ(rows(consoles), c.consoles);
  }
}

// The defaults are the plain case. The table sets the leading members in this order and leaves the
// rest, so {"o", "e", "1"} changes orb, card and lock; to reach the version a case has to spell
// out the rate as well. Keep the order when adding a member, or put it last.
struct MetricsInput {
  std::string orbname = "orb1.example";
  std::string adapter = "eth0";
  std::string locked = "0";
  uint32_t rate = 0;
  std::string version = "1.0";
};

TEST_F(DiagEvents, MetricsLabels) {
  struct Case {
    const char *what;
    MetricsInput in;
    std::map<std::string, std::string> labels;
  };
  const std::string s18(18, 'o'), s16(16, 'n');
  const std::string long_version(200, 'v');
  // After "Version: x", 44 two-byte characters fill 98 bytes of the 99:
  // the 45th would be cut in half and is dropped whole.
  std::string accented = "x";
  for (int i = 0; i < 60; i++) accented += "\xc3\xa9";
  // Two limits meet here. The orb's name is cut after 18 characters and the card's after 16,
  // counted in characters: 17 letters and one two-byte letter still fit. Other labels are cut to
  // 99 bytes with their caption: "Version: " takes 9, so 90 of the 200 letters stay. The lock goes
  // by the first character alone, so "10" is locked while "01" and an empty text are not.
  const Case cases[] = {
      {"plain",
       {},
       {{"orb_label", "orb1.example"},
        {"pub_ip_label", "IP: 1.2.3.4"},
        {"pub_port_label", "Port:3074"},
        {"net_reach_label", "Reachable: Yes"},
        {"net_card_label", "Network Card:eth0"},
        {"locked_label", "Locked: No"},
        {"tec_label", "Technology: UPnP"},
        {"engine_stat_label", "Engine: 0/0 B/sec"},
        {"chat_stat_label", "Chat: 0/0 B/sec"},
        {"orb_stat_label", "Raz: 0/0 B/sec"},
        {"ver_label", "Version: 1.0"},
        {"platform_label", "Platform: Linux"},
        {"signed_label", "Signed: Doru team"}}},
      {"orb name of 18 fits", {s18}, {{"orb_label", s18}}},
      {"orb name of 19 is cut", {s18 + "x"}, {{"orb_label", s18 + "..."}}},
      {"card of 16 on one line", {"o", s16}, {{"net_card_label", "Network Card:" + s16}}},
      {"card of 17 cut on a second line",
       {"o", s16 + "x"},
       {{"net_card_label", "Network Card:\n" + s16 + "..."}}},
      {"orb name cut by characters",
       {std::string(17, 'o') + "\xc3\xa9\xc3\xa9"},
       {{"orb_label", std::string(17, 'o') + "\xc3\xa9..."}}},
      {"locked", {"o", "e", "1"}, {{"locked_label", "Locked: Yes"}}},
      {"locked by the first character", {"o", "e", "10"}, {{"locked_label", "Locked: Yes"}}},
      {"not locked", {"o", "e", "01"}, {{"locked_label", "Locked: No"}}},
      {"empty lock text", {"o", "e", ""}, {{"locked_label", "Locked: No"}}},
      {"rates above the signed range",
       {"o", "e", "0", 4000000000u},
       {{"engine_stat_label", "Engine: 4000000001/4000000000 B/sec"},
        {"chat_stat_label", "Chat: 4000000003/4000000002 B/sec"},
        {"orb_stat_label", "Raz: 4000000005/4000000004 B/sec"}}},
      {"long text cut to 99", {"o", "e", "0", 0, long_version},
       {{"ver_label", "Version: " + std::string(90, 'v')}}},
      {"cut never splits a character", {"o", "e", "0", 0, accented},
       {{"ver_label", "Version: " + accented.substr(0, 89)}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    METRICS m{};
    m.orbname = t(c.in.orbname);
    m.reachable = t("Yes");
    m.myip = t("1.2.3.4");
    m.myport = 3074;
    m.engine_version = t(c.in.version);
    m.engine_platform = t("Linux");
    m.engine_author = t("Doru team");
    m.adapter = t(c.in.adapter);
    m.locked = t(c.in.locked);
    m.engine_up = c.in.rate;
    // The rates differ by one each so that a swapped pair or a wrong field shows in the label,
    // where down stands before up. From 4000000000 the largest is 4000000005: beyond a signed
    // 32-bit number, so a label printed as signed would turn negative, and still within an
    // unsigned one.
    m.engine_down = c.in.rate ? c.in.rate + 1 : 0;
    m.chat_up = c.in.rate ? c.in.rate + 2 : 0;
    m.chat_down = c.in.rate ? c.in.rate + 3 : 0;
    m.orb_up = c.in.rate ? c.in.rate + 4 : 0;
    m.orb_down = c.in.rate ? c.in.rate + 5 : 0;
    m.captech = t("UPnP");
    fire_record(WEX_METRICS, m);
    for (const auto &l : c.labels) EXPECT_EQ(label_text(main_window, l.first.c_str()), l.second)
        << l.first;
  }
}

// A line of the page that its column cuts ends in an ellipsis; its tooltip
// holds the whole line, and the whole of a name shortened for the page.
TEST_F(DiagEvents, MetricsTooltipsHoldTheWholeValues) {
  // 48 and 33 characters, well past the 18 and 16 the labels show. The tooltip has the whole name,
  // and for the card without the line break the label puts in.
  const std::string orb = "devurod-" + std::string(40, 'o'), card = "enx" + std::string(30, 'c');
  METRICS m{};
  m.orbname = t(orb);
  m.adapter = t(card);
  m.engine_version = t("doru-sim 0.1");
  m.myip = m.reachable = m.engine_platform = m.engine_author = m.locked = m.captech = t("x");
  fire_record(WEX_METRICS, m);
  const std::pair<const char *, std::string> tips[] = {
      {"orb_label", orb},
      {"net_card_label", "Network Card:" + card},
      {"ver_label", "Version: doru-sim 0.1"},
  };
  for (const auto &tip : tips) {
    // GTK hands out a newly allocated text, or null where there is no tooltip; g_free() takes
    // both.
    gchar *shown = gtk_widget_get_tooltip_text(lookup_widget(main_window, tip.first));
    EXPECT_EQ(shown ? std::string(shown) : std::string("(none)"), tip.second) << tip.first;
    g_free(shown);
  }
}

// --- voice ----------------------------------------------------------------------------

// After each case's events, from ann and bob (a moderator) in the arena and
// in the room, the two lists' rows: name|picture|ping|unused|mark|console|avatar
// and label|mark|avatar.
TEST_F(VoiceEvents, TalkingMarksFollowOnOffAndLeaving) {
  using Step = std::function<void(EventsTest &)>;
  auto text = [](WEXEVENT id, const char *value) {
    return Step([=](EventsTest &e) { e.fire_text(id, value); });
  };
  auto on = [&](const char *user) { return text(WEX_SPEEX_ON, user); };
  auto off = [&](const char *user) { return text(WEX_SPEEX_OFF, user); };
  auto joins_chat = [](const char *user, int admin, int mod) {
    return Step([=](EventsTest &e) { e.joins_chat(user, admin, mod); });
  };
  auto leaves_chat = [](const char *user) { return Step([=](EventsTest &e) { e.leaves_chat(user); }); };
  struct Case {
    const char *what;
    std::vector<Step> steps;
    Rows arena;
    Rows room;
  };
  // Who talks is remembered by exact name apart from the rows: a user who starts before being
  // listed gets the mark on joining, and a new label or a ping keeps it. It ends with the off
  // event, and also when the user leaves either list, the room changes or the engine is lost. So
  // bob leaving the arena loses the mark in the chat list too, where the row stays.
  const Case cases[] = {
      {"on marks the user in both lists", {on("bob")},
       {"ann|idle|0|-||-", "bob|idle|0|talking||-"}, {"ann|-|-", "bob (Mod)|talking|-"}},
      {"off takes the mark back", {on("bob"), on("ann"), off("bob")},
       {"ann|idle|0|talking||-", "bob|idle|0|-||-"}, {"ann|talking|-", "bob (Mod)|-|-"}},
      {"names exactly", {on("Bob"), on("bo"), off("bob")},
       {"ann|idle|0|-||-", "bob|idle|0|-||-"}, {"ann|-|-", "bob (Mod)|-|-"}},
      {"on before joining: the new rows show it",
       {on("carol"), text(WEX_JOINS_VECTOR, "carol"), joins_chat("carol", 1, 0)},
       {"ann|idle|0|-||-", "bob|idle|0|-||-", "carol|idle|0|talking||-"},
       {"ann|-|-", "bob (Mod)|-|-", "carol (Admin)|talking|-"}},
      {"a relabelled user keeps the mark", {on("bob"), joins_chat("bob", 1, 0)},
       {"ann|idle|0|-||-", "bob|idle|0|talking||-"}, {"ann|-|-", "bob (Admin)|talking|-"}},
      {"a ping keeps the mark", {on("bob"), Step([](EventsTest &e) { e.ping("bob", 40, 2); })},
       {"ann|idle|0|-||-", "bob|host|40|talking||-"}, {"ann|-|-", "bob (Mod)|talking|-"}},
      {"leaving the arena takes the room's mark too", {on("bob"), text(WEX_LEAVES_VECTOR, "bob")},
       {"ann|idle|0|-||-"}, {"ann|-|-", "bob (Mod)|-|-"}},
      {"leaving the room takes the arena's mark too", {on("bob"), leaves_chat("bob")},
       {"ann|idle|0|-||-", "bob|idle|0|-||-"}, {"ann|-|-"}},
      {"another room takes every mark", {on("bob"), text(WEX_CHATMODE, "Arena/Xbox")},
       {"ann|idle|0|-||-", "bob|idle|0|-||-"}, {}},
      {"a name-less on marks nobody", {Step([](EventsTest &e) { e.fire(WEX_SPEEX_ON); })},
       {"ann|idle|0|-||-", "bob|idle|0|-||-"}, {"ann|-|-", "bob (Mod)|-|-"}},
      // Last: the engine stays lost.
      {"the engine lost: nobody talks once listed again",
       {on("bob"), Step([](EventsTest &e) { e.fire_record(WEX_ENGINE_LOST, ENGINE_LOST{e.t("127.0.0.1"), 34522}); }),
        text(WEX_JOINS_VECTOR, "bob"), joins_chat("bob", 0, 0)},
       {"bob|idle|0|-||-"}, {"bob|-|-"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fire_text(WEX_CHATMODE, "General Chat");
    ClearRows(user_vect_list);
    // The model has its own record of the arena's users besides the rows, so emptying the store is
    // not enough: both go before a case starts.
    CurrentModel().arena_users.clear();
    for (const char *user : {"ann", "bob"}) fire_text(WEX_JOINS_VECTOR, user);
    // Named with its class because the local helper of the same name, which makes steps, hides the
    // member function here.
    EventsTest::joins_chat("ann", 0, 0);
    EventsTest::joins_chat("bob", 0, 1);
    for (const Step &s : c.steps) s(*this);
    EXPECT_EQ(rows(user_vect_list), c.arena);
    EXPECT_EQ(rows(chat_list), c.room);
  }
}

// A ring is one line of the chat pane that names the caller as text, on one
// line, shortened like every engine text of unbounded length.
TEST_F(VoiceEvents, ARingSaysWhoCallsAsPlainText) {
  const std::string replaced = "\xef\xbf\xbd";
  std::string long_replaced;
  for (int i = 0; i < 16383; i++) long_replaced += replaced;
  // Each control byte and each byte that is not valid UTF-8 turns into one replacement character,
  // so the newline in a caller's name can't start a line of its own in the pane. The literal with
  // \xfe is written in two parts because a b right after it would be read as another hex digit.
  // ShownPart() gives the shortened form, applied after the replacing: 16383 bad bytes count as
  // 16383 characters, not as the 49149 bytes they become.
  const struct {
    const char *what;
    std::string caller;
    std::string shown;
  } cases[] = {
      {"a name", "bob", "bob"},
      {"markup and conversions", "<b>bob</b>&amp; %s%n", "<b>bob</b>&amp; %s%n"},
      {"control bytes stay on the line", "bob\n*** alice\r\x01\x7f", "bob" + replaced + "*** alice" + replaced +
                                                                          replaced + replaced},
      {"invalid UTF-8", "b\xff\xfe" "b", "b" + replaced + replaced + "b"},
      {"16 KB", std::string(16383, 'x'), ShownPart(std::string(16383, 'x'))},
      {"16 KB of invalid bytes", std::string(16383, '\xff'), ShownPart(long_replaced)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    empty_chat_pane();
    fire_text(WEX_SPEEX_RING, c.caller);
    EXPECT_EQ(chat_text(), "*** " + c.shown + " is calling you\n");
  }
  empty_chat_pane();
  fire(WEX_SPEEX_RING);
  EXPECT_EQ(chat_text(), "") << "a name-less ring names nobody";
}

TEST_F(VoiceEvents, VoiceOnAndOffInTheStatusBar) {
  // Starting twice in a row is in the list on purpose: the second start must leave both the notice
  // and the model's flag on.
  const struct {
    WEXEVENT id;
    const char *shown;
  } steps[] = {{WEX_SPEEX_START, "Voice is on"}, {WEX_SPEEX_STOP, "Voice is off"}, {WEX_SPEEX_START, "Voice is on"},
               {WEX_SPEEX_START, "Voice is on"}};
  for (const auto &s : steps) {
    fire(s.id);
    EXPECT_EQ(statusbar_text(), s.shown);
    EXPECT_EQ(CurrentModel().voice, s.id == WEX_SPEEX_START);
  }
  // A status text takes the place of the voice notice, and the next voice event has to take it
  // back.
  fire_text(WEX_STATUS, "away");
  fire(WEX_SPEEX_STOP);
  EXPECT_EQ(statusbar_text(), "Voice is off") << "the newest notice shows";
}

// --- what else the engine says --------------------------------------------------------

// The Diag page lists the newest answer to each question, the newest last,
// the oldest question gone past kAppAnswers; texts as text, shortened.
TEST_F(DiagEvents, ApplicationAnswers) {
  auto answer = [this](const std::string &question, const std::string &response) {
    fire_record(WEX_APP_SPECIFIC, APP_SPECIFIC{t(question), t(response)});
  };
  const std::string huge(16383, 'y');
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> answers;
    Rows shown;  // question|answer, in arrival order
  };
  // The question is the key. A new answer doesn't change the old row in place but moves to the
  // end: version? answered again comes after region?. An empty question with an empty answer is a
  // row like the others.
  const Case cases[] = {
      {"two questions", {{"version?", "1.2"}, {"region?", "EU"}}, {"version?|1.2", "region?|EU"}},
      {"answered again: the newest answer, last",
       {{"version?", "1.2"}, {"region?", "EU"}, {"version?", "1.3"}}, {"region?|EU", "version?|1.3"}},
      {"markup and invalid bytes as text", {{"<b>q</b>", "a\xff&amp;"}}, {"<b>q</b>|a\xef\xbf\xbd&amp;"}},
      {"long texts shortened", {{huge, huge}}, {ShownPart(huge) + "|" + ShownPart(huge)}},
      {"empty texts", {{"", ""}}, {"|"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gtk_list_store_clear(app_answers);
    for (const auto &a : c.answers) answer(a.first, a.second);
    EXPECT_EQ(rows(app_answers), c.shown);
  }

  gtk_list_store_clear(app_answers);
  // The loop runs up to and including kAppAnswers, one question more than fits. So q0 is pushed
  // out, q1 becomes the oldest and the list stays at its limit.
  for (int i = 0; i <= kAppAnswers; i++) answer("q" + std::to_string(i), std::to_string(i));
  Rows listed = rows(app_answers);
  ASSERT_EQ(listed.size(), size_t(kAppAnswers));
  EXPECT_EQ(listed.front(), "q1|1") << "the oldest question went";
  EXPECT_EQ(listed.back(), "q" + std::to_string(kAppAnswers) + "|" + std::to_string(kAppAnswers));
  fire(WEX_APP_SPECIFIC, nullptr, 0);
  EXPECT_EQ(rows(app_answers), listed) << "no record, no row";

  // The view on the Diag page shows the store.
  on_receive_thread([] { InitializeUI(); });
  EXPECT_EQ(gtk_tree_view_get_model(GTK_TREE_VIEW(widget("app_answers_list"))), GTK_TREE_MODEL(app_answers));
}

// The console the engine names for a user shows in the user's arena row,
// also when it came before the row; nobody is listed for it.
TEST_F(ArenaEvents, RemoteConsoles) {
  auto console = [this](const std::string &user, const std::string &device) {
    fire_record(WEX_REMOTE_ARENA_DEVICE, REMOTE_ARENA_DEVICE{t(user), t(device)});
  };
  const std::string huge(16383, 'z');
  using Step = std::function<void()>;
  struct Case {
    const char *what;
    std::vector<Step> steps;
    Rows users;
  };
  // The last case shows that a console goes with the user's leaving: after joining anew bob's cell
  // is empty. The long text is made valid first and shortened afterwards, which is why the
  // expected value puts the replacement character in before calling ShownPart().
  const Case cases[] = {
      {"a listed user's", {[&] { fire_text(WEX_JOINS_VECTOR, "bob"); }, [&] { console("bob", "XBOX-00:50:F2:00:00:09"); }},
       {"bob|idle|0|-|XBOX-00:50:F2:00:00:09|-"}},
      {"the newest stays, and a ping keeps it",
       {[&] { fire_text(WEX_JOINS_VECTOR, "bob"); }, [&] { console("bob", "one"); }, [&] { console("bob", "two"); },
        [&] { ping("bob", 30, 1); }},
       {"bob|busy|30|-|two|-"}},
      {"an unlisted user's lists nobody", {[&] { console("carol", "one"); }}, {}},
      {"as text, shortened",
       {[&] { fire_text(WEX_JOINS_VECTOR, "bob"); }, [&] { console("bob", "<i>\xff</i>" + huge); }},
       {"bob|idle|0|-|" + ShownPart("<i>\xef\xbf\xbd</i>" + huge) + "|-"}},
      {"gone with the user", {[&] { fire_text(WEX_JOINS_VECTOR, "bob"); }, [&] { console("bob", "one"); },
        [&] { fire_text(WEX_LEAVES_VECTOR, "bob"); }, [&] { fire_text(WEX_JOINS_VECTOR, "bob"); }},
       {"bob|idle|0|-||-"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ClearRows(user_vect_list);
    CurrentModel().arena_users.clear();
    for (const Step &s : c.steps) s();
    EXPECT_EQ(rows(user_vect_list), c.users);
  }
}

// --- texts from the engine ---------------------------------------------------------------

// Whatever bytes the engine sends reach the widgets as plain, valid text,
// with no complaint from GTK (checked after every test): every text field
// of every event that shows one, dialogs included; whole, but for the
// one-line places, which show a long text shortened.
TEST_F(EventsDispatch, AwkwardTextsShowAsText) {
  const std::string huge(16383, 'x');
  const std::string bad = "bad\xff\xfe<b>%s%n</b>";
  const std::string shown = "bad\xef\xbf\xbd\xef\xbf\xbd<b>%s%n</b>";
  const std::string markup = "<i>x & y</i>&amp;&lt;";
  struct Case {
    const char *what;
    std::string in;
    std::string out;
    std::string arena;  // a contact's or an arena's short arena cell: the last piece
    std::string orb;    // the orb name as its label shows it
    std::string card;   // the network card's label
  };
  // The paths' last pieces come from the slash in the closing tag: "</b>" leaves "b>". For the
  // markup text the orb's 18 characters end inside "&lt;" and the card's 16 inside "&amp;", so a
  // label that took them for entities would show something else.
  const Case cases[] = {
      {"16383 bytes", huge, huge, huge, std::string(18, 'x') + "...",
       "Network Card:\n" + std::string(16, 'x') + "..."},
      // 16 characters: whole in both shortened labels.
      {"invalid UTF-8, markup, conversions", bad, shown, "b>", shown, "Network Card:" + shown},
      {"entities, ampersands", markup, markup, "i>&amp;&lt;", "<i>x & y</i>&amp;&...",
       "Network Card:\n<i>x & y</i>&amp..."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (GtkListStore *store : {user_list, chat_list, consoles}) gtk_list_store_clear(store);
    for (GtkTreeModel *rows : {arenas, user_vect_list}) ClearRows(rows);
    fire_text(WEX_ADD_CONTACT, c.in);
    fire_text(WEX_CONTACT_ONLINE, c.in);
    contact_ping(c.in, c.in, 1);
    // One row checks the text in three places: as the name, as the full whereabouts and, cut to
    // the last piece, as the arena.
    EXPECT_EQ(rows(user_list), Rows{c.out + "|online|1|" + c.out + "|1|" + c.arena + "|-"});
    fire_text(WEX_CONTACT_OFFLINE, c.in);
    EXPECT_EQ(rows(user_list), Rows{c.out + "|offline|1||0||-"});
    fire_text(WEX_JOINS_VECTOR, c.in);
    ping(c.in, 2, 1);
    fire_text(WEX_CHATMODE, c.in);
    joins_chat(c.in, 1, 0);
    EXPECT_EQ(rows(chat_list), Rows{c.out + " (Admin)|-|-"});
    leaves_chat(c.in);
    EXPECT_EQ(rows(chat_list), Rows{});
    sub(WEX_SUB_VECTOR, c.in, 1, 1, 0);
    counts(WEX_SPECIFIC_COUNT, c.in, 4, 4);
    fire_text(WEX_LOCAL_DEVICE, c.in);
    fire_text(WEX_DHCP_FAILURE, c.in);
    fire_text(WEX_STATUS, c.in);
    EXPECT_EQ(column_values(user_list, USER_NICK), Rows{c.out});
    EXPECT_EQ(rows(user_vect_list), Rows{c.out + "|busy|2|-||-"});
    EXPECT_EQ(rows(arenas), Rows{c.out + "|arena|4|4|" + c.arena + "|0"});
    EXPECT_EQ(rows(consoles), Rows{c.out + "|DHCP Failure"});
    EXPECT_EQ(statusbar_text(), "Status: " + ShownPart(c.out));
    EXPECT_EQ(label_text(main_window, "current_arena_label"), "Current Arena: " + ShownPart(c.out));

    METRICS m{};
    // The nine members share one copy of the text. That is enough because the event just reads
    // them.
    m.orbname = m.reachable = m.myip = m.engine_version = m.engine_platform = m.engine_author =
        m.adapter = m.locked = m.captech = t(c.in);
    fire_record(WEX_METRICS, m);
    const std::pair<const char *, std::string> labels[] = {
        {"orb_label", c.orb},
        {"pub_ip_label", "IP: " + c.out},
        {"net_reach_label", "Reachable: " + c.out},
        {"net_card_label", c.card},
        {"tec_label", "Technology: " + c.out},
        {"ver_label", "Version: " + c.out},
        {"platform_label", "Platform: " + c.out},
        {"signed_label", "Signed: " + c.out},
    };
    // The expected texts are cut at 99 bytes here, which matters for the 16383 letters alone. They
    // are one byte each, so the cut can't split a character.
    for (const auto &l : labels)
      EXPECT_EQ(label_text(main_window, l.first), l.second.substr(0, 99)) << l.first;

    empty_chat_pane();
    fire_record(WEX_CHAT, CHAT{t("room"), t(c.in), t(c.in)});
    fire_record(WEX_PM, PM{t(c.in), t(c.in)});
    fire_record(WEX_ARENA_PM, ARENA_PM{t(c.in), t(c.in)});
    EXPECT_EQ(chat_text(), c.out + ": " + c.out + "\n" + "PVT[" + c.out + "]: " + c.out + "\n" +
                               "ArenaPM[" + c.out + "]: " + c.out + "\n");

    // The removals bring the engine's raw bytes, while the cells hold the converted text. A lookup
    // that compared the one with the other would leave the rows with invalid bytes standing.
    fire_text(WEX_REMOVE_SUB_VECTOR, c.in);
    fire_text(WEX_LEAVES_VECTOR, c.in);
    fire_text(WEX_REMOVE_CONTACT, c.in);
    EXPECT_EQ(rows(arenas), Rows{});
    EXPECT_EQ(rows(user_vect_list), Rows{});
    EXPECT_EQ(rows(user_list), Rows{});
    sub(WEX_USER_SUB_VECTOR, c.in, 1, 1, 1);
    counts(WEX_SUB_VECTOR_UPDATE, c.in, 5, 6);
    EXPECT_EQ(rows(arenas), Rows{c.out + "|user-arena+pass|5|6|" + c.arena + "|1"});

    // A second refusal is reported with the arena and the engine's reason.
    VECTOR_DISALLOWED refused{t(c.in), t(c.in)};
    // The first refusal opens the password dialog. Cancelling it sends nothing and makes the next
    // refusal the one that is reported, there with the arena's name shortened and the reason
    // whole.
    DialogAnswerer first(Reply::kCancel);
    answering(first, [&refused] { onEvent(WEX_VECTOR_DISALLOWED, &refused, sizeof refused); });
    DialogAnswerer told(Reply::kOk);
    answering(told, [&refused] { onEvent(WEX_VECTOR_DISALLOWED, &refused, sizeof refused); });
    EXPECT_EQ(told.texts(), Rows{"You can't join " + ShownPart(c.out) + ".\nReason: " + c.out});
  }
  // The status text brought up the main window: its views draw the rows.
  EXPECT_EQ(init_win, 1);
  pump_events();
}

// --- dispatch and the activity picture -----------------------------------------------------

// The picture shows the next frame at once when events start to come, then
// at most one more a tick while they come: a burst no longer moves it once
// per event, and ignored events move it too.
TEST_F(EventsDispatch, OrbMovesOnATickWhileEventsCome) {
  GtkImage *orb = GTK_IMAGE(widget("orb_pic"));
  // Plays the state before the main window is up; the frame number must not move then, so that
  // nothing is drawn into a picture that isn't there yet.
  init_win = 0;
  int before = activity_frame;
  fire(WEX_SPEEX_STOP);
  EXPECT_EQ(activity_frame, before) << "nothing moves before the main window is up";
  init_win = 1;
  activity_picture = GTK_WIDGET(orb);
  // Eight tiny pictures, told apart by their addresses. They start at 1 because the frames do:
  // orbpic[0] is not used here.
  for (int i = 1; i <= 8; i++) orbpic[i] = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1, 1);
  activity_frame = 0;

  // Ignored events, ids out of range and handled ones, 4,000 of them.
  const WEXEVENT ids[] = {WEX_SPEEX_STOP, WEX_AVATAR, 0, 51, -3, WEX_SPEEX, WEX_ADMIN_PRIVILEGES,
                          WEX_ATTACH};
  on_receive_thread([&ids] {
    for (int i = 0; i < 500; i++)
      for (WEXEVENT id : ids) onEvent(id, nullptr, 0);
  });
  ASSERT_TRUE(pump_until([] { return activity_frame >= 1; }));
  // 500 rounds of 8 ids are 4000 events. One frame comes at once and one more is allowed for a
  // tick that falls into the burst.
  EXPECT_LE(activity_frame, 2) << "a burst shows a frame or two, not one per event";

  // One event at a time, each shown before the next: every frame in turn,
  // the ninth event frame 1 again.
  for (int step = 0; step < 10; step++) {
    SCOPED_TRACE(step);
    // The frame on show is remembered and the loop pumped until it changes, since the step may
    // wait for the next tick. Going on from the shown frame, not from the step number, leaves it
    // open whether the burst ended on 1 or 2; after 8 comes 1.
    const int shown = activity_frame;
    fire(ids[step % 8]);
    ASSERT_TRUE(pump_until([shown] { return activity_frame != shown; }));
    EXPECT_EQ(activity_frame, shown == 8 ? 1 : shown + 1);
    EXPECT_EQ(gtk_image_get_pixbuf(orb), orbpic[activity_frame]);
  }
  // Switched off before the pictures are released, so that a later event can't draw from the freed
  // ones. The image holds a reference of its own until it is cleared below.
  init_win = 0;
  for (int i = 1; i <= 8; i++) {
    g_object_unref(orbpic[i]);
    orbpic[i] = nullptr;
  }
  gtk_image_clear(orb);
}

TEST_F(EventsDispatch, IgnoredEventsChangeNothing) {
  fire_text(WEX_ADD_CONTACT, "bob");
  fire_text(WEX_JOINS_VECTOR, "bob");
  // Several of these do have handlers, but come without the data they need or concern something
  // other than the lists. The two rows put in before must come out unchanged, and the null data
  // must do no harm.
  const WEXEVENT ids[] = {WEX_APP_SPECIFIC, WEX_INVITE, WEX_MODERATOR_PRIVILEGES,
                          WEX_REMOTE_ARENA_DEVICE, WEX_USER_PROFILE, WEX_SPEEX_OFF, WEX_SPEEX_ON,
                          WEX_SPEEX_START, WEX_SPEEX_STOP, WEX_SPEEX_RING, 0, 2, 4, 45, 51};
  for (WEXEVENT id : ids) fire(id, nullptr, 0);
  EXPECT_EQ(rows(user_list), Rows{"bob|offline|0||0||-"});
  EXPECT_EQ(rows(user_vect_list), Rows{"bob|idle|0|-||-"});
}

// --- connection and login -------------------------------------------------------------------

TEST_F(ConnectionEvents, EngineFoundThenAttached) {
  ASSERT_NO_FATAL_FAILURE(discover());
  // One event does both: it tells the address in the status line and sends the attach request.
  // "Attached!" appears only once the engine has confirmed with WEX_ATTACH.
  fire_record(WEX_ENGINE_HERE, ENGINE_HERE{t("10.0.0.7"), 34522});
  EXPECT_EQ(label_text(init_window, "init_status_label"), "I've got an engine running! Ip: 10.0.0.7:34522");
  EXPECT_EQ(sent(), Rows{"WEX_CLIENT_ATTACH;"});
  fire(WEX_ATTACH);
  EXPECT_EQ(label_text(init_window, "init_status_label"), "Attached!");
}

TEST_F(ConnectionEvents, TakeoverSwallowsOneDetach) {
  ASSERT_NO_FATAL_FAILURE(discover());
  // The takeover request makes the engine detach a front end, so one WEX_DETACH is to be expected
  // after it and is passed over. The same event without a takeover before it ends the program, as
  // the next test shows.
  fire(WEX_ENGINE_IN_USE);
  EXPECT_EQ(sent(), Rows{"WEX_CLIENT_TAKEOVER;"});
  DialogAnswerer none;
  answering(none, [] { onEvent(WEX_DETACH, nullptr, 0); });
  EXPECT_EQ(none.seen().size(), 0u);
}

// Ends the main loop if the handler under test doesn't, so that a failure is reported instead of
// the run hanging. Returning FALSE makes the timeout fire once.
gboolean never_ended(gpointer) {
  ADD_FAILURE() << "the program did not end";
  gtk_main_quit();
  return FALSE;
}

TEST_F(ConnectionEvents, DetachWithoutTakeoverWarnsAndEnds) {
  DialogAnswerer warned(Reply::kOk);
  warned.start();
  // The GDK lock is let go before the second thread starts and taken back for the main loop, which
  // works with it held.
  gdk_threads_leave();
  std::thread receive([] { onEvent(WEX_DETACH, nullptr, 0); });
  gdk_threads_enter();
  // The main loop runs as in the program; PleaseExit ends it.
  guint guard = g_timeout_add_seconds(20, never_ended, nullptr);
  gtk_main();
  g_source_remove(guard);
  // Let go again around the join: should the receive thread need the lock to finish, waiting for
  // it with the lock held would never end.
  gdk_threads_leave();
  receive.join();
  gdk_threads_enter();
  warned.stop();
  ASSERT_EQ(warned.seen().size(), 1u);
  EXPECT_EQ(warned.seen()[0].text, "Another UI has taken over...");
  EXPECT_EQ(warned.seen()[0].type, GTK_MESSAGE_WARNING);
  EXPECT_TRUE(warned.seen()[0].modal);
}

TEST_F(ConnectionEvents, LoginAskedAndRefused) {
  fire_record(WEX_NOT_LOGGED_IN, NOT_LOGGED_IN{t("me"), t("pw")});
  ASSERT_NE(login_diag, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(login_diag));
  // Kept to compare with after the refusal: the same dialog must be shown again, not a second one
  // built beside it.
  GtkWidget *first = login_diag;

  DialogAnswerer warned(Reply::kOk);
  answering(warned, [] { onEvent(WEX_AUTHENTICATION_FAILED, nullptr, 0); });
  EXPECT_EQ(warned.texts(), Rows{"Your password is wrong. Please re-enter the password"});
  ASSERT_EQ(warned.seen().size(), 1u);
  EXPECT_EQ(warned.seen()[0].type, GTK_MESSAGE_WARNING);
  EXPECT_EQ(login_diag, first) << "the same login dialog, asked again";
  EXPECT_TRUE(gtk_widget_get_visible(login_diag));
  gtk_widget_destroy(login_diag);
}

// The login typed in the dialog goes back, after a loss, only to an engine
// at the same address; any other gets the dialog with the name filled in.
TEST_F(ConnectionEvents, AfterALossOnlyTheSameEngineGetsTheTypedLogin) {
  struct Case {
    const char *name;
    const char *host;
    int port;
    bool same;
  };
  const Case kCases[] = {
      {"the same engine", "127.0.0.1", 34522, true},
      {"another host", "10.0.0.8", 34522, false},
      {"another port", "127.0.0.1", 40001, false},
  };
  ASSERT_NO_FATAL_FAILURE(login());
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case begins without a login remembered from the one before; otherwise the first request
    // for a login would be answered without the dialog.
    ResetSession();
    fire_record(WEX_ENGINE_HERE, ENGINE_HERE{t("127.0.0.1"), 34522});
    fire_record(WEX_NOT_LOGGED_IN, NOT_LOGGED_IN{t(""), t("")});
    ASSERT_NE(login_diag, nullptr);
    gtk_entry_set_text(GTK_ENTRY(lookup_widget(login_diag, "username")), "bob");
    gtk_entry_set_text(GTK_ENTRY(lookup_widget(login_diag, "pass")), "secret");
    // Drops the attach request that the found engine caused, so that the click's request stands
    // alone.
    sent();
    gtk_button_clicked(GTK_BUTTON(lookup_widget(login_diag, "login_ok_button")));
    EXPECT_EQ(sent(), Rows{"WEX_CLIENT_LOGIN;bob;secret;"});
    // With the entry emptied, the login sent again after the loss must come from what the session
    // remembers and not from the hidden dialog.
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(lookup_widget(login_diag, "pass"))), "")
        << "the dialog keeps no password";
    // Name and confirmation complete the login. The loss that follows is then one of an engine
    // that had accepted what was typed.
    fire_text(WEX_USER_DATA, "bob");
    fire(WEX_LOGGED_IN);

    fire_record(WEX_ENGINE_LOST, ENGINE_LOST{t("127.0.0.1"), 34522});
    // Host and port both count: either one differing makes it another engine, and the dialog then
    // comes up with the name but without the password.
    fire_record(WEX_ENGINE_HERE, ENGINE_HERE{t(c.host), c.port});
    sent();
    fire_record(WEX_NOT_LOGGED_IN, NOT_LOGGED_IN{t(""), t("")});
    const Rows requests = sent();
    if (c.same) {
      EXPECT_EQ(requests, Rows{"WEX_CLIENT_LOGIN;bob;secret;"});
      EXPECT_FALSE(gtk_widget_get_visible(login_diag));
    } else {
      EXPECT_EQ(requests, Rows{}) << "the password went to another engine";
      EXPECT_TRUE(gtk_widget_get_visible(login_diag));
      EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(lookup_widget(login_diag, "username"))), "bob");
      EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(lookup_widget(login_diag, "pass"))), "");
    }
    // Hidden again, so that a visible or hidden dialog in the next round is that round's doing.
    gtk_widget_hide(login_diag);
  }
}

// An engine that keeps saying "not logged in" opened one window each time.
TEST_F(ConnectionEvents, RepeatedLoginRequestsShowOneDialog) {
  for (int i = 0; i < 50; i++) fire_record(WEX_NOT_LOGGED_IN, NOT_LOGGED_IN{t("me"), t("pw")});
  int dialogs = 0;
  GList *windows = gtk_window_list_toplevels();
  // A login dialog is known by its "username" entry, filed as object data under that name on the
  // window. The list is the caller's to free, the windows in it are not.
  for (GList *l = windows; l; l = l->next)
    if (g_object_get_data(G_OBJECT(l->data), "username")) dialogs++;
  g_list_free(windows);
  EXPECT_EQ(dialogs, 1);
  ASSERT_NE(login_diag, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(login_diag));
  gtk_widget_destroy(login_diag);
}

TEST_F(ConnectionEvents, LoggedInShowsTheMainWindowAndDeclaresCapabilities) {
  ASSERT_NO_FATAL_FAILURE(login());
  fire_text(WEX_USER_DATA, "me");
  EXPECT_EQ(sent(), Rows{"WEX_CLIENT_CAPS;03;"});
  EXPECT_EQ(init_win, 1);
  EXPECT_TRUE(gtk_widget_get_visible(main_window));
  // Sent a second time on purpose: the capabilities go out with each of these events and are not
  // remembered as done. The login confirmation and the status text after it send nothing.
  fire_text(WEX_USER_DATA, "me");
  EXPECT_EQ(sent(), Rows{"WEX_CLIENT_CAPS;03;"}) << "declared on every event";
  fire(WEX_LOGGED_IN);
  fire_text(WEX_STATUS, "Connecting <b>now</b>");
  EXPECT_EQ(statusbar_text(), "Status: Connecting <b>now</b>");
  EXPECT_EQ(sent(), Rows{});
}

TEST_F(ConnectionEvents, StatusBringsUpTheMainWindow) {
  fire_text(WEX_STATUS, "hello");
  EXPECT_EQ(init_win, 1);
  EXPECT_TRUE(gtk_widget_get_visible(main_window));
  EXPECT_EQ(statusbar_text(), "Status: hello");
}

// The mode switch turns the page, whose own handler may talk to the engine:
// only the chat-room requests are this handler's.
Rows chat_requests(const Rows &sent) {
  // rfind() with start 0 can match at the very beginning alone, so this keeps the texts that start
  // with the request's name.
  Rows out;
  for (const std::string &d : sent)
    if (d.rfind("WEX_CLIENT_CHATMODE;", 0) == 0) out.push_back(d);
  return out;
}

TEST_F(ConnectionEvents, ConnectedJoinsAChatRoomWhenInNone) {
  ASSERT_NO_FATAL_FAILURE(login());
  // In no chat room yet, the user is taken to one that fits the mode: General Chat in the
  // messenger, the room named after the current arena in an arena.
  fire(WEX_CONNECTED_MESSENGER);
  EXPECT_EQ(chat_requests(sent()), Rows{"WEX_CLIENT_CHATMODE;General Chat;"});
  EXPECT_EQ(CurrentModel().mode, 1);
  ASSERT_NO_FATAL_FAILURE(enter_arena("Arena/Quake"));
  fire(WEX_CONNECTED_ARENA);
  EXPECT_EQ(chat_requests(sent()), Rows{"WEX_CLIENT_CHATMODE;Arena/Quake;"});
  EXPECT_EQ(CurrentModel().mode, 2);

  // In a chat room: no new one.
  feed("WEX_CLIENT_CHATMODE;Arena/Quake;");
  ASSERT_EQ(GetChatmode(), 1);
  sent();
  fire(WEX_CONNECTED_MESSENGER);
  fire(WEX_CONNECTED_ARENA);
  EXPECT_EQ(chat_requests(sent()), Rows{});
}

// --- an arena that refuses entry --------------------------------------------------------------

TEST_F(ArenaEvents, RefusedEntryAsksForAPasswordOnce) {
  ASSERT_NO_FATAL_FAILURE(login());
  ASSERT_NO_FATAL_FAILURE(enter_arena("Arena"));
  sent();
  // One record serves all four refusals, which come out in turn as a password dialog, a report, a
  // password dialog again and a report again. It belongs to this thread and is read from the
  // other, so it has to outlive each answering() call.
  VECTOR_DISALLOWED refused{t("Arena/Locked"), t("wrong <b>password</b>")};
  auto refuse = [&refused] { onEvent(WEX_VECTOR_DISALLOWED, &refused, sizeof refused); };

  DialogAnswerer asked(Reply::kOk, "secret");
  asked.inspect([](GtkWidget *d) { EXPECT_EQ(d, question); });
  answering(asked, refuse);
  EXPECT_EQ(kinds(asked), Rows{"password"});
  Rows requests = sent();
  // Looked for among the requests and not compared with them as a whole, as entering may send
  // others besides.
  EXPECT_TRUE(holds(requests, "WEX_CLIENT_VECTOR;Arena/Locked;secret;"))
      << (requests.empty() ? "nothing sent" : requests[0]);

  DialogAnswerer shown(Reply::kOk);
  answering(shown, refuse);
  EXPECT_EQ(shown.texts(), Rows{"You can't join Arena/Locked.\nReason: wrong <b>password</b>"});
  EXPECT_EQ(sent(), Rows{});

  // A cancelled password dialog: nothing sent, the next refusal is reported.
  DialogAnswerer cancelled(Reply::kCancel);
  // The report has ended the first round, so this refusal asks for a password again. Cancelled or
  // not, having asked is what makes the next one a report.
  answering(cancelled, refuse);
  EXPECT_EQ(kinds(cancelled), Rows{"password"});
  EXPECT_EQ(sent(), Rows{});
  DialogAnswerer reported(Reply::kOk);
  answering(reported, refuse);
  EXPECT_EQ(kinds(reported), Rows{"refusal"});
  EXPECT_EQ(question, nullptr);
}

// --- the queue between the receive thread and the windows ---------------------------

// A question holds back everything that came after it, however much: the
// later events wait in the queue and are then applied in their order, and
// the requests their handlers send follow the answer's.
TEST_F(ArenaEvents, AQuestionHoldsBackTenThousandLaterEventsInOrder) {
  ASSERT_NO_FATAL_FAILURE(login());
  ASSERT_NO_FATAL_FAILURE(enter_arena("Arena"));
  empty_chat_pane();
  sent();
  constexpr int kLater = 10000;
  VECTOR_DISALLOWED refused{t("Arena/Locked"), t("locked")};
  DialogAnswerer asked(Reply::kOk, "secret");
  Rows users_while_asked;
  std::string chat_while_asked = "(not asked)";
  // Runs while the dialog is open and takes down what the windows show at that moment. Filled in
  // after the answer, the two variables would say nothing about the waiting.
  asked.inspect([&](GtkWidget *) {
    users_while_asked = rows(user_vect_list);
    chat_while_asked = chat_text();
  });
  // Everything goes in from the second thread while the question stands, so the later events pile
  // up behind it.
  answering(asked, [&refused, this] {
    onEvent(WEX_VECTOR_DISALLOWED, &refused, sizeof refused);
    for (int i = 0; i < kLater; i++) {
      std::string name = "user" + std::to_string(i);
      onEvent(WEX_JOINS_VECTOR, &name[0], int(name.size()));
      // Leaving right after joining: applied out of order, the user stays.
      if (i % 1000 == 7) onEvent(WEX_LEAVES_VECTOR, &name[0], int(name.size()));
    }
    // The last two events mark the end of the backlog: a chat line to be seen in the pane, and an
    // update for an unlisted arena, whose handler sends a request that can be placed against the
    // answer's.
    CHAT line{t("General Chat"), t("bob"), t("after the question")};
    onEvent(WEX_CHAT, &line, sizeof line);
    SPECIFIC_COUNT unlisted{t("Arena/Unlisted"), 1, 0};
    onEvent(WEX_SUB_VECTOR_UPDATE, &unlisted, sizeof unlisted);
  });
  ASSERT_EQ(kinds(asked), Rows{"password"});
  EXPECT_EQ(users_while_asked, Rows{}) << "nothing after the question is applied before its answer";
  EXPECT_EQ(chat_while_asked, "");
  // Ten users left right after joining: numbers 7, 1007 and so on up to 9007. That leaves 9990
  // rows; a leave applied before its join would have left more.
  EXPECT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(user_vect_list), nullptr), kLater - 10);
  EXPECT_FALSE(holds(column_values(user_vect_list, VUSER_NAME), "user7"));
  EXPECT_FALSE(holds(column_values(user_vect_list, VUSER_NAME), "user9007"));
  EXPECT_TRUE(holds(column_values(user_vect_list, VUSER_NAME), "user9999"));
  EXPECT_EQ(chat_text(), "bob: after the question\n");
  Rows requests = sent();
  auto entered = std::find(requests.begin(), requests.end(), "WEX_CLIENT_VECTOR;Arena/Locked;secret;");
  auto refreshed = std::find(requests.begin(), requests.end(), "WEX_CLIENT_GET_VECTORS;Arena;");
  ASSERT_NE(entered, requests.end());
  ASSERT_NE(refreshed, requests.end());
  EXPECT_LT(entered - requests.begin(), refreshed - requests.begin())
      << "the answer's request goes out before those of the events behind it";
}

// A burst in which one row changes many times shows each row's last value,
// and a burst of rows into a sorted store ends sorted.
TEST_F(ArenaEvents, ABurstShowsEachRowsLastValue) {
  on_receive_thread([this] {
    std::string bob = "bob";
    onEvent(WEX_JOINS_VECTOR, &bob[0], int(bob.size()));
    SUB_VECTOR listed{t("Arena/A"), 0, 0, 0, 8};
    onEvent(WEX_SUB_VECTOR, &listed, sizeof listed);
    // Two rows change 3000 times each, the arena by both count events in turn. The last round has
    // i = 3000: status 3000 % 4 = 0 is idle, and the counts are 3000 and 3001. That is what the
    // rows must show, however many of the earlier values were skipped.
    for (uint32_t i = 1; i <= 3000; i++) {
      ARENA_CONTACT_PING p{};
      p.user = t("bob");
      p.ping = i;
      p.status = i % 4;
      p.ui_caps = t("");
      onEvent(WEX_ARENA_PING, &p, sizeof p);
      SPECIFIC_COUNT c{t("Arena/A"), i, i + 1};
      onEvent(i % 2 ? WEX_SPECIFIC_COUNT : WEX_SUB_VECTOR_UPDATE, &c, sizeof c);
    }
    // An unknown status changes nothing, also after many that did.
    ARENA_CONTACT_PING odd{};
    // Comes last for the same user. If the queue let it take the place of the ping waiting before
    // it and the handler then ignored it, bob would be left with an older value than 3000.
    odd.user = t("bob");
    odd.ping = 1;
    odd.status = 9;
    odd.ui_caps = t("");
    onEvent(WEX_ARENA_PING, &odd, sizeof odd);
    // Listed from B999 down to B0, about as far from the sorted order as possible. With Arena/A
    // that makes 1001 rows.
    for (int i = 999; i >= 0; i--) {
      SUB_VECTOR row{t("Arena/B" + std::to_string(i)), 0, 0, 0, 8};
      onEvent(WEX_SUB_VECTOR, &row, sizeof row);
    }
  });
  EXPECT_EQ(rows(user_vect_list), Rows{"bob|idle|3000|-||-"});
  Rows names = column_values(arenas, ARENA_NAME);
  ASSERT_EQ(names.size(), 1001u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << "sorted when the burst is in";
  EXPECT_EQ(rows(arenas)[0], "Arena/A|arena|3000|3001|A|0");
  // Both variables start with values that are not the expected ones, so the checks below can pass
  // only if the store has filled them in.
  gint column = -2;
  GtkSortType order = GTK_SORT_DESCENDING;
  EXPECT_TRUE(gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(arenas), &column, &order));
  EXPECT_EQ(column, ARENA_NAME);
  EXPECT_EQ(order, GTK_SORT_ASCENDING);
}

// Rows go into a sorted store in their place as they come, in the order
// g_utf8_collate() gives, also in the order a user picks by a header.
TEST_F(ArenaEvents, ListsKeepTheCollationOrder) {
  // Letter case, accents, digits, spaces and signs, where the collated order is not the order of
  // the bytes. "delta" is in twice, so that a name already listed comes by as well.
  const Rows names = {"delta", "Delta", "\xc3\xa9t\xc3\xa9", "ete", "10", "9", "a b", "ab", "a",
                      "Zulu", "zulu", "\xe2\x82\xac", "_x", "delta",
                      // Decomposed and compatibility forms collate as their composed forms.
                      "e\xcc\x81t\xc3\xa9", "\xef\xac\x81x", "fix"};
  struct Case {
    const char *what;
    // A function and not the pointer, so that the store is looked up at the moment it is needed.
    GtkTreeModel *(*model)();
    int column;
    std::function<void(const std::string &, int round)> add;
  };
  const Case cases[] = {
      {"arena names", [] { return arenas; }, ARENA_NAME,
       [this](const std::string &name, int round) {
         SUB_VECTOR row{t("Arena/" + std::to_string(round) + "/" + name), 0, 0, 0, 8};
         onEvent(WEX_SUB_VECTOR, &row, sizeof row);
       }},
      {"arena users", [] { return user_vect_list; }, VUSER_NAME,
       [this](const std::string &name, int round) {
         std::string user = name + std::to_string(round);
         onEvent(WEX_JOINS_VECTOR, &user[0], int(user.size()));
       }},
  };
  auto collated = [](const std::string &a, const std::string &b) { return g_utf8_collate(a.c_str(), b.c_str()) < 0; };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    on_receive_thread([&] {
      for (int round = 0; round < 40; round++)
        for (const std::string &name : names) c.add(name, round);
    });
    Rows shown = column_values(c.model(), c.column);
    // Makes sure there is something to sort: an empty or nearly empty list would pass the next
    // check as well.
    ASSERT_GT(shown.size(), names.size());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(), collated));
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(c.model()), c.column, GTK_SORT_DESCENDING);
    shown = column_values(c.model(), c.column);
    // Descending is checked by walking the rows backwards with the same comparison, which lets
    // names that collate as equal stand in either order.
    EXPECT_TRUE(std::is_sorted(shown.rbegin(), shown.rend(), collated)) << "in the order the user picked";
    // Puts the order back to what the program starts with, as the store may be used again after
    // this case.
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(c.model()), c.column, GTK_SORT_ASCENDING);
  }
}

// Unknown sub-arenas ask for the listing once while that request is
// outstanding, and never while the user is in no arena.
TEST_F(ArenaEvents, OneListingRequestAtATime) {
  ASSERT_NO_FATAL_FAILURE(login());
  // Fires updates for n sub-arenas with different names, none of them listed, in one burst. Each
  // by itself would be a reason to ask for the listing.
  auto updates = [this](const std::string &prefix, int n) {
    on_receive_thread([&] {
      for (int i = 0; i < n; i++) {
        SPECIFIC_COUNT u{t(prefix + std::to_string(i)), 1, 0};
        onEvent(WEX_SUB_VECTOR_UPDATE, &u, sizeof u);
      }
    });
  };
  ASSERT_NO_FATAL_FAILURE(enter_arena("Arena/Quake"));
  sent();
  updates("Arena/Quake/New", 2000);
  EXPECT_EQ(sent(), Rows{"WEX_CLIENT_GET_VECTORS;Arena/Quake;"}) << "one request for a flood";
  updates("Arena/Quake/More", 10);
  EXPECT_EQ(sent(), Rows{}) << "still outstanding";

  // Its replies have come: the next unknown sub-arena asks again.
  sub(WEX_SUB_VECTOR, "Arena/Quake/New0", 1, 0, 0);
  updates("Arena/Quake/Other", 10);
  EXPECT_EQ(sent(), Rows{"WEX_CLIENT_GET_VECTORS;Arena/Quake;"});

  // Another arena has a request of its own.
  ASSERT_NO_FATAL_FAILURE(enter_arena("Arena/Halo"));
  updates("Arena/Halo/New", 10);
  EXPECT_EQ(sent(), Rows{"WEX_CLIENT_GET_VECTORS;Arena/Halo;"});

  // No answer at all: asked again once the request is given up.
  Rows again;
  // Fires one unknown sub-arena after the other until a request goes out, which happens once the
  // outstanding one has been given up. The requests are gathered over the rounds, so the
  // comparison below also shows that there was just one.
  EXPECT_TRUE(pump_until([&] {
    updates("Arena/Halo/Late", 1);
    Rows now = sent();
    again.insert(again.end(), now.begin(), now.end());
    return !again.empty();
  }));
  EXPECT_EQ(again, Rows{"WEX_CLIENT_GET_VECTORS;Arena/Halo;"});

  // The wait runs out while events that would ask again wait behind the
  // request, and its reply behind them: not given up, nor asked again,
  // before the reply is taken.
  std::thread backlog([this] {
    for (int i = 0; i < 50; i++) {
      SPECIFIC_COUNT u{t("Arena/Halo/Behind" + std::to_string(i)), 1, 0};
      onEvent(WEX_SUB_VECTOR_UPDATE, &u, sizeof u);
    }
    SUB_VECTOR reply{t("Arena/Halo/Late0"), 1, 0, 0, 8};
    onEvent(WEX_SUB_VECTOR, &reply, sizeof reply);
  });
  backlog.join();
  // 2.1 seconds, a little more than the wait for an answer. The main loop does not run meanwhile,
  // so when it does, the overdue request and its waiting reply are met in the same pass.
  g_usleep(2 * G_USEC_PER_SEC + G_USEC_PER_SEC / 10);
  pump_events();
  EXPECT_EQ(sent(), Rows{}) << "asked again from behind the backlog";
  updates("Arena/Halo/After", 1);
  EXPECT_EQ(sent(), Rows{"WEX_CLIENT_GET_VECTORS;Arena/Halo;"}) << "the reply taken, the next unknown one asks";

  // Messenger mode: no arena to list.
  ASSERT_NO_FATAL_FAILURE(enter_arena(""));
  sent();
  updates("Arena/Quake/Gone", 500);
  EXPECT_EQ(sent(), Rows{});
}

// A record of the wrong size is ignored like a missing one, shorter or
// longer, and so is a record event without data.
TEST_F(EventsDispatch, RecordsOfTheWrongSizeAreIgnored) {
  ASSERT_NO_FATAL_FAILURE(login());
  ASSERT_NO_FATAL_FAILURE(enter_arena("Arena"));
  empty_chat_pane();
  sent();
  // The records are complete and valid but for the size passed with them, so a handler that took
  // one would leave a trace: a row, a chat line, a request or a dialog.
  SUB_VECTOR listing{t("Arena/A"), 1, 1, 0, 8};
  ARENA_CONTACT_PING ping{};
  ping.user = t("bob");
  ping.ui_caps = t("");
  CHAT line{t("room"), t("bob"), t("hi")};
  SPECIFIC_COUNT update{t("Arena/Unlisted"), 1, 1};
  VECTOR_DISALLOWED refused{t("Arena/Locked"), t("no")};
  const struct {
    WEXEVENT id;
    const void *record;
    int size;
  } cases[] = {
      {WEX_SUB_VECTOR, &listing, int(sizeof listing)},
      {WEX_ARENA_PING, &ping, int(sizeof ping)},
      {WEX_CHAT, &line, int(sizeof line)},
      {WEX_SUB_VECTOR_UPDATE, &update, int(sizeof update)},
      {WEX_VECTOR_DISALLOWED, &refused, int(sizeof refused)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    // The longer record is the real one and more bytes behind it.
    std::vector<char> longer(size_t(c.size) + 16, '\0');
    memcpy(longer.data(), c.record, size_t(c.size));
    DialogAnswerer none;
    // Run under an answerer because a refusal that was taken would open a dialog; it would then be
    // counted, not left waiting for a click.
    answering(none, [&] {
      onEvent(c.id, longer.data(), c.size - 8);
      onEvent(c.id, longer.data(), c.size + 8);
      onEvent(c.id, nullptr, 0);
    });
    EXPECT_EQ(none.seen().size(), 0u);
  }
  EXPECT_EQ(rows(arenas), Rows{});
  EXPECT_EQ(rows(user_vect_list), Rows{});
  EXPECT_EQ(chat_text(), "");
  EXPECT_EQ(sent(), Rows{});
}

// --- the chat pane keeps its last lines --------------------------------------------

std::string first_line(GtkTextBuffer *buffer) {
  // Both iterators start at the top and the second walks to the end of the line. GTK moves an
  // iterator that already stands at a line's end on to the end of the next one, so an empty first
  // line would come back as a newline and the second line.
  GtkTextIter start, end;
  gtk_text_buffer_get_start_iter(buffer, &start);
  end = start;
  gtk_text_iter_forward_to_line_end(&end);
  GText text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
  return text.get();
}

// The line at the top of the pane's view.
std::string top_line(GtkTextView *view) {
  // The visible part is given in the buffer's coordinates, the same that the line lookup takes.
  // One pixel is added so that a line ending exactly at the upper edge isn't taken for the one in
  // view.
  GdkRectangle shown;
  gtk_text_view_get_visible_rect(view, &shown);
  GtkTextIter start;
  gtk_text_view_get_line_at_y(view, &start, shown.y + 1, nullptr);
  GtkTextIter end = start;
  gtk_text_iter_forward_to_line_end(&end);
  GText text(gtk_text_buffer_get_text(gtk_text_view_get_buffer(view), &start, &end, FALSE));
  return text.get();
}

class ChatPaneCap : public EventsTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base class returns from its own SetUp() only; the macro makes this
    // one stop too instead of going on without windows.
    ASSERT_NO_FATAL_FAILURE(EventsTest::SetUp());
    on_receive_thread([] { InitializeUI(); });
    empty_chat_pane();
    view_ = GTK_TEXT_VIEW(widget("text_chat"));
  }

  // From is included, to is not, so lines(0, n) followed by lines(n, m) goes on without a gap or a
  // repeat. They are fired as one burst.
  void lines(int from, int to) {
    on_receive_thread([&] {
      for (int i = from; i < to; i++) {
        CHAT c{t("room"), t("bob"), t("line " + std::to_string(i))};
        onEvent(WEX_CHAT, &c, sizeof c);
      }
    });
  }
  GtkTextBuffer *buffer() { return gtk_text_view_get_buffer(view_); }
  // Each chat line ends in a newline, and GTK counts the empty line behind the last one as well:
  // three messages make four lines.
  gint line_count() { return gtk_text_buffer_get_line_count(buffer()) - 1; }
  GtkAdjustment *scroll() { return view_->vadjustment; }
  // Laid out: the scroll bar knows the pane's whole height.
  bool laid_out() {
    // GTK works out the heights of a long text bit by bit, and the scroll range grows with them.
    // More than ten pages is taken as the sign that this is done; scrolling to the middle before
    // that would land somewhere else.
    return gtk_adjustment_get_upper(scroll()) > 10 * gtk_adjustment_get_page_size(scroll()) &&
           gtk_adjustment_get_page_size(scroll()) > 0;
  }

  GtkTextView *view_ = nullptr;
};

TEST_F(ChatPaneCap, OlderLinesLeaveFromTheTop) {
  lines(0, kChatPaneLines + 1234);
  EXPECT_EQ(line_count(), kChatPaneLines);
  EXPECT_EQ(first_line(buffer()), "bob: line 1234");
  lines(kChatPaneLines + 1234, kChatPaneLines + 1240);
  EXPECT_EQ(line_count(), kChatPaneLines);
  EXPECT_EQ(first_line(buffer()), "bob: line 1240");
  // Following the end, the newest line is in view.
  ASSERT_TRUE(pump_until([this] {
    return laid_out() && gtk_adjustment_get_value(scroll()) + gtk_adjustment_get_page_size(scroll()) >=
                             gtk_adjustment_get_upper(scroll()) - 1;
  }));
}

TEST_F(ChatPaneCap, AUserReadingFurtherUpKeepsTheirView) {
  lines(0, kChatPaneLines);
  ASSERT_TRUE(pump_until([this] { return laid_out(); }));
  // Half way down the reader no longer follows the end. The line there must be further down than
  // the 300 removed below, or there would be nothing left to keep in view.
  gtk_adjustment_set_value(scroll(), gtk_adjustment_get_upper(scroll()) / 2);
  std::string reading;
  ASSERT_TRUE(pump_until([&] {
    reading = top_line(view_);
    return !reading.empty();
  }));
  // 300 lines go at the top and 300 come at the end. The same scroll value would now show text 300
  // lines further on, so the pane has to move it for the line being read to stay at the top.
  lines(kChatPaneLines, kChatPaneLines + 300);
  EXPECT_EQ(line_count(), kChatPaneLines);
  EXPECT_EQ(first_line(buffer()), "bob: line 300");
  EXPECT_TRUE(pump_until([&] { return top_line(view_) == reading; })) << top_line(view_) << " for " << reading;
}

// --- saying what was lost -------------------------------------------------------------

// The gaps the library finds within a second are told as one line, by
// the core's timer: the refresh of the listing is asked for at once.
TEST_F(EventsDispatch, DatagramsLostAreShownOnceForTheSecondAndTheArenaAskedForOnce) {
  ASSERT_NO_FATAL_FAILURE(login());
  on_receive_thread([] { InitializeUI(); });
  ASSERT_NO_FATAL_FAILURE(enter_arena("Arena/Quake"));
  empty_chat_pane();
  sent();
  on_receive_thread([] {
    // Two losses in one burst: the notice must add them up, 4687 + 3 = 4690, and the listing must
    // be asked for once, not once per loss.
    for (uint32_t count : {4687u, 3u}) {
      DATAGRAMS_LOST lost{count};
      onEvent(WEX_DATAGRAMS_LOST, &lost, int(sizeof lost));
    }
  });
  EXPECT_EQ(sent(), Rows{"WEX_CLIENT_GET_VECTORS;Arena/Quake;"}) << "asked for once, at once";
  // The comma is optional because the grouping of thousands depends on the locale, and the number
  // of seconds is left open because it depends on how fast the run is.
  const std::regex told("^4,?690 datagrams from the engine were lost in the last [0-9]+ s$");
  // The notice comes from a timer, so the loop is pumped until it is there. The request above is
  // checked without waiting, as it goes out with the event itself.
  EXPECT_TRUE(pump_until([&] { return std::regex_search(statusbar_text(), told); })) << statusbar_text();
  EXPECT_TRUE(std::regex_search(chat_text(), std::regex("^\\*\\*\\* 4,?690 datagrams from the engine were lost "
                                                        "in the last [0-9]+ s\n$")))
      << chat_text();
}

}  // namespace
