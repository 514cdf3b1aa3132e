// SPDX-License-Identifier: GPL-2.0-or-later
// The chat pane as its users expect it, against the real main window: time
// stamps, the lines that name the user, the urgency hint, the private
// conversations kept across moves, saving the pane and the logs of each
// room.  The helpers run here on the main thread, inside the GDK lock, as
// the event queue's passes run them.
//
// GLib reads $HOME once, so the whole process shares one temporary home,
// set before GTK starts; each test that logs begins with its logs emptied.
#include <limits.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "callbacks.h"
#include "chat_pane.h"
#include "chat_entry.h"
#include "chat_log.h"
#include "command_language.h"
#include "conversations.h"
#include "dialogs.h"
#include "files.h"
#include "gui_helper.h"
#include "gtk_fixture.h"
#include "main_window_fixture.h"
#include "processes.h"
#include "model.h"
#include "session.h"
#include "signals.h"
#include "support.h"
#include "ui_state.h"
#include "wexui.h"

// Xlib's names clash with GoogleTest's: after it, and its None unsaid.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#undef None

namespace {

using testing_support::occurrences;
using testing_support::slurp;

// Empty until TemporaryHome::SetUp fills it, then fixed for the whole run. It ends without a
// slash, so the paths built from it add their own.
std::string home;

const auto *const temporary_home = ::testing::AddGlobalTestEnvironment(new TemporaryHome(&home));

// The program's clock reads the local zone once, for the whole process:
// the zone is set before any test, to one where it is two in the
// afternoon at the start, so that every run sees stamps past 13:00, which
// a 12-hour clock would show as 01 to 11.
class AfternoonZone : public ::testing::Environment {
 public:
  void SetUp() override {
    GDateTime *utc = g_date_time_new_now_utc();
    int east = (14 - g_date_time_get_hour(utc) + 24) % 24;
    g_date_time_unref(utc);
    if (east > 12) east -= 24;
    // POSIX counts hours west of UTC.
    zone = "AFT" + std::to_string(-east);
    setenv("TZ", zone.c_str(), 1);
  }
  static std::string zone;
};
std::string AfternoonZone::zone;
const auto *const afternoon_zone = ::testing::AddGlobalTestEnvironment(new AfternoonZone);

// A function and not a constant: at static initialisation `home` is still empty, and the path
// would come out as "/.ziruza/logs".
std::string logs_dir() { return home + "/.ziruza/logs"; }

// A final newline ends the last line and does not start another: "a\nb\n" and "a\nb" both give
// {"a", "b"}. An empty line in the middle is kept, so "a\n\nb" gives three, and "" gives none.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(text.substr(from, at - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

// The lines of the pane that carry the highlight, whole.
std::vector<std::string> highlighted_lines() {
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget("text_chat")));
  GtkTextTag *tag = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), "names-you");
  std::vector<std::string> lines;
  if (!tag) return lines;
  for (gint n = 0; n < gtk_text_buffer_get_line_count(buffer); n++) {
    GtkTextIter start, end;
    gtk_text_buffer_get_iter_at_line(buffer, &start, n);
    end = start;
    // An empty line must be skipped before the next call: from an iterator that already stands at
    // a line's end, gtk_text_iter_forward_to_line_end goes on to the end of the following line.
    if (gtk_text_iter_ends_line(&end)) continue;
    gtk_text_iter_forward_to_line_end(&end);
    GtkTextIter last = end;
    // `end` stands on the line break, one past the last character, and gtk_text_iter_has_tag asks
    // about the character after the iterator. One step back makes it ask about the line's own last
    // character.
    gtk_text_iter_backward_char(&last);
    const bool whole = gtk_text_iter_has_tag(&start, tag) && gtk_text_iter_has_tag(&last, tag);
    const bool some = gtk_text_iter_has_tag(&start, tag) || gtk_text_iter_has_tag(&last, tag);
    gchar *text = gtk_text_iter_get_text(&start, &end);
    // `whole` and `some` differ only when exactly one end of the line carries the tag. The two
    // ends stand for the line; the characters between them are not looked at.
    EXPECT_EQ(whole, some) << "the highlight covers part of \"" << text << "\"";
    if (whole) lines.push_back(text);
    g_free(text);
  }
  return lines;
}

// Both patterns are anchored at the start and take in the space after the bracket, so cutting the
// match leaves the bare line. The pane's stamp has hours and minutes, 8 characters in all; the
// log's adds the date and the seconds and has 22.
const std::regex kPaneStamp(R"(^\[[0-2][0-9]:[0-5][0-9]\] )");
const std::regex kLogStamp(R"(^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\] )");

// With kPaneStamp, "[09:05] bob: hi" matches 8 characters and gives "bob: hi". A line without the
// stamp comes back unchanged, so a test that needs the stamp to be there has to check that
// separately.
std::string without_stamp(const std::string &line, const std::regex &stamp) {
  std::smatch m;
  return std::regex_search(line, m, stamp) ? line.substr(size_t(m.length(0))) : line;
}

class ChatPaneTest : public MainWindowTest {
 protected:
  ChatPaneTest() : MainWindowTest(Start::kViewsUp) {}
};

// --- the passes of one frame ----------------------------------------------------

// The core's passes end every few events in steady chat: their lines go in
// together at the next frame, each pass's log lines are on disk as it
// ends, and a line from outside a pass goes in at once, after them.
TEST_F(ChatPaneTest, ThePassesOfAFrameGoInTogetherAfterTheirLogLines) {
  SetChatLogging(true);
  WeAreInChatChannel("Frames");
  empty_chat_pane();
  const std::string log = logs_dir() + "/" + ChatLogFileName("Frames");
  OpenFrame();
  DisplayChatMsg("bob", "one");
  ClosePassFrame();
  EXPECT_EQ(chat_text(), "");
  EXPECT_NE(slurp(log).find("bob: one\n"), std::string::npos) << slurp(log);
  OpenFrame();
  DisplayChatMsg("bob", "two");
  ClosePassFrame();
  EXPECT_TRUE(ChatPaneHolding());
  AppendChatLine("*** outside\n");
  EXPECT_EQ(chat_text(), "bob: one\nbob: two\n*** outside\n");
  EXPECT_FALSE(ChatPaneHolding());
  OpenFrame();
  DisplayChatMsg("bob", "three");
  ClosePassFrame();
  pump_events();
  EXPECT_EQ(chat_text(), "bob: one\nbob: two\n*** outside\nbob: three\n");
  SetChatLogging(false);
}

// --- time stamps -----------------------------------------------------------

TEST_F(ChatPaneTest, TimeStampsGoBeforeTheLinesThatComeWhileTheyAreOn) {
  GtkToggleToolButton *toggle = GTK_TOGGLE_TOOL_BUTTON(widget("toggle_timestamp"));
  // The lines are compared by position below, so nothing that start-up may have put in the pane
  // can be left there.
  empty_chat_pane();
  DisplayChatMsg("bob", "before");
  gtk_toggle_tool_button_set_active(toggle, TRUE);
  EXPECT_EQ(options_file.time_used, 1);
  EXPECT_TRUE(TimeStamps());
  DisplayChatMsg("bob", "while on");
  DisplayPrivateMessage("carol", "private");
  // A pass gathers its lines; each keeps the stamp of when it came.
  OpenFrame();
  DisplayChatMsg("bob", "in a pass");
  CloseFrame();
  gtk_toggle_tool_button_set_active(toggle, FALSE);
  EXPECT_EQ(options_file.time_used, 0);
  DisplayChatMsg("bob", "after");

  const std::vector<std::string> lines = lines_of(chat_text());
  const std::vector<bool> stamped = {false, true, true, true, false};
  const std::vector<std::string> bare = {"bob: before", "bob: while on", "PVT[carol]: private",
                                         "bob: in a pass", "bob: after"};
  ASSERT_EQ(lines.size(), bare.size()) << chat_text();
  for (size_t i = 0; i < lines.size(); i++) {
    EXPECT_EQ(std::regex_search(lines[i], kPaneStamp), stamped[i]) << lines[i];
    EXPECT_EQ(without_stamp(lines[i], kPaneStamp), bare[i]);
  }
}

// The settings file's value comes in at start through SetTimeStamps, and
// the toggle shows it.
TEST_F(ChatPaneTest, TheToggleShowsTheSettingItWasGiven) {
  GtkToggleToolButton *toggle = GTK_TOGGLE_TOOL_BUTTON(widget("toggle_timestamp"));
  // On, off and on again takes the toggle through a change in each direction, whatever state it
  // began in.
  for (bool on : {true, false, true}) {
    SetTimeStamps(on);
    EXPECT_EQ(bool(gtk_toggle_tool_button_get_active(toggle)), on);
    EXPECT_EQ(options_file.time_used, on ? 1 : 0);
  }
}

TEST_F(ChatPaneTest, LinesThatNameTheUserAreHighlightedWholeAlsoInAPass) {
  CurrentModel().own_name = "Alice";
  empty_chat_pane();
  DisplayChatMsg("bob", "hello alice");
  DisplayChatMsg("bob", "malice");
  DisplayChatMsg("Alice", "I am Alice");  // the user's own line
  OpenFrame();
  DisplayChatMsg("carol", "plain");
  DisplayChatMsg("carol", "ALICE, look");
  DisplayChatMsg("carol", "plain again");
  CloseFrame();
  SetTimeStamps(true);
  DisplayChatMsg("dave", "alice?");
  SetTimeStamps(false);
  std::vector<std::string> lines = highlighted_lines();
  ASSERT_EQ(lines.size(), 3u) << chat_text();
  EXPECT_EQ(lines[0], "bob: hello alice");
  EXPECT_EQ(lines[1], "carol: ALICE, look");
  EXPECT_EQ(without_stamp(lines[2], kPaneStamp), "dave: alice?");
  EXPECT_NE(lines[2], "dave: alice?") << "the stamp is part of the highlighted line";
}

// --- the history of each place ---------------------------------------------------


const std::string kLeftGeneral = "\u2014 you left General Chat \u2014";
const std::string kLeftXbox = "\u2014 you left Arena/Xbox \u2014";

gint pane_lines() {
  return gtk_text_buffer_get_line_count(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget("text_chat")))) - 1;
}

std::string first_pane_line() { return lines_of(chat_text()).front(); }

// What the pane shows in each place as the user goes from one to another
// and back, with what came meanwhile: each step's expected text is the
// whole pane after it.
TEST_F(ChatPaneTest, EachPlaceKeepsItsLinesAndShowsThemAgainWithTheMoveLine) {
  CurrentModel().own_name = "alice";
  using Step = std::function<void()>;
  const struct {
    const char *what;
    Step step;
    std::string pane;
  } steps[] = {
      {"a line before any room", [] { DisplayStatus("welcome"); }, "*** welcome\n"},
      {"the first room takes it", [] { WeAreInChatChannel("General Chat"); }, "*** welcome\n"},
      {"a line there", [] { DisplayChatMsg("bob", "in general"); }, "*** welcome\nbob: in general\n"},
      {"another place starts empty", [] { WeAreInChatChannel("Arena/Xbox"); }, ""},
      {"its own lines", [] { DisplayChatMsg("carol", "alice, in xbox"); }, "carol: alice, in xbox\n"},
      {"the same place again changes nothing", [] { WeAreInChatChannel("Arena/Xbox"); },
       "carol: alice, in xbox\n"},
      {"back: the lines and the move line",
       [] { WeAreInChatChannel("General Chat"); },
       "*** welcome\nbob: in general\n" + kLeftGeneral + "\n"},
      // A pass's lines that came before a move belong to the place left.
      {"a move inside a pass",
       [] {
         OpenFrame();
         DisplayChatMsg("bob", "last in general");
         WeAreInChatChannel("Arena/Xbox");
         DisplayChatMsg("carol", "first back in xbox");
         CloseFrame();
       },
       "carol: alice, in xbox\n" + kLeftXbox + "\ncarol: first back in xbox\n"},
      {"the loss and the return where the user is",
       [] {
         ShowEngineLost("127.0.0.1", 34522);
         ShowEngineBack("127.0.0.1", 34522);
         WeAreInChatChannel("Arena/Xbox");
       },
       "carol: alice, in xbox\n" + kLeftXbox +
           "\ncarol: first back in xbox\n"
           "*** Lost contact with the engine at 127.0.0.1:34522; looking for it again...\n"
           "*** Connected to the engine at 127.0.0.1:34522 again.\n"},
      {"a cleared pane stays cleared", [] { on_clear_chat_contents_clicked(nullptr, nullptr); }, ""},
      {"and gets lines again", [] { DisplayChatMsg("carol", "after the clear"); }, "carol: after the clear\n"},
      {"the other place kept its own",
       [] { WeAreInChatChannel("General Chat"); },
       "*** welcome\nbob: in general\n" + kLeftGeneral + "\nbob: last in general\n" + kLeftGeneral + "\n"},
      {"and the cleared one",
       [] { WeAreInChatChannel("Arena/Xbox"); },
       "carol: after the clear\n" + kLeftXbox + "\n"},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.what);
    s.step();
    EXPECT_EQ(chat_text(), s.pane);
  }
  // The tags go by name into every history's buffer: the pane's own, and
  // the one the clear put in.
  DisplayChatMsg("carol", "alice?");
  EXPECT_EQ(highlighted_lines(), std::vector<std::string>{"carol: alice?"});
  WeAreInChatChannel("Lounge");
  DisplayChatMsg("dave", "hi alice");
  EXPECT_EQ(highlighted_lines(), std::vector<std::string>{"dave: hi alice"});
}

// A place shown again is shown at its end, however far up the user read
// it before.
TEST_F(ChatPaneTest, APlaceShownAgainShowsItsEnd) {
  GtkTextView *view = GTK_TEXT_VIEW(widget("text_chat"));
  GtkAdjustment *scroll = view->vadjustment;
  auto at_end = [&] {
    const gdouble page = gtk_adjustment_get_page_size(scroll);
    return page > 0 && gtk_adjustment_get_upper(scroll) > 10 * page &&
           gtk_adjustment_get_value(scroll) + page >= gtk_adjustment_get_upper(scroll) - 1;
  };
  WeAreInChatChannel("General Chat");
  for (int i = 0; i < 1000; i++) DisplayChatMsg("bob", ("line " + std::to_string(i)).c_str());
  ASSERT_TRUE(pump_until(at_end));
  gtk_adjustment_set_value(scroll, 0);
  WeAreInChatChannel("Arena/Xbox");
  WeAreInChatChannel("General Chat");
  EXPECT_TRUE(pump_until(at_end));
}

// Following steady chat, each frame brings more lines than two screens
// hold; the newest of them is on the screen after each, also after the
// pane was made shorter, and still once the quiet lays out the lines that
// went by unseen.
TEST_F(ChatPaneTest, FollowingTheChatEachFrameShowsItsNewestLine) {
  GtkTextView *view = GTK_TEXT_VIEW(widget("text_chat"));
  GtkAdjustment *scroll = view->vadjustment;
  WeAreInChatChannel("General Chat");
  empty_chat_pane();
  ASSERT_TRUE(pump_until([&] { return gtk_adjustment_get_page_size(scroll) > 1; }));
  auto newest_shown = [&](const std::string &newest) {
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(view);
    GtkTextIter last;
    gtk_text_buffer_get_end_iter(buffer, &last);
    gtk_text_iter_backward_line(&last);
    GtkTextIter end = last;
    gtk_text_iter_forward_to_line_end(&end);
    gchar *line = gtk_text_iter_get_text(&last, &end);
    const bool is_newest = newest == line;
    g_free(line);
    GdkRectangle shown;
    gtk_text_view_get_visible_rect(view, &shown);
    gint y = 0, height = 0;
    gtk_text_view_get_line_yrange(view, &last, &y, &height);
    return is_newest && height > 0 && y >= shown.y && y + height <= shown.y + shown.height &&
           gtk_adjustment_get_value(scroll) + gtk_adjustment_get_page_size(scroll) >= gtk_adjustment_get_upper(scroll) - 1;
  };
  std::string newest;
  auto frame_of = [&](int frame) {
    OpenFrame();
    for (int i = 0; i < 400; i++) {
      const std::string text = "frame " + std::to_string(frame) + " line " + std::to_string(i);
      DisplayChatMsg("bob", text.c_str());
      newest = "bob: " + text;
    }
    CloseFrame();
    pump_events();
  };
  for (int frame = 0; frame < 5; frame++) {
    frame_of(frame);
    EXPECT_TRUE(newest_shown(newest)) << newest;
  }
  // Laid out whole: each line below the first as tall as it.
  auto all_laid_out = [&] {
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(view);
    GtkTextIter first, last;
    gtk_text_buffer_get_start_iter(buffer, &first);
    gtk_text_buffer_get_end_iter(buffer, &last);
    gint top = 0, height = 0, last_top = 0;
    gtk_text_view_get_line_yrange(view, &first, &top, &height);
    gtk_text_view_get_line_yrange(view, &last, &last_top, nullptr);
    return height > 0 && last_top >= (gtk_text_buffer_get_line_count(buffer) - 1) * height;
  };
  EXPECT_TRUE(pump_until(all_laid_out));
  EXPECT_TRUE(newest_shown(newest)) << newest;
  // The pane made shorter under the last line, and then taller again,
  // still follows the chat.
  GtkWidget *above = widget("invitation_bar");
  for (bool shown : {true, false}) {
    const gdouble page = gtk_adjustment_get_page_size(scroll);
    gtk_widget_set_visible(above, shown);
    ASSERT_TRUE(pump_until([&] { return gtk_adjustment_get_page_size(scroll) != page; }));
    frame_of(shown ? 5 : 6);
    EXPECT_TRUE(newest_shown(newest)) << newest;
  }
}

// The name in the move line is text, kept to one line and cut in its
// middle when long.
TEST_F(ChatPaneTest, TheMoveLineShowsThePlaceLeftAsTextOnOneLine) {
  const std::string long_path = "Arena/" + std::string(200, 'x') + "/end";
  const struct {
    const char *what;
    std::string place;
    std::string shown;
  } cases[] = {
      {"markup", "<b>Lounge</b> &amp;", "<b>Lounge</b> &amp;"},
      {"control bytes", "Evil\nroom\x1b[31m", "Evil\ufffdroom\ufffd[31m"},
      {"invalid UTF-8", "caf\xc3", "caf\ufffd"},
      {"outside any room", "", "Messenger Mode"},
      {"long", long_path, "Arena/" + std::string(34, 'x') + "\u2026" + std::string(35, 'x') + "/end"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ForgetChatHistories();
    WeAreInChatChannel(c.place.c_str());
    WeAreInChatChannel("Elsewhere");
    WeAreInChatChannel(c.place.c_str());
    EXPECT_EQ(chat_text(), "\u2014 you left " + c.shown + " \u2014\n");
  }
}

TEST_F(ChatPaneTest, EachHistoryKeepsItsLastLines) {
  WeAreInChatChannel("General Chat");
  OpenFrame();
  for (int i = 0; i < kChatPaneLines + 10; i++) DisplayChatMsg("bob", ("line " + std::to_string(i)).c_str());
  CloseFrame();
  EXPECT_EQ(pane_lines(), kChatPaneLines);
  WeAreInChatChannel("Arena/Xbox");
  DisplayChatMsg("carol", "one");
  DisplayChatMsg("carol", "two");
  WeAreInChatChannel("General Chat");
  EXPECT_EQ(pane_lines(), kChatPaneLines) << "with its move line";
  EXPECT_EQ(first_pane_line(), "bob: line 11");
  EXPECT_EQ(lines_of(chat_text()).back(), kLeftGeneral);
  WeAreInChatChannel("Arena/Xbox");
  EXPECT_EQ(chat_text(), "carol: one\ncarol: two\n" + kLeftXbox + "\n");
}

// Beyond kChatHistories places, the one seen longest ago is forgotten.
TEST_F(ChatPaneTest, ThePlaceSeenLongestAgoIsForgottenFirst) {
  auto place = [](size_t n) { return "Room " + std::to_string(n); };
  auto visit = [&](size_t n) {
    WeAreInChatChannel(place(n).c_str());
    return chat_text();
  };
  auto kept = [&](size_t n) { return "bob: in " + place(n) + "\n\u2014 you left " + place(n) + " \u2014\n"; };
  for (size_t n = 0; n < kChatHistories; n++) {
    visit(n);
    DisplayChatMsg("bob", ("in " + place(n)).c_str());
  }
  // Room 0 seen again: Room 1 is now the one seen longest ago.
  EXPECT_EQ(visit(0), kept(0));
  EXPECT_EQ(visit(kChatHistories), "") << "a new place, one too many";
  EXPECT_EQ(visit(2), kept(2));
  EXPECT_EQ(visit(0), kept(0) + "\u2014 you left " + place(0) + " \u2014\n");
  EXPECT_EQ(visit(1), "") << "forgotten";
}

// Joins and leaves of the room, as the engine's events bring them.
class RoomMembers : public ChatPaneTest {
 protected:
  void SetUp() override {
    ChatPaneTest::SetUp();
    saved_joins_ = ui_state.joins;
  }
  void TearDown() override {
    ui_state.joins = saved_joins_;
    ChatPaneTest::TearDown();
  }

  static void fire(WEXEVENT id, const std::string &a, const std::string &b = "") {
    on_receive_thread([&] {
      std::string first = a, second = b, room = "Lobby";
      switch (id) {
        case WEX_JOINS_CHAT: {
          JOINS_CHAT j{&room[0], &first[0], 0, 0};
          onEvent(id, &j, sizeof j);
          return;
        }
        case WEX_LEAVES_CHAT: {
          LEAVES_CHAT l{&room[0], &first[0]};
          onEvent(id, &l, sizeof l);
          return;
        }
        case WEX_CHAT: {
          CHAT c{&room[0], &first[0], &second[0]};
          onEvent(id, &c, sizeof c);
          return;
        }
        default:
          onEvent(id, &first[0], int(first.size()));
      }
    });
  }

  bool saved_joins_ = true;
};

TEST_F(RoomMembers, JoinsAndLeavesAfterTheMembersNamedOnEntering) {
  const std::string evil = "e\x1b[31mvil\nname";
  const std::string lines_on =
      "bob: hi\n*** dave joined the room\n*** ann left the room\n*** e\ufffd[31mvil\ufffdname joined the room\n"
      "*** dave left the room\n";
  const struct {
    bool joins;
    std::string pane;
  } cases[] = {{true, lines_on}, {false, "bob: hi\n"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.joins);
    ui_state.joins = c.joins;
    fire(WEX_USER_DATA, "alice");
    fire(WEX_CHATMODE, "Lobby");
    empty_chat_pane();
    // The members, named on entering.
    for (const char *member : {"alice", "ann", "carol"}) fire(WEX_JOINS_CHAT, member);
    fire(WEX_CHAT, "bob", "hi");
    fire(WEX_JOINS_CHAT, "dave");
    fire(WEX_JOINS_CHAT, "dave");  // relabelled, no news
    fire(WEX_LEAVES_CHAT, "ann");
    fire(WEX_LEAVES_CHAT, "nobody");  // never listed
    fire(WEX_JOINS_CHAT, evil);
    fire(WEX_LEAVES_CHAT, "alice");  // the user's own
    fire(WEX_LEAVES_CHAT, "dave");
    // Entered again, as after a loss: the members named again are no news.
    fire(WEX_CHATMODE, "Lobby");
    for (const char *member : {"alice", "ann", "carol", "dave"}) fire(WEX_JOINS_CHAT, member);
    EXPECT_EQ(chat_text(), c.pane);
  }
}

// --- the urgency hint ----------------------------------------------------------

// The hint as the X server holds it, read over a connection of its own.
bool urgent_on_server(GtkWidget *window) {
  // The hint is set over GDK's connection but read over another, and the server keeps no order
  // between the two. The sync waits until GDK's requests have been carried out.
  gdk_display_sync(gdk_display_get_default());
  Display *x = XOpenDisplay(nullptr);
  if (!x) {
    ADD_FAILURE() << "no X display";
    return false;
  }
  XWMHints *hints = XGetWMHints(x, GDK_WINDOW_XID(window->window));
  // XGetWMHints returns null for a window that has no hints set, which counts here as not urgent.
  const bool urgent = hints && (hints->flags & XUrgencyHint);
  if (hints) XFree(hints);
  XCloseDisplay(x);
  return urgent;
}

class UrgencyTest : public ChatPaneTest {
 protected:
  void SetUp() override {
    ChatPaneTest::SetUp();
    other_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(other_), "another program");
    gtk_widget_show(other_);
  }
  void TearDown() override {
    gtk_widget_destroy(other_);
    ChatPaneTest::TearDown();
  }

  // Without a window manager, presenting a window gives it the X focus.
  void focus(GtkWidget *window) {
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(pump_until([window] { return gtk_window_is_active(GTK_WINDOW(window)); }));
  }

  GtkWidget *other_ = nullptr;
};

TEST_F(UrgencyTest, WhatIsAddressedToAnUnfocusedUserSetsTheHintUntilTheFocusComesBack) {
  CurrentModel().own_name = "alice";
  const struct {
    const char *name;
    void (*arrive)();
    bool urgent;
  } cases[] = {
      {"private message", [] { DisplayPrivateMessage("bob", "psst"); }, true},
      {"arena message", [] { DisplayArenaPM("bob", "psst"); }, true},
      {"chat line naming the user", [] { DisplayChatMsg("bob", "alice, there?"); }, true},
      {"other chat line", [] { DisplayChatMsg("bob", "malice"); }, false},
      {"message the user sent", [] { DisplaySentMessage(false, "bob", "hi"); }, false},
      {"a ring",
       [] {
         std::string caller = "bob";
         on_receive_thread([&caller] { onEvent(WEX_SPEEX_RING, &caller[0], int(caller.size())); });
       },
       true},
      {"voice on", [] { on_receive_thread([] { onEvent(WEX_SPEEX_START, nullptr, 0); }); }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(focus(other_));
    ASSERT_TRUE(gtk_widget_get_realized(main_window));
    c.arrive();
    pump_events();
    EXPECT_EQ(urgent_on_server(main_window), c.urgent);
    ASSERT_NO_FATAL_FAILURE(focus(main_window));
    EXPECT_TRUE(pump_until([] { return !urgent_on_server(main_window); }));
  }
  // Nothing asks for attention while the user looks at the window.
  DisplayPrivateMessage("bob", "seen at once");
  pump_events();
  EXPECT_FALSE(urgent_on_server(main_window));
}

// --- private conversations ----------------------------------------------------

struct Row {
  std::string person;
  guint unread;
  bool operator==(const Row &o) const { return person == o.person && unread == o.unread; }
};

// Makes GoogleTest print a row as "bob|2" when a comparison fails. It has to stay in Row's
// namespace to be found there.
std::ostream &operator<<(std::ostream &out, const Row &r) { return out << r.person << "|" << r.unread; }

// The rows in the order the view's model has them, which the tests compare as it stands. A view
// without a model gives none. The name is a copy made by gtk_tree_model_get and is freed for each
// row.
std::vector<Row> conversation_rows() {
  GtkTreeModel *model = gtk_tree_view_get_model(GTK_TREE_VIEW(widget("conversations_list")));
  std::vector<Row> rows;
  GtkTreeIter it;
  for (gboolean more = model && gtk_tree_model_get_iter_first(model, &it); more;
       more = gtk_tree_model_iter_next(model, &it)) {
    gchar *name = nullptr;
    guint unread = 0;
    gtk_tree_model_get(model, &it, CONVERSATION_PERSON, &name, CONVERSATION_UNREAD, &unread, -1);
    rows.push_back({name ? name : "", unread});
    g_free(name);
  }
  return rows;
}

std::string conversation_text() { return text_of(GTK_TEXT_VIEW(widget("conversation_text"))); }

std::string tab_text() { return gtk_label_get_text(GTK_LABEL(widget("Messages_tab"))); }

// Goes through the view's selection, so whatever listens for a changed selection runs as it would
// after a click. A person without a row fails the test instead of leaving the old selection in
// place unnoticed.
void select_person(const std::string &person) {
  GtkTreeView *view = GTK_TREE_VIEW(widget("conversations_list"));
  GtkTreeModel *model = gtk_tree_view_get_model(view);
  GtkTreeIter it;
  for (gboolean more = gtk_tree_model_get_iter_first(model, &it); more;
       more = gtk_tree_model_iter_next(model, &it)) {
    gchar *name = nullptr;
    gtk_tree_model_get(model, &it, CONVERSATION_PERSON, &name, -1);
    const bool same = name && person == name;
    g_free(name);
    if (same) {
      gtk_tree_selection_select_iter(gtk_tree_view_get_selection(view), &it);
      return;
    }
  }
  ADD_FAILURE() << "no conversation with " << person;
}

// Page 0 is "Chat" and page 1 the private conversations.
void show_chat_page(gint page) { gtk_notebook_set_current_page(GTK_NOTEBOOK(widget("chat_tab")), page); }

TEST_F(ChatPaneTest, PrivateMessagesSentAndReceivedOutliveTwoMovesWithTheirUnreadCounts) {
  GoArenaMode();
  DisplayPrivateMessage("bob", "are you there?");
  char line[] = "/pm bob yes, here";
  EXPECT_EQ(parse_input_command(line, WindowChatHost()), 0);
  char arena_line[] = "/msg carol in this arena";
  EXPECT_EQ(parse_input_command(arena_line, WindowChatHost()), 0);
  DisplayArenaPM("carol", "seen it");
  DisplayPrivateMessage("bob", "good");
  EXPECT_EQ(chat_text(),
            "PVT[bob]: are you there?\nPVT[you -> bob]: yes, here\nArenaPM[you -> carol]: in this arena\n"
            "ArenaPM[carol]: seen it\nPVT[bob]: good\n");

  WeAreInChatChannel("Arena/Xbox");
  WeAreInChatChannel("Arena/Quake");
  EXPECT_EQ(chat_text(), "") << "another room shows its own lines";
  EXPECT_EQ(conversation_rows(), (std::vector<Row>{{"bob", 2}, {"carol", 1}}));
  EXPECT_EQ(tab_text(), "Messages (3)");

  // Chosen while the tab is behind "Chat", a conversation shows but stays
  // unread; in front, it is read.
  select_person("bob");
  EXPECT_EQ(conversation_text(),
            "PVT[bob]: are you there?\nPVT[you -> bob]: yes, here\nPVT[bob]: good\n");
  EXPECT_EQ(conversation_rows(), (std::vector<Row>{{"bob", 2}, {"carol", 1}}));
  show_chat_page(1);
  EXPECT_EQ(conversation_rows(), (std::vector<Row>{{"bob", 0}, {"carol", 1}}));
  EXPECT_EQ(tab_text(), "Messages (1)");

  // A line of the conversation being read is read; another one's is not.
  DisplayPrivateMessage("bob", "still there");
  DisplayArenaPM("carol", "hello?");
  EXPECT_EQ(conversation_rows(), (std::vector<Row>{{"bob", 0}, {"carol", 2}}));
  EXPECT_EQ(conversation_text(),
            "PVT[bob]: are you there?\nPVT[you -> bob]: yes, here\nPVT[bob]: good\nPVT[bob]: still there\n");
  select_person("carol");
  EXPECT_EQ(conversation_text(),
            "ArenaPM[you -> carol]: in this arena\nArenaPM[carol]: seen it\nArenaPM[carol]: hello?\n");
  EXPECT_EQ(conversation_rows(), (std::vector<Row>{{"bob", 0}, {"carol", 0}}));
  EXPECT_EQ(tab_text(), "Messages");
  // Back on "Chat", new lines count again.
  show_chat_page(0);
  DisplayArenaPM("carol", "bye");
  EXPECT_EQ(conversation_rows(), (std::vector<Row>{{"bob", 0}, {"carol", 1}}));
}

TEST_F(ChatPaneTest, AConversationKeepsItsLastLines) {
  const size_t kept = Conversations::kKept;
  // Sends the numbers 0 to kept + 19, 20 more than fit. The oldest, 0 to 19, drop out, which
  // leaves 20 as the first line and kept + 19 as the last.
  for (size_t i = 0; i < kept + 20; i++) DisplayPrivateMessage("bob", std::to_string(i).c_str());
  const auto &lines = KeptConversations().lines("bob");
  ASSERT_EQ(lines.size(), kept);
  EXPECT_EQ(lines.front(), "PVT[bob]: 20\n");
  EXPECT_EQ(lines.back(), "PVT[bob]: " + std::to_string(kept + 19) + "\n");
  select_person("bob");
  const std::vector<std::string> shown = lines_of(conversation_text());
  ASSERT_EQ(shown.size(), kept);
  EXPECT_EQ(shown.front(), "PVT[bob]: 20");
  // Arrives while the conversation is on display and full, so the view has to drop its own oldest
  // line too: 20 goes and 21 becomes the first.
  DisplayPrivateMessage("bob", "one more");
  const std::vector<std::string> after = lines_of(conversation_text());
  ASSERT_EQ(after.size(), kept);
  EXPECT_EQ(after.front(), "PVT[bob]: 21");
  EXPECT_EQ(after.back(), "PVT[bob]: one more");
}

// A conversation is found by the person's exact name, whatever it holds,
// and forgetting them all leaves nothing behind that a new message finds.
TEST_F(ChatPaneTest, EachExactNameHasARowOfItsOwnUntilAllAreForgotten) {
  const struct {
    const char *person;
    guint messages;
  } kPeople[] = {
      {"bob", 1}, {"Bob", 2}, {"bob ", 3}, {"<b>bob</b>", 4}, {"a;b;c", 5}, {"sixteen_letters_", 6},
  };
  std::vector<Row> expected;
  for (const auto &p : kPeople) {
    for (guint i = 0; i < p.messages; i++) DisplayPrivateMessage(p.person, "hi");
    expected.push_back({p.person, p.messages});
  }
  EXPECT_EQ(conversation_rows(), expected);
  EXPECT_EQ(tab_text(), "Messages (21)");
  show_chat_page(1);
  select_person("<b>bob</b>");
  expected[3].unread = 0;
  EXPECT_EQ(conversation_rows(), expected);
  EXPECT_EQ(tab_text(), "Messages (17)");
  EXPECT_EQ(conversation_text(),
            "PVT[<b>bob</b>]: hi\nPVT[<b>bob</b>]: hi\nPVT[<b>bob</b>]: hi\nPVT[<b>bob</b>]: hi\n");

  ForgetConversations();
  EXPECT_EQ(conversation_rows(), std::vector<Row>{});
  EXPECT_EQ(tab_text(), "Messages");
  show_chat_page(0);
  DisplayPrivateMessage("Bob", "again");
  OpenConversation("bob");
  EXPECT_EQ(conversation_rows(), (std::vector<Row>{{"Bob", 1}, {"bob", 0}}));
  EXPECT_EQ(KeptConversations().lines("Bob").size(), 1u);
  EXPECT_EQ(ShownConversation(), "bob");
  EXPECT_EQ(conversation_text(), "");
  EXPECT_EQ(tab_text(), "Messages (1)");
}

// Among hundreds, the person opened from elsewhere or typed into the list
// is the one selected, on the screen and shown.
class ManyConversationsTest : public ChatPaneTest {
 protected:
  static constexpr int kPeople = 300;
  void SetUp() override {
    ChatPaneTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < kPeople; i++) DisplayPrivateMessage(("person" + std::to_string(i)).c_str(), "hi");
    // Without a window manager, presenting a window gives it the X focus,
    // which the list needs to hear what is typed.
    gtk_window_present(GTK_WINDOW(main_window));
    ASSERT_TRUE(pump_until([] { return gtk_window_is_active(GTK_WINDOW(main_window)); }));
    show_chat_page(1);
  }

  static GtkTreeView *list() { return GTK_TREE_VIEW(widget("conversations_list")); }

  static std::string selected() {
    GtkTreeModel *model = nullptr;
    GtkTreeIter it;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(list()), &model, &it)) return "";
    gchar *name = nullptr;
    gtk_tree_model_get(model, &it, CONVERSATION_PERSON, &name, -1);
    std::string person = name ? name : "";
    g_free(name);
    return person;
  }

  // The selected row lies between the first and the last row on the screen.
  static bool selected_on_screen() {
    GtkTreeModel *model = nullptr;
    GtkTreeIter it;
    GtkTreePath *first = nullptr, *last = nullptr;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(list()), &model, &it) ||
        !gtk_tree_view_get_visible_range(list(), &first, &last))
      return false;
    GtkTreePath *row = gtk_tree_model_get_path(model, &it);
    const bool inside = gtk_tree_path_compare(first, row) <= 0 && gtk_tree_path_compare(row, last) <= 0;
    gtk_tree_path_free(row);
    gtk_tree_path_free(first);
    gtk_tree_path_free(last);
    return inside;
  }
};

TEST_F(ManyConversationsTest, ThePersonOpenedOrTypedIsSelectedOnTheScreenAndShown) {
  const struct {
    const char *how;
    void (*find)();
    const char *person;
  } kCases[] = {
      {"opened from a user list", [] { OpenConversation("person250"); }, "person250"},
      {"typed into the list",
       [] {
         gtk_widget_grab_focus(GTK_WIDGET(list()));
         for (const char *key = "person123"; *key; ++key)
           ASSERT_TRUE(gtk_test_widget_send_key(GTK_WIDGET(list()), gdk_unicode_to_keyval(guint32(*key)),
                                                GdkModifierType(0)));
       },
       "person123"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.how);
    c.find();
    EXPECT_TRUE(pump_until([&c] { return ShownConversation() == c.person; })) << ShownConversation();
    EXPECT_EQ(selected(), c.person);
    EXPECT_TRUE(pump_until(selected_on_screen));
    EXPECT_EQ(KeptConversations().unread(c.person), 0u);
  }
}

// --- speaking in a conversation ----------------------------------------------------

using Rows = std::vector<std::string>;

class ConversationTest : public MainWindowTest {
 protected:
  ConversationTest() : MainWindowTest(Start::kLoggedIn) {}

  // In a chat room, so that a line that went astray would leave as chat.
  void SetUp() override {
    MainWindowTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(feed("WEX_CLIENT_CHATMODE;General Chat;").size(), 1u);
    sent();
  }

  // Double-clicks the row of `name` in the list `list`.
  void activate_row(const char *list, const std::string &name) {
    GtkTreeView *view = GTK_TREE_VIEW(widget(list));
    GtkTreeModel *model = gtk_tree_view_get_model(view);
    GtkTreeIter it;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &it); more;
         more = gtk_tree_model_iter_next(model, &it)) {
      gchar *label = nullptr;
      gtk_tree_model_get(model, &it, 0, &label, -1);
      const bool same = label && name == label;
      g_free(label);
      if (same) {
        GtkTreePath *path = gtk_tree_model_get_path(model, &it);
        gtk_tree_view_row_activated(view, path, gtk_tree_view_get_column(view, 0));
        gtk_tree_path_free(path);
        return;
      }
    }
    ADD_FAILURE() << "no row " << name << " in " << list;
  }

  void say_in_conversation(const char *text) {
    gtk_entry_set_text(GTK_ENTRY(widget("conversation_entry")), text);
    g_signal_emit_by_name(widget("conversation_entry"), "activate");
  }

  static bool messages_in_front() {
    GtkNotebook *book = GTK_NOTEBOOK(widget("chat_tab"));
    return gtk_notebook_get_nth_page(book, gtk_notebook_get_current_page(book)) == widget("messages_page");
  }
  static GtkWidget *focus() { return gtk_window_get_focus(GTK_WINDOW(main_window)); }
};

// The reply typed while reading a conversation goes to that person as a
// private message; no chat line leaves the program.
TEST_F(ConversationTest, WhatIsTypedInAConversationGoesToItsPersonAndNeverToTheRoom) {
  on_receive_thread([] {
    std::string bob = "bob";
    onEvent(WEX_ADD_CONTACT, &bob[0], int(bob.size()));
  });
  activate_row("msg_list", "bob");
  EXPECT_TRUE(messages_in_front());
  EXPECT_EQ(focus(), widget("conversation_entry"));
  EXPECT_EQ(ShownConversation(), "bob");

  say_in_conversation("ok, see you at 8");
  EXPECT_EQ(sent(), Rows{"WEX_CLIENT_PM;bob;ok, see you at 8;"});
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(widget("conversation_entry"))), "");
  EXPECT_EQ(conversation_text(), "PVT[you -> bob]: ok, see you at 8\n");
  gtk_button_clicked(GTK_BUTTON(widget("conversation_send_button")));
  say_in_conversation("");
  EXPECT_EQ(sent(), Rows{}) << "an empty line sends nothing";
  EXPECT_EQ(conversation_rows(), (std::vector<Row>{{"bob", 0}}));
}

// Whoever last wrote by arena message is answered so; the entry speaks to
// nobody until a conversation is shown.
TEST_F(ConversationTest, AReplyGoesAsTheLastMessageCame) {
  EXPECT_FALSE(gtk_widget_get_sensitive(widget("conversation_entry")));
  DisplayArenaPM("carol", "in here");
  DisplayPrivateMessage("dave", "hi");
  struct Case {
    const char *person;
    const char *datagram;
    const char *line;
  };
  const Case kCases[] = {
      {"carol", "WEX_CLIENT_ARENA_PM;carol;on my way;", "ArenaPM[you -> carol]: on my way\n"},
      {"dave", "WEX_CLIENT_PM;dave;on my way;", "PVT[you -> dave]: on my way\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.person);
    OpenConversation(c.person);
    EXPECT_TRUE(gtk_widget_get_sensitive(widget("conversation_entry")));
    say_in_conversation("on my way");
    EXPECT_EQ(sent(), Rows{c.datagram});
    EXPECT_EQ(lines_of(conversation_text()).back() + "\n", c.line);
  }
}

// Every list opens the conversation with the user of the row; a chat user
// is named without the rank the list shows.
TEST_F(ConversationTest, EachUserListOpensTheConversationWithItsUser) {
  on_receive_thread([] {
    std::string room = "General Chat", alice = "alice", eve = "eve";
    JOINS_CHAT joins{&room[0], &alice[0], 1, 0};
    onEvent(WEX_JOINS_CHAT, &joins, sizeof joins);
    onEvent(WEX_JOINS_VECTOR, &eve[0], int(eve.size()));
  });
  struct Case {
    const char *list, *row, *person;
  };
  const Case kCases[] = {
      {"chat_users_list", "alice (Admin)", "alice"},
      {"arena_users_list", "eve", "eve"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.list);
    show_chat_page(0);
    activate_row(c.list, c.row);
    EXPECT_TRUE(messages_in_front());
    EXPECT_EQ(ShownConversation(), c.person);
    EXPECT_EQ(focus(), widget("conversation_entry"));
  }
  EXPECT_EQ(conversation_rows(), (std::vector<Row>{{"alice", 0}, {"eve", 0}}));
}

// A message from someone new begins a conversation, and the keys stay
// where the user was typing.
TEST_F(ConversationTest, AMessageFromSomeoneNewTakesNoFocus) {
  GtkWidget *chat = widget("chat_entry");
  gtk_widget_grab_focus(chat);
  on_receive_thread([] {
    std::string frank = "frank", text = "psst";
    PM pm{&frank[0], &text[0]};
    onEvent(WEX_PM, &pm, sizeof pm);
  });
  EXPECT_EQ(conversation_rows(), (std::vector<Row>{{"frank", 1}}));
  EXPECT_EQ(focus(), chat);
  EXPECT_FALSE(messages_in_front());
}

// --- invitations ---------------------------------------------------------------

using InvitationTest = ConversationTest;

// An invitation waits above the pane, as text, until Join or Dismiss
// answers it; only Join sends.
TEST_F(InvitationTest, AnInvitationWaitsAboveThePaneUntilItIsAnswered) {
  struct Case {
    const char *from, *arena, *message;
    gint response;
    const char *shown;
    Rows sent;
  };
  const Case kCases[] = {
      {"bob", "Arena/Xbox/Halo 2", "<b>come</b> play", GTK_RESPONSE_ACCEPT,
       "bob invites you to Arena/Xbox/Halo 2: <b>come</b> play",
       {"WEX_CLIENT_VECTOR;Arena;;", "WEX_CLIENT_VECTOR;Arena/Xbox/Halo 2;;",
        "WEX_CLIENT_GET_VECTORS;Arena/Xbox/Halo 2;"}},
      {"carol", "Arena/Quake", "", GTK_RESPONSE_REJECT, "carol invites you to Arena/Quake", {}},
  };
  GtkWidget *bar = widget("invitation_bar");
  EXPECT_FALSE(gtk_widget_get_visible(bar));
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.from);
    on_receive_thread([&c] {
      std::string from = c.from, arena = c.arena, when = "20:00", message = c.message;
      INVITE invite{&from[0], &arena[0], &when[0], &message[0]};
      onEvent(WEX_INVITE, &invite, sizeof invite);
    });
    EXPECT_TRUE(gtk_widget_get_visible(bar));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(widget("invitation_text"))), c.shown);
    EXPECT_EQ(sent(), Rows{});
    gtk_info_bar_response(GTK_INFO_BAR(bar), c.response);
    EXPECT_FALSE(gtk_widget_get_visible(bar));
    EXPECT_EQ(sent(), c.sent);
    EXPECT_FALSE(CurrentModel().invitation) << "the answer takes the invitation";
  }
}

// A long invitation is cut in its line, whole in its tooltip: it does not
// widen the window.
TEST_F(InvitationTest, ALongInvitationLeavesTheWindowItsWidth) {
  GtkRequisition before, after;
  gtk_widget_size_request(main_window, &before);
  on_receive_thread([] {
    std::string from = "bob", arena = "Arena/Xbox/Halo 2", when = "20:00", message(2000, 'w');
    INVITE invite{&from[0], &arena[0], &when[0], &message[0]};
    onEvent(WEX_INVITE, &invite, sizeof invite);
  });
  ASSERT_TRUE(gtk_widget_get_visible(widget("invitation_bar")));
  gtk_widget_size_request(main_window, &after);
  EXPECT_LE(after.width, before.width);
  gchar *tip = gtk_widget_get_tooltip_text(widget("invitation_text"));
  EXPECT_EQ(std::string(tip ? tip : ""), "bob invites you to Arena/Xbox/Halo 2: " + ShownPart(std::string(2000, 'w')));
  g_free(tip);
}

// --- logs ---------------------------------------------------------------------------

TEST(ChatLogFileName, HostileNamesStayInsideTheLogsDirectoryAndApart) {
  // Several entries would collide under a simpler scheme. "%2F" looks like an escaped slash, the
  // two long runs of x differ only in the last byte, past where a name is cut, and 200 slashes
  // outgrow the limit if each is escaped. The string with a NUL is given its length, 10, since it
  // would otherwise end at "nul".
  const std::vector<std::string> rooms = {
      "Lobby",
      "Arena/Halo/Team 1",
      "..",
      ".",
      "../../etc/passwd",
      "a/../../b",
      "back\\slash",
      "tab\there",
      std::string("nul\0inside", 10),
      "new\nline",
      "\x1b[31mred",
      "del\x7f",
      "100%",
      "%2F",
      "",
      ".hidden",
      std::string(300, 'x'),
      std::string(300, 'x') + "y",
      std::string(200, '/'),
      std::string(150, 'a') + std::string(40, '\xc3') + "\xa9",
      "\xe2\x9c\x93 check",
      "\xff\xfe",
  };
  std::set<std::string> names;
  for (const std::string &room : rooms) {
    const std::string name = ChatLogFileName(room);
    SCOPED_TRACE(room);
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
    EXPECT_NE(name[0], '.') << name;
    for (unsigned char c : name) EXPECT_FALSE(c < 0x20 || c == 0x7f) << name;
    // Leaves a little room below the 255 bytes a Linux file name may have.
    EXPECT_LE(name.size(), 250u);
    EXPECT_EQ(name.substr(name.size() - 4), ".log");
    EXPECT_TRUE(names.insert(name).second) << "two rooms share " << name;
  }
  EXPECT_EQ(ChatLogFileName("Lobby"), "Lobby.log");
}

// The exact name of each kind of room's log: a log is found again by its
// name, by the user and by the next run.  '%' is escaped too, or "100%25"
// and "100%" would share a file.
TEST(ChatLogFileName, EachRoomHasItsExactNameAndNoOtherRoomsName) {
  std::string checks;
  for (int i = 0; i < 100; i++) checks += "\xe2\x9c\x93";
  const struct {
    std::string room;
    std::string name;
  } rooms[] = {
      {"General Chat", "General Chat.log"},
      {"Arena/Xbox/Halo 2", "Arena%2FXbox%2FHalo 2.log"},
      {"/", "%2F.log"},
      {"100%", "100%25.log"},
      {"100%25", "100%2525.log"},
      {"%2F", "%252F.log"},
      {"%", "%25.log"},
      {"..", "%2E%2E.log"},
      {".", "%2E.log"},
      {"../up", "%2E%2E%2Fup.log"},
      {".hidden", "%2Ehidden.log"},
      {"%2Ehidden", "%252Ehidden.log"},
      {"v1.2", "v1%2E2.log"},
      {"back\\slash", "back%5Cslash.log"},
      {"tab\there", "tab%09here.log"},
      {"new\nline\r", "new%0Aline%0D.log"},
      {"\x01\x1b[31mred", "%01%1B[31mred.log"},
      {"del\x7f", "del%7F.log"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93.log"},
      {"~tilde~", "~tilde~.log"},
      {std::string(160, 'x'), std::string(160, 'x') + ".log"},
      // Longer: its first 160 bytes and the SHA-1 of the whole name.
      {std::string(161, 'x'), std::string(160, 'x') + "~48a726d3138677455e2a78801aebe5e354d4d7b7.log"},
      {std::string(300, 'x'), std::string(160, 'x') + "~02fd68253071f895718c8d41f7ff665abe1a6290.log"},
      // Cut before an escape, not inside it.
      {std::string(300, '%'),
       [] {
         std::string n;
         for (int i = 0; i < 53; i++) n += "%25";
         return n + "~b82c25b7838393311006e2802a3b6780b2cb1b01.log";
       }()},
      // Cut before a character, not inside it.
      {"xx" + checks, "xx" + checks.substr(0, 3 * 52) + "~900a24bf4348803036b97ca31bda605b65636619.log"},
  };
  std::set<std::string> names;
  for (const auto &r : rooms) {
    SCOPED_TRACE(r.room);
    EXPECT_EQ(ChatLogFileName(r.room), r.name);
    EXPECT_TRUE(names.insert(ChatLogFileName(r.room)).second) << "two rooms share " << ChatLogFileName(r.room);
  }
  // A room whose name is another's log name, with or without its ending.
  for (const auto &r : rooms) {
    SCOPED_TRACE(r.name);
    const std::string bare = r.name.substr(0, r.name.size() - 4);
    for (const std::string &other : {bare, r.name}) {
      if (other == r.room) continue;
      EXPECT_NE(ChatLogFileName(other), r.name) << other;
    }
  }
}

class ChatLogTest : public ChatPaneTest {
 protected:
  void SetUp() override {
    ChatPaneTest::SetUp();
    remove_tree(home + "/.ziruza");
    SetChatLogging(true);
  }
  void TearDown() override {
    SetChatLogging(false);
    ChatPaneTest::TearDown();
  }
  static std::vector<std::string> log_lines(const std::string &room) {
    std::vector<std::string> lines = lines_of(slurp(logs_dir() + "/" + ChatLogFileName(room)));
    for (std::string &line : lines) {
      EXPECT_TRUE(std::regex_search(line, kLogStamp)) << line;
      line = without_stamp(line, kLogStamp);
    }
    return lines;
  }
};

TEST_F(ChatLogTest, EachRoomHasItsOwnPrivateLogOfItsLinesAppended) {
  const std::string hostile = "../../escape\n/\x1b";
  WeAreInChatChannel("Lobby");
  DisplayChatMsg("bob", "first");
  SetTimeStamps(true);
  DisplayChatMsg("bob", "two\nlines");
  SetTimeStamps(false);
  DisplayChatMsg("bob", "bell\a, escape\x1b[2J\rand\ttab");
  WeAreInChatChannel(hostile.c_str());
  OpenFrame();
  DisplayPrivateMessage("carol", "in a pass");
  DisplayChatMsg("dave", "also");
  CloseFrame();
  WeAreInChatChannel("Lobby");
  DisplayChatMsg("bob", "back again");
  GoMessengerMode();
  DisplayPrivateMessage("erin", "outside any room");

  const std::vector<std::string> files = names_in(logs_dir());
  std::vector<std::string> expected = {ChatLogFileName("Lobby"), ChatLogFileName(hostile),
                                       ChatLogFileName("Messenger Mode")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  EXPECT_EQ(names_in(home + "/.ziruza"), std::vector<std::string>{"logs"}) << "nothing outside the logs directory";
  for (const std::string &f : files) {
    struct stat st;
    ASSERT_EQ(stat((logs_dir() + "/" + f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  EXPECT_EQ(log_lines("Lobby"),
            (std::vector<std::string>{"bob: first", "bob: two lines", "bob: bell , escape [2J and\ttab",
                                      "bob: back again"}));
  EXPECT_EQ(log_lines(hostile), (std::vector<std::string>{"PVT[carol]: in a pass", "dave: also"}));
  EXPECT_EQ(log_lines("Messenger Mode"), (std::vector<std::string>{"PVT[erin]: outside any room"}));
}

TEST_F(ChatLogTest, OffWritesNothingAndALinkInPlaceOfALogIsRefused) {
  WeAreInChatChannel("Lobby");
  SetChatLogging(false);
  EXPECT_FALSE(ChatLogging());
  DisplayChatMsg("bob", "not logged");
  EXPECT_TRUE(names_in(logs_dir()).empty());
  SetChatLogging(true);
  DisplayChatMsg("bob", "logged");
  EXPECT_EQ(log_lines("Lobby"), (std::vector<std::string>{"bob: logged"}));

  // Another file pointed at by a link in the logs directory stays as it is.
  const std::string target = home + "/target";
  ASSERT_TRUE(g_file_set_contents(target.c_str(), "untouched", -1, nullptr));
  ASSERT_EQ(symlink(target.c_str(), (logs_dir() + "/" + ChatLogFileName("Trap")).c_str()), 0);
  WeAreInChatChannel("Trap");
  DisplayChatMsg("bob", "into the trap");
  DisplayChatMsg("bob", "and again");
  EXPECT_EQ(slurp(target), "untouched");
  WeAreInChatChannel("Lobby");
  DisplayChatMsg("bob", "after the trap");
  EXPECT_EQ(log_lines("Lobby"), (std::vector<std::string>{"bob: logged", "bob: after the trap"}));
  remove_tree(target);
}

namespace {

}  // namespace

// Nothing but a regular file is a log, and nothing in a log's place holds
// the window: a pipe would block an ordinary open until someone read it.
// The pane says so once for the room; its lines are still shown.
TEST_F(ChatLogTest, WhatIsNoRegularFileIsRefusedAndToldOnceInThePane) {
  int reader = -1;
  const struct {
    const char *what;
    std::function<void(const std::string &path)> make;
    const char *why;
  } places[] = {
      {"a pipe nobody reads", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"a pipe someone reads",
       [&reader](const std::string &p) {
         ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
         reader = open(p.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(reader, 0);
       },
       "not a regular file"},
      {"a directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, "Is a directory"},
      {"a link", [](const std::string &p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); }, "symbolic link"},
  };
  ASSERT_EQ(g_mkdir_with_parents(logs_dir().c_str(), 0700), 0);
  int n = 0;
  for (const auto &place : places) {
    SCOPED_TRACE(place.what);
    const std::string room = "Trap " + std::to_string(n++);
    place.make(logs_dir() + "/" + ChatLogFileName(room));
    empty_chat_pane();
    WeAreInChatChannel(room.c_str());
    DisplayChatMsg("bob", "first");
    DisplayChatMsg("bob", "second");
    const std::string pane = chat_text();
    EXPECT_EQ(occurrences(pane, "cannot be kept"), 1u) << pane;
    EXPECT_NE(pane.find(place.why), std::string::npos) << pane;
    EXPECT_NE(pane.find(ChatLogFileName(room)), std::string::npos) << "the notice names the file: " << pane;
    EXPECT_NE(pane.find("bob: second"), std::string::npos) << pane;
  }
  char byte;
  EXPECT_LE(read(reader, &byte, 1), 0) << "a line went into the pipe";
  close(reader);
}

// A log left from before, whatever its mode, is appended to and made the
// user's alone; one that belongs to another user (which only root can put
// in the logs directory, or an earlier one with looser rights) would stay
// theirs to read, and is not written to.
TEST_F(ChatLogTest, AnOldLogIsMadePrivateAndAnotherUsersIsLeftAlone) {
  const struct {
    const char *what;
    mode_t mode;
    bool another_users;
  } logs[] = {
      {"readable by all", 0644, false},
      {"writable by all", 0666, false},
      {"executable", 0700, false},
      {"set-user-ID", 04644, false},
      {"another user's", 0644, true},
  };
  ASSERT_EQ(g_mkdir_with_parents(logs_dir().c_str(), 0700), 0);
  int n = 0;
  for (const auto &log : logs) {
    SCOPED_TRACE(log.what);
    const std::string room = "Old " + std::to_string(n++);
    const std::string path = logs_dir() + "/" + ChatLogFileName(room);
    const std::string old = "[2020-01-01 10:00:00] bob: from before\n";
    ASSERT_TRUE(g_file_set_contents(path.c_str(), old.c_str(), -1, nullptr));
    ASSERT_EQ(chmod(path.c_str(), log.mode), 0);
    // Only root can give a file away (not the root of a user namespace).
    if (log.another_users && chown(path.c_str(), 65534, 65534) != 0) continue;
    empty_chat_pane();
    WeAreInChatChannel(room.c_str());
    DisplayChatMsg("bob", "now");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const std::string pane = chat_text();
    if (log.another_users) {
      EXPECT_EQ(slurp(path), old);
      EXPECT_EQ(st.st_mode & 07777, log.mode);
      EXPECT_EQ(occurrences(pane, "cannot be kept"), 1u) << pane;
      EXPECT_NE(pane.find("belongs to another user"), std::string::npos) << pane;
    } else {
      EXPECT_EQ(log_lines(room), (std::vector<std::string>{"bob: from before", "bob: now"}));
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_EQ(occurrences(pane, "cannot be kept"), 0u) << pane;
    }
  }
}

namespace {

// Each stamp `format` gives to a time from `from` to `to`, a second apart
// (and one more: `to` may be in the second after the last step).
std::set<std::string> stamps_between(GDateTime *from, GDateTime *to, const char *format) {
  std::set<std::string> stamps;
  GDateTime *at = g_date_time_ref(from);
  while (true) {
    GText stamp(g_date_time_format(at, format));
    stamps.insert(stamp.get());
    if (g_date_time_compare(at, to) > 0) break;
    GDateTime *next = g_date_time_add_seconds(at, 1);
    g_date_time_unref(at);
    at = next;
  }
  g_date_time_unref(at);
  return stamps;
}

}  // namespace

// The pane's and the log's stamps read the local time of the line on a
// 24-hour clock (the process runs in the afternoon, AfternoonZone).
TEST_F(ChatLogTest, StampsReadTheLocalTimeOnA24HourClock) {
  GTimeZone *zone = g_time_zone_new_identifier(AfternoonZone::zone.c_str());
  ASSERT_NE(zone, nullptr) << AfternoonZone::zone;
  GDateTime *before = g_date_time_new_now(zone);
  ASSERT_GE(g_date_time_get_hour(before), 13) << "the zone " << AfternoonZone::zone << " is not in the afternoon";
  WeAreInChatChannel("Afternoon");
  empty_chat_pane();
  SetTimeStamps(true);
  DisplayChatMsg("bob", "tea time");
  SetTimeStamps(false);
  GDateTime *after = g_date_time_new_now(zone);
  const std::string pane = chat_text();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(pane, m, kPaneStamp)) << pane;
  EXPECT_EQ(stamps_between(before, after, "[%H:%M] ").count(m.str(0)), 1u) << pane;
  const std::vector<std::string> log = lines_of(slurp(logs_dir() + "/" + ChatLogFileName("Afternoon")));
  ASSERT_EQ(log.size(), 1u);
  ASSERT_TRUE(std::regex_search(log[0], m, kLogStamp)) << log[0];
  EXPECT_EQ(stamps_between(before, after, "[%Y-%m-%d %H:%M:%S] ").count(m.str(0)), 1u) << log[0];
  g_date_time_unref(after);
  g_date_time_unref(before);
  g_time_zone_unref(zone);
}

// A write cut short, as on a full disk (here the process's file size
// limit, whose signal is ignored so that write fails with EFBIG), leaves
// the log's whole lines and no part of the one cut; the pane says so once.
TEST_F(ChatLogTest, AFailedWriteIsToldOnceAndLeavesNoHalfLine) {
  WeAreInChatChannel("Full");
  DisplayChatMsg("bob", "first");
  const std::string log = logs_dir() + "/" + ChatLogFileName("Full");
  const size_t kept = slurp(log).size();
  ASSERT_GT(kept, 0u);
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit small = before;
  small.rlim_cur = kept + 10;
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  empty_chat_pane();
  DisplayChatMsg("bob", "a line longer than the ten bytes left");
  DisplayChatMsg("bob", "and another");
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, old_handler);
  const std::string pane = chat_text();
  EXPECT_EQ(occurrences(pane, "cannot be kept"), 1u) << pane;
  EXPECT_NE(pane.find(g_strerror(EFBIG)), std::string::npos) << pane;
  EXPECT_NE(pane.find("and another"), std::string::npos) << pane;
  EXPECT_EQ(slurp(log).size(), kept);
  EXPECT_EQ(log_lines("Full"), (std::vector<std::string>{"bob: first"}));
}

// The user types passwords into the login dialog, the arena password
// dialog and the join and create commands; none reaches a log, though the
// lines around them do.
class PasswordLogTest : public ChatLogTest {};

TEST_F(PasswordLogTest, NoPasswordReachesALog) {
  const std::vector<std::string> passwords = {"LoginSecret1", "JoinSecret2", "CreateSecret3",
                                              "DialogSecret4"};
  WeAreInChatChannel("Lobby");
  DisplayChatMsg("bob", "before the passwords");

  LetsLogin();
  gtk_entry_set_text(GTK_ENTRY(lookup_widget(login_diag, "username")), "alice");
  gtk_entry_set_text(GTK_ENTRY(lookup_widget(login_diag, "pass")), passwords[0].c_str());
  on_login_ok_button_clicked(GTK_BUTTON(lookup_widget(login_diag, "login_ok_button")), nullptr);
  std::string join = "/join /Arena/Locked," + passwords[1];
  parse_input_command(join.data(), WindowChatHost());
  std::string create = "/create " + passwords[2] + ",a room of mine";
  parse_input_command(create.data(), WindowChatHost());
  {
    DialogAnswerer answer(Reply::kOk, passwords[3]);
    answer.run([] { on_create_arena_button_clicked(nullptr, nullptr); });
  }
  DisplayChatMsg("bob", "after the passwords");
  GoArenaMode();
  WeAreInChatChannel("Arena/Locked");
  DisplayChatMsg("bob", "inside");

  std::string everything;
  for (const std::string &f : names_in(logs_dir())) everything += slurp(logs_dir() + "/" + f);
  EXPECT_NE(everything.find("after the passwords"), std::string::npos) << everything;
  EXPECT_NE(everything.find("inside"), std::string::npos) << everything;
  for (const std::string &p : passwords) EXPECT_EQ(everything.find(p), std::string::npos) << p;
}

}  // namespace

