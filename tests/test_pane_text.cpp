// SPDX-License-Identifier: GPL-2.0-or-later
// How the chat pane's lines look and answer, against the real main window:
// nick colours, the own name bold, the links (their ranges, the pointer
// over them, a click handed to the desktop's handler, a handler that
// fails), and the find bar's keys and searches.
//
// GIO reads the user's data and config folders once, so the whole process
// shares one pair, set before GTK starts: http addresses go to a script
// that writes them down, https ones to a handler whose program is missing.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chat_pane.h"
#include "find_bar.h"
#include "gtk_fixture.h"
#include "gui_helper.h"
#include "interface.h"
#include "model.h"
#include "pane_text.h"
#include "processes.h"
#include "ui_state.h"

namespace {

using testing_support::eventually;
using testing_support::slurp;
using testing_support::TempFolder;
using testing_support::write_text;

// One folder serves the whole process, because GIO looks the handlers up once: a folder per test
// would leave later tests with handlers whose files are gone.
std::unique_ptr<TempFolder> desktop;
std::string opened_file;

// GoogleTest runs an environment's SetUp before the first test and its TearDown after the last, so
// the folders are in place before a fixture starts GTK.
class StandInHandlers : public ::testing::Environment {
 public:
  void SetUp() override {
    desktop = std::make_unique<TempFolder>();
    const std::string dir = desktop->path();
    opened_file = dir + "/opened";
    ASSERT_EQ(g_mkdir_with_parents((dir + "/data/applications").c_str(), 0700), 0);
    ASSERT_EQ(g_mkdir_with_parents((dir + "/config").c_str(), 0700), 0);
    // The script appends its first argument and a newline to the record, so each address handed
    // over is one line and a second launch shows as a second line. Mode 0755 lets GIO run it.
    write_text(dir + "/opener", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_file + "'\n", 0755);
    write_text(dir + "/data/applications/ziruza-test-opener.desktop",
          "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + dir +
              "/opener %u\nMimeType=x-scheme-handler/http;\nNoDisplay=true\n");
    // Exec names a file that is not created in the folder, so an https link has a registered
    // handler that cannot be run. The click test needs that failure.
    write_text(dir + "/data/applications/ziruza-test-missing.desktop",
          "[Desktop Entry]\nType=Application\nName=Missing\nExec=" + dir +
              "/no-such-program %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n");
    // The defaults tie each scheme to one desktop file: http to the script that works, https to
    // the missing program.
    write_text(dir + "/config/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/http=ziruza-test-opener.desktop\n"
          "x-scheme-handler/https=ziruza-test-missing.desktop\n");
    // The variables are set after the files are written, and replace values from the user's
    // session, so the tests do not launch the user's own browser.
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    // The machine's own folders but for its applications: none of its
    // handlers stands in for the one that fails.
    ASSERT_EQ(g_mkdir_with_parents((dir + "/system").c_str(), 0700), 0);
    // With XDG_DATA_DIRS replaced, GTK would lose the MIME database and the icons, so these two
    // folders are linked in. The applications folder is left out on purpose.
    for (const char *kept : {"mime", "icons"})
      ASSERT_EQ(symlink((std::string("/usr/share/") + kept).c_str(), (dir + "/system/" + kept).c_str()), 0);
    setenv("XDG_DATA_DIRS", (dir + "/system").c_str(), 1);
  }
  void TearDown() override { desktop.reset(); }
};
// The initializer of this variable runs before main, which registers the environment in time.
// GoogleTest owns the object and deletes it, so nothing here may.
const auto *const stand_ins = ::testing::AddGlobalTestEnvironment(new StandInHandlers);

// --- what a line says ---------------------------------------------------------

struct NickCase {
  const char *line;
  const char *nick;  // null: none
};

// Length alone does not decide: "sixteen_chars_16" has 16 characters and is a nick, one character
// more is not, yet "Usage" with its 5 characters is not a nick either. In a private line the nick
// is the other party, so "PVT[you -> dave]" gives dave.
const NickCase kNickCases[] = {
    {"bob: hello", "bob"},
    {"[12:34] bob: hello: there", "bob"},
    {"PVT[bob]: hi: x", "bob"},
    {"ArenaPM[carol]: hi", "carol"},
    {"PVT[you -> dave]: see: this", "dave"},
    {"ArenaPM[you -> erin]: x", "erin"},
    {"sixteen_chars_16: yes", "sixteen_chars_16"},
    {"\u00fcnic\u00f6de: hi", "\u00fcnic\u00f6de"},
    // A name has at most 16 characters: a longer run is the program's text.
    {"seventeen_chars17: no", nullptr},
    {"A name has at most 16 characters. Usage: /pm NAME TEXT", nullptr},
    {"*** Status: kicked: bob", nullptr},
    {"[09:05] *** carol is not in this arena", nullptr},
    {"Usage: /join NAME", nullptr},
    {"/status N  your status: 0 idle", nullptr},
    {"no colon at all", nullptr},
    {"PVT[never closed: x", nullptr},
    {": empty name", nullptr},
};

TEST(PaneTextNick, IsFoundInEachShapeOfLine) {
  for (const NickCase &c : kNickCases) {
    SCOPED_TRACE(c.line);
    const std::string line = c.line;
    // The span counts bytes and its end is one past the nick: in "[12:34] bob: hello: there" it is
    // 8 to 11. The nick with two umlauts has 7 characters but a span of 9 bytes.
    std::optional<TextSpan> nick = NickInLine(line);
    if (!c.nick) {
      EXPECT_FALSE(nick);
      continue;
    }
    ASSERT_TRUE(nick);
    EXPECT_EQ(line.substr(nick->start, nick->end - nick->start), c.nick);
  }
}

struct UrlCase {
  std::string text;
  std::vector<std::string> urls;
};

// Spans are byte offsets into the text, so substr cuts the addresses out directly, in the order
// UrlsInText returns them.
std::vector<std::string> urls_of(const std::string &text) {
  std::vector<std::string> found;
  for (const TextSpan &s : UrlsInText(text)) found.push_back(text.substr(s.start, s.end - s.start));
  return found;
}

TEST(PaneTextUrls, EndAtWhiteSpaceWithoutTheSentencesPunctuation) {
  // 16 KiB without a blank make one very long word, tried once alone and once with an address
  // behind it, which must still be found.
  const std::string long_words(16 * 1024, 'w');
  const UrlCase cases[] = {
      {"see https://example.org/a.", {"https://example.org/a"}},
      {"(https://example.org/x), then", {"https://example.org/x"}},
      {"https://en.wikipedia.org/wiki/Foo_(bar),", {"https://en.wikipedia.org/wiki/Foo_(bar)"}},
      {"\"https://example.org/q?a=1&b=2\"!", {"https://example.org/q?a=1&b=2"}},
      {"two: http://a.example and https://b.example/p?q=1!", {"http://a.example", "https://b.example/p?q=1"}},
      {"HTTPS://EXAMPLE.ORG/UP", {"HTTPS://EXAMPLE.ORG/UP"}},
      {"https://a.example\u00a0next", {"https://a.example"}},
      {"ftp://example.org/file", {}},
      {"file:///etc/passwd", {}},
      {"javascript:alert('https://x.example')", {"https://x.example"}},
      {"xhttps://evil.example", {}},
      {"https:// nothing", {}},
      {"https://", {}},
      {"no address here, only words.", {}},
      {long_words + " https://example.org/end.", {"https://example.org/end"}},
      {long_words, {}},
  };
  for (const UrlCase &c : cases) {
    // The trace is cut to 60 bytes, or a failure in the long cases would print 16 KiB.
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(urls_of(c.text), c.urls);
  }
}

// UrlsInText searches within a text, whereas OpensAsLink judges the whole string: the scheme must
// stand at its very start, in either case, something must follow the slashes, and a blank or tab
// anywhere refuses it.
TEST(PaneTextUrls, OnlyHttpAndHttpsAreHandedOver) {
  const struct {
    const char *uri;
    bool opens;
  } cases[] = {
      {"https://example.org/", true}, {"http://example.org", true},     {"HTTP://example.org", true},
      {"javascript:https://x", false}, {"file:///etc/passwd", false},    {"ftp://example.org", false},
      {"https://a b", false},         {"https://a\tb", false},          {"https://", false},
      {" https://a", false},
  };
  for (const auto &c : cases) EXPECT_EQ(OpensAsLink(c.uri), c.opens) << c.uri;
}

// --- the pane ---------------------------------------------------------------

class PaneText : public GtkTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(GtkTest::SetUp());
    // The watch starts before the window is built and ends only after the window is destroyed and
    // the events are handled, so it spans the window's whole life.
    complaints_.emplace();
    main_window = create_main_window();
    gtk_widget_set_sensitive(main_window, TRUE);
    gtk_widget_show(main_window);
    // ui_state and the model outlive a test, and one test turns the colours off, so both values
    // are set anew here.
    ui_state.nick_colours = true;
    CurrentModel().own_name = "alice";
    pump_events();
  }
  void TearDown() override {
    gtk_widget_destroy(main_window);
    // The global pointer is cleared at once, so that nothing run by the events pumped below can
    // reach the destroyed window through it.
    main_window = nullptr;
    CurrentModel().own_name.clear();
    pump_events();
    complaints_.reset();
    GtkTest::TearDown();
  }

  GtkTextView *view() { return GTK_TEXT_VIEW(widget("text_chat")); }
  GtkTextBuffer *buffer() { return gtk_text_view_get_buffer(view()); }

  // Offsets count characters, not bytes, as everywhere in GtkTextBuffer.
  GtkTextIter at(gint offset) {
    GtkTextIter iter;
    gtk_text_buffer_get_iter_at_offset(buffer(), &iter, offset);
    return iter;
  }
  // Finds the first occurrence only, so callers pass enough text to be unambiguous. The byte
  // position is turned into a character offset: in "zoë: x" the x is byte 6 but character 5.
  gint offset_of(const std::string &part) {
    const std::string all = chat_text();
    const size_t byte = all.find(part);
    EXPECT_NE(byte, std::string::npos) << part;
    return gint(g_utf8_pointer_to_offset(all.c_str(), all.c_str() + byte));
  }

  // The names of the tags at `offset` that start with `prefix`.
  std::vector<std::string> tags_at(gint offset, const char *prefix) {
    GtkTextIter iter = at(offset);
    std::vector<std::string> names;
    GSList *tags = gtk_text_iter_get_tags(&iter);
    for (GSList *t = tags; t; t = t->next) {
      gchar *name = nullptr;
      // g_object_get returns a copy of the name, freed below, or null for an anonymous tag. The
      // list is freed as well, but the tags in it stay the buffer's.
      g_object_get(t->data, "name", &name, nullptr);
      if (name && g_str_has_prefix(name, prefix)) names.push_back(name);
      g_free(name);
    }
    g_slist_free(tags);
    return names;
  }
  // Returns the name of the nick's tag rather than a colour value, and an empty string for plain
  // text. Comparing names is enough to tell whether two nicks look alike.
  std::string colour_at(gint offset) {
    std::vector<std::string> tags = tags_at(offset, "pane-nick-");
    return tags.empty() ? "" : tags.front();
  }
  bool bold_at(gint offset) { return !tags_at(offset, "pane-own").empty(); }
  bool link_at(gint offset) { return !tags_at(offset, "pane-link-").empty(); }

  // Where the character at `offset` is drawn, in the text window.
  void window_point(gint offset, gint *x, gint *y) {
    GtkTextIter iter = at(offset);
    GdkRectangle box;
    // The box is in buffer coordinates, which ignore scrolling, while events carry window
    // coordinates, hence the conversion. The middle of the character is taken so that rounding
    // cannot hit its neighbour. The view must be laid out first, see laid_out().
    gtk_text_view_get_iter_location(view(), &iter, &box);
    gtk_text_view_buffer_to_window_coords(view(), GTK_TEXT_WINDOW_TEXT, box.x + box.width / 2,
                                          box.y + box.height / 2, x, y);
  }
  void mouse(GdkEventType type, gint offset) {
    GdkEvent *event = gdk_event_new(type);
    GdkWindow *window = gtk_text_view_get_window(view(), GTK_TEXT_WINDOW_TEXT);
    gint x, y;
    window_point(offset, &x, &y);
    if (type == GDK_MOTION_NOTIFY) {
      // gdk_event_free drops a reference on the event's window, so the event needs one of its own.
      event->motion.window = GDK_WINDOW(g_object_ref(window));
      event->motion.x = x;
      event->motion.y = y;
      event->motion.device = gdk_device_get_core_pointer();
    } else {
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.x = x;
      event->button.y = y;
      event->button.button = 1;
      event->button.time = GDK_CURRENT_TIME;
      event->button.device = gdk_device_get_core_pointer();
    }
    // The event goes straight to the view without passing through the X server, so the test does
    // not depend on where the real pointer is.
    gtk_widget_event(GTK_WIDGET(view()), event);
    gdk_event_free(event);
    pump_events();
  }
  void click(gint offset) {
    mouse(GDK_BUTTON_PRESS, offset);
    mouse(GDK_BUTTON_RELEASE, offset);
  }
  void key(guint keyval, guint state = 0) {
    // Keys go to the top-level window, not to a widget in it, so the window decides as in real use
    // whether a key is for the find bar or for the widget with the focus.
    GdkEvent *event = key_press(main_window, keyval, state);
    gtk_widget_event(main_window, event);
    gdk_event_free(event);
    pump_events();
  }
  void laid_out() {
    EXPECT_TRUE(eventually([&] {
      pump_events();
      // GTK 2 gives a widget a height of 1 until it is first allocated, so a greater height means
      // that the layout has been done.
      return gtk_widget_get_mapped(GTK_WIDGET(view())) && GTK_WIDGET(view())->allocation.height > 1;
    }));
    // Asking where the end is lays out every line before it.
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer(), &end);
    GdkRectangle box;
    gtk_text_view_get_iter_location(view(), &end, &box);
    pump_events();
  }

  // Optional, so that SetUp and TearDown choose when the watch begins and ends; as a plain member
  // it would exist before GTK is started.
  std::optional<ComplaintWatch> complaints_;
};

TEST_F(PaneText, EachNickKeepsOneColourAndOnlyTheNickIsColoured) {
  AppendChatLine("bob: hello: there\n");
  AppendChatLine("carol: hi bob: you\n");
  AppendChatLine("[12:00] bob: again\n");
  // The third nick is looked up as "bob: again", since "bob" alone would find the first line.
  const gint bob = offset_of("bob: hello"), carol = offset_of("carol:"), bob_again = offset_of("bob: again");
  EXPECT_NE(colour_at(bob), "");
  EXPECT_EQ(colour_at(bob), colour_at(bob + 2));
  EXPECT_EQ(colour_at(bob), colour_at(bob_again));
  EXPECT_NE(colour_at(bob), colour_at(carol));
  // Only the first character of each part is checked. "bob: you" stands in carol's line: a known
  // nick with a colon behind it stays plain when it is not the line's sender.
  for (const char *plain : {": hello", "hello: there", "there", "hi bob: you", "bob: you", "[12:00]"})
    EXPECT_EQ(colour_at(offset_of(plain)), "") << plain;
}

TEST_F(PaneText, TheOwnNameIsBoldAndColoursCanBeTurnedOff) {
  ui_state.nick_colours = false;
  AppendChatLine("alice: my line\n");
  AppendChatLine("bob: hello alice\n");
  const gint own = offset_of("alice: my"), other = offset_of("bob:");
  EXPECT_TRUE(bold_at(own));
  // The name covers offsets 0 to 4 from its start, so +4 is its last letter and +5 the colon.
  EXPECT_TRUE(bold_at(own + 4));
  EXPECT_FALSE(bold_at(own + 5));
  EXPECT_FALSE(bold_at(other));
  // The newline in the search text selects the mention at the end of bob's line: the own name is
  // bold as a sender, not when others write it.
  EXPECT_FALSE(bold_at(offset_of("alice\n")));
  EXPECT_EQ(colour_at(own), "");
  EXPECT_EQ(colour_at(other), "");
}

TEST_F(PaneText, LinksCoverTheirAddressesInEveryLineOfAPass) {
  // The lines of one pass go in with one insert.
  OpenFrame();
  AppendChatLine("bob: look (https://example.org/a), and http://b.example.\n");
  AppendChatLine("*** carol says file:///etc/passwd and ftp://c.example\n");
  CloseFrame();
  const gint a = offset_of("https://example.org/a"), b = offset_of("http://b.example");
  // The characters just before and just after the address are the brackets, so an error of one at
  // either end shows. The addresses are ASCII, which lets strlen serve as a character count.
  EXPECT_FALSE(link_at(a - 1));
  EXPECT_TRUE(link_at(a));
  EXPECT_TRUE(link_at(a + gint(strlen("https://example.org/a")) - 1));
  EXPECT_FALSE(link_at(a + gint(strlen("https://example.org/a"))));
  EXPECT_TRUE(link_at(b));
  EXPECT_FALSE(link_at(b + gint(strlen("http://b.example"))));
  EXPECT_FALSE(link_at(offset_of("file:")));
  EXPECT_FALSE(link_at(offset_of("ftp:")));
}

TEST_F(PaneText, ThePassesLinesEachHaveTheirOwnTagsOnTheirOwnCharacters) {
  // The nick and the addresses of each line, in characters; names and
  // addresses of more than one byte a character move the later lines'
  // offsets if bytes are counted for characters anywhere.
  struct Line {
    const char *text;
    const char *nick;
    std::vector<const char *> urls;
  };
  const Line lines[] = {
      {"bob: hello there\n", "bob", {}},
      {"zoë: naïve ünïcode https://example.ü/ä then\n", "zoë", {"https://example.ü/ä"}},
      {"alice: see http://a.example/x and https://b.example/y.\n", "alice", {"http://a.example/x", "https://b.example/y"}},
      {"*** carol joined https://c.example\n", nullptr, {"https://c.example"}},
      {"PVT[dave]: psst\n", "dave", {}},
      {"名前: 日本語の行 http://x.例え.jp/パス\n", "名前", {"http://x.例え.jp/パス"}},
  };
  // 60 rounds of 6 lines make 360 lines in one insert, so an offset that drifts by a byte per
  // accented letter ends far from its place.
  constexpr int kRounds = 60;
  StampPaneLines(true);
  OpenFrame();
  for (int round = 0; round < kRounds; ++round)
    for (const Line &line : lines) AppendChatLine(line.text);
  CloseFrame();
  // Switched back before the first ASSERT below, which could leave the test early and keep the
  // stamps on for later tests.
  StampPaneLines(false);

  const std::string all = chat_text();
  // What each character of the pane should carry.
  const size_t chars = size_t(g_utf8_strlen(all.c_str(), -1));
  // Every character starts as plain: no nick, not bold, no link. The loop below marks the
  // exceptions, so a tag on any unmarked character, stamps included, is an error.
  std::vector<std::string> nick_of(chars);
  std::vector<bool> bold(chars), link(chars);
  size_t at = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const Line &line : lines) {
      // The search starts where the previous line ended, in bytes. The rounds repeat the same
      // lines, and a search from the beginning would find the first round's copy each time.
      const size_t start = all.find(line.text, at);
      ASSERT_NE(start, std::string::npos) << line.text;
      auto mark = [&](const char *part, auto &&set) {
        const size_t byte = all.find(part, start);
        // The position is found in bytes and marked in characters: "zoë" takes 4 bytes but marks 3
        // entries.
        const glong from = g_utf8_pointer_to_offset(all.c_str(), all.c_str() + byte);
        for (glong c = from; c < from + g_utf8_strlen(part, -1); ++c) set(size_t(c));
      };
      if (line.nick) {
        mark(line.nick, [&](size_t c) { nick_of[c] = line.nick; });
        // The own name is marked twice: it is bold and has a nick colour as well, because the
        // colours are on in this test.
        if (strcmp(line.nick, "alice") == 0) mark(line.nick, [&](size_t c) { bold[c] = true; });
      }
      for (const char *url : line.urls) mark(url, [&](size_t c) { link[c] = true; });
      at = start + strlen(line.text);
    }
  }
  // Every character carries exactly what it should, and a nick's colour is
  // the same wherever the nick stands.
  std::map<std::string, std::string> colour_of_nick;
  std::set<std::string> colours;
  for (gint c = 0; c < gint(chars); ++c) {
    const std::string colour = colour_at(c);
    const std::string &nick = nick_of[size_t(c)];
    // ASSERT stops at the first wrong character; one shifted offset would otherwise report nearly
    // every character after it.
    ASSERT_EQ(colour.empty(), nick.empty()) << "character " << c;
    if (!nick.empty()) {
      // emplace keeps an existing entry, so the first colour seen for a nick is the one all its
      // later characters are compared with.
      auto [known, fresh] = colour_of_nick.emplace(nick, colour);
      ASSERT_EQ(known->second, colour) << nick;
      if (fresh) colours.insert(colour);
    }
    ASSERT_EQ(bold_at(c), bold[size_t(c)]) << "character " << c;
    ASSERT_EQ(link_at(c), link[size_t(c)]) << "character " << c;
  }
  // The five are bob, zoë, alice, dave and 名前; carol appears only in a program line, which has no
  // nick. Two nicks may share a colour, so only more than one colour is asked for.
  EXPECT_EQ(colour_of_nick.size(), 5u);
  EXPECT_GT(colours.size(), 1u);
}

TEST_F(PaneText, TheHandShowsOverALinkOnly) {
  AppendChatLine("bob: go to http://example.org/hand now\n");
  laid_out();
  GdkWindow *text_window = gtk_text_view_get_window(view(), GTK_TEXT_WINDOW_TEXT);
  mouse(GDK_MOTION_NOTIFY, offset_of("example.org/hand"));
  ASSERT_NE(gdk_window_get_cursor(text_window), nullptr);
  EXPECT_EQ(gdk_cursor_get_cursor_type(gdk_window_get_cursor(text_window)), GDK_HAND2);
  mouse(GDK_MOTION_NOTIFY, offset_of("now"));
  // Leaving the link must bring back the text cursor explicitly, as the hand would otherwise stay.
  EXPECT_EQ(gdk_cursor_get_cursor_type(gdk_window_get_cursor(text_window)), GDK_XTERM);
}

TEST_F(PaneText, AClickHandsTheAddressOverAndAFailureIsOneStatusLine) {
  AppendChatLine("bob: https://example.org/fails and http://example.org/opens?x=1 and ftp://example.org/no\n");
  laid_out();
  // The number of top-level windows is compared around the failing click: the failure belongs in
  // the status bar, and an error dialog would raise the count.
  GList *before = gtk_window_list_toplevels();
  // A press and release on different characters select text: nothing opens.
  mouse(GDK_BUTTON_PRESS, offset_of("example.org/opens"));
  mouse(GDK_BUTTON_RELEASE, offset_of("opens?x"));
  // Three characters in is the colon of the ftp address, which has no link tag, so the click does
  // nothing.
  click(offset_of("ftp://example.org/no") + 3);
  click(offset_of("example.org/fails"));
  EXPECT_NE(statusbar_text().find("Could not open https://example.org/fails: "), std::string::npos)
      << statusbar_text();
  GList *after = gtk_window_list_toplevels();
  EXPECT_EQ(g_list_length(after), g_list_length(before)) << "a window came up";
  g_list_free(before);
  g_list_free(after);

  click(offset_of("example.org/opens"));
  EXPECT_TRUE(eventually([] { return !slurp(opened_file).empty(); }));
  // The whole record must be this one line. The drag above was over the same link, so had it
  // opened the address, a second line would stand here.
  EXPECT_TRUE(eventually([] { return slurp(opened_file) == "http://example.org/opens?x=1\n"; }))
      << slurp(opened_file);
}

// --- the find bar -------------------------------------------------------------

TEST_F(PaneText, FindBarStepsThroughMatchesInAnyCase) {
  AppendChatLine("alpha: Needle one\n");
  AppendChatLine("bob: nothing \u00c4rger\n");
  AppendChatLine("carol: NEEDLE two\n");
  AppendChatLine("dave: needle three \u00e4rger\n");
  const gint one = offset_of("Needle one"), two = offset_of("NEEDLE two"), three = offset_of("needle three");
  GtkWidget *bar = widget("find_bar"), *entry = widget("find_entry"), *note = widget("find_note");
  EXPECT_FALSE(gtk_widget_get_visible(bar));

  key(GDK_KEY_f, GDK_CONTROL_MASK);
  EXPECT_TRUE(gtk_widget_get_visible(bar));
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(main_window)), entry);

  enum Act { kType, kF3, kShiftF3, kReturn, kShiftReturn };
  // Each step starts from the selection the one before left. "nEeDlE T" fits both "NEEDLE two" and
  // "needle three", so the match stays on the latter; the added W rules it out and the search goes
  // back to the former. From there the umlaut word is found in bob's line above, and the next step
  // back wraps to dave's.
  const struct {
    Act act;
    const char *text;  // what is typed
    gint selected;     // -1: not found, the selection kept
  } steps[] = {
      {kType, "needle", three},  // typing finds the newest line
      {kF3, nullptr, one},       // around the end
      {kF3, nullptr, two},
      {kShiftF3, nullptr, one},
      {kShiftF3, nullptr, three},  // around the start
      {kReturn, nullptr, one},
      {kShiftReturn, nullptr, three},
      {kType, "nEeDlE T", three},  // the text as typed, from the match back
      {kType, "nEeDlE TW", two},
      {kType, "needles", -1},
      {kType, "\u00e4RGER", offset_of("\u00c4rger")},
      {kShiftF3, nullptr, offset_of("\u00e4rger")},  // around the start
  };
  gint kept = -1;
  for (const auto &step : steps) {
    SCOPED_TRACE(step.text ? step.text : std::to_string(step.act));
    switch (step.act) {
      // Setting the entry's text emits its "changed" signal as typing does, and replaces all that
      // was there before.
      case kType: gtk_entry_set_text(GTK_ENTRY(entry), step.text); break;
      case kF3: key(GDK_KEY_F3); break;
      case kShiftF3: key(GDK_KEY_F3, GDK_SHIFT_MASK); break;
      case kReturn: key(GDK_KEY_Return); break;
      case kShiftReturn: key(GDK_KEY_Return, GDK_SHIFT_MASK); break;
    }
    GtkTextIter start, end;
    // This holds for a failed search too, since the previous match must stay selected.
    ASSERT_TRUE(gtk_text_buffer_get_selection_bounds(buffer(), &start, &end));
    const gint selected = gtk_text_iter_get_offset(&start);
    if (step.selected < 0) {
      EXPECT_EQ(selected, kept);
      EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(note)), "Not found");
    } else {
      EXPECT_EQ(selected, step.selected);
      // The selection must be as long as the typed text in characters; in bytes the umlaut would
      // count twice.
      EXPECT_EQ(gtk_text_iter_get_offset(&end) - selected, g_utf8_strlen(gtk_entry_get_text(GTK_ENTRY(entry)), -1));
      EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(note)), "");
    }
    kept = selected;
  }

  key(GDK_KEY_Escape);
  EXPECT_FALSE(gtk_widget_get_visible(bar));
  // Closing the bar returns the focus to the chat entry, so the user can go on typing.
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(main_window)), widget("chat_entry"));
}

TEST_F(PaneText, FindKeysLeaveTheChatEntrysKeysAlone) {
  AppendChatLine("bob: one needle\n");
  AppendChatLine("bob: two needle\n");
  // offset_of finds only the first occurrence, so the second match is counted from the first:
  // "needle", the newline and "bob: two " are 16 characters, which puts the matches at 9 and 25.
  const gint one = offset_of("needle\nbob"), two = offset_of("needle\n") + gint(strlen("needle\nbob: two "));
  GtkWidget *chat = widget("chat_entry");
  // F3 opens the bar too.
  key(GDK_KEY_F3);
  ASSERT_TRUE(gtk_widget_get_visible(widget("find_bar")));
  gtk_entry_set_text(GTK_ENTRY(widget("find_entry")), "needle");
  // Gives the start of the selected match, or -1 when nothing is selected.
  auto selected = [&] {
    GtkTextIter start, end;
    return gtk_text_buffer_get_selection_bounds(buffer(), &start, &end) ? gtk_text_iter_get_offset(&start) : -1;
  };
  EXPECT_EQ(selected(), two);
  gtk_widget_grab_focus(chat);
  gtk_entry_set_text(GTK_ENTRY(chat), "typed");
  // Escape and Return in the chat entry are the entry's: the bar stays, the
  // match stays.
  key(GDK_KEY_Escape);
  EXPECT_TRUE(gtk_widget_get_visible(widget("find_bar")));
  EXPECT_EQ(selected(), two);
  // F3 works from the chat entry, and leaves the focus and its text there.
  key(GDK_KEY_F3);
  // The match was in the last line, so the next one is found around the end, in the first.
  EXPECT_EQ(selected(), one);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(main_window)), chat);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(chat)), "typed");
}

using PaneTextFind = GtkTest;

// The search works on any text buffer, so this test needs GTK but not the main window.
TEST_F(PaneTextFind, LooksBothWaysAroundTheEnds) {
  struct Case {
    const char *text;
    const char *needle;
    // The character offset where the current match starts, or -1 when there is none.
    gint anchor;
    FindWay way;
    gint found;  // -1: none
  };
  // kNext and kPrevious pass over a match at the anchor itself, while kUpTo accepts it: with
  // "abcabc" and anchor 3 they give 0, 0 and 3. Matches may overlap: in "abababa" the one after 2
  // is 4, although the match at 2 reaches to 5. An empty needle finds nothing.
  const Case cases[] = {
      {"aaab", "aab", -1, FindWay::kNext, 1},  // a partial match that overlaps the real one
      {"abcabc", "abc", 0, FindWay::kNext, 3},
      {"abcabc", "abc", 3, FindWay::kNext, 0},
      {"abcabc", "abc", 3, FindWay::kPrevious, 0},
      {"abcabc", "abc", 0, FindWay::kPrevious, 3},
      {"abcabc", "abc", 3, FindWay::kUpTo, 3},
      {"abcabc", "abc", 2, FindWay::kUpTo, 0},
      {"abcabc", "abc", 6, FindWay::kUpTo, 3},
      {"abababa", "aba", 2, FindWay::kNext, 4},
      {"x \u00c4\u00d6\u00dc y", "\u00e4\u00f6\u00fc", -1, FindWay::kNext, 2},
      {"abc", "abcd", -1, FindWay::kNext, -1},
      {"abc", "", -1, FindWay::kNext, -1},
      {"", "a", 0, FindWay::kUpTo, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.needle);
    GtkTextBuffer *buffer = gtk_text_buffer_new(nullptr);
    gtk_text_buffer_set_text(buffer, c.text, -1);
    std::optional<FoundText> found = FindInBuffer(buffer, c.needle, c.anchor, c.way);
    if (c.found < 0) {
      EXPECT_FALSE(found);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->start, c.found);
      // Both ends count characters: the three umlauts give 2 to 5, where bytes would give 2 to 8.
      EXPECT_EQ(found->end, c.found + gint(g_utf8_strlen(c.needle, -1)));
    }
    g_object_unref(buffer);
  }
}

}  // namespace
