// SPDX-License-Identifier: GPL-2.0-or-later
// Saving the chat pane, against the real main window and GTK's own file
// chooser: exactly the pane's text, a private file, nothing but a regular
// file written over, a name the file system takes.  In a process of their
// own, since the chooser brings GIO's worker threads and GTK's leaks that
// the other window tests are kept from.
//
// GLib reads $HOME once, so the whole process shares one temporary home,
// set before GTK starts.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "callbacks.h"
#include "chat_pane.h"
#include "dialogs.h"
#include "files.h"
#include "gtk_fixture.h"
#include "gui_helper.h"
#include "main_window_fixture.h"
#include "processes.h"
#include "signals.h"
#include "support.h"

namespace {

using testing_support::slurp;

std::string home;

class ChooserHome : public TemporaryHome {
 public:
  using TemporaryHome::TemporaryHome;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TemporaryHome::SetUp());
    // The file chooser keeps its settings there, and leaks a path the one
    // time it has to create the folder first; the list of recent files
    // goes in the other, which GTK does not create.
    ASSERT_EQ(g_mkdir_with_parents((home + "/.config/gtk-2.0").c_str(), 0700), 0);
    ASSERT_EQ(g_mkdir_with_parents((home + "/.local/share").c_str(), 0700), 0);
  }
};
const auto *const temporary_home = ::testing::AddGlobalTestEnvironment(new ChooserHome(&home));

class ChatPaneTest : public MainWindowTest {
 protected:
  ChatPaneTest() : MainWindowTest(Start::kViewsUp) {}
};

// --- saving the pane ------------------------------------------------------------

// GTK 2's file chooser, opened at the home folder, which is also one of its
// shortcuts, starts reading the path bar's folders a second time while the
// first reading runs: it leaks the buttons the first one made and the
// error of its cancelled folder read.  Its list of files leaks the rows it
// asks the view for when it draws one, deeper than a stack reaches.  Those
// frames of GTK's have no names in the distribution's stripped libgtk, so
// no suppression in sanitizers/lsan.supp can name them without hiding
// leaks of ours too; the nearest named ones are the dialog's loop and the
// view's call.  Only a process whose test opened the chooser leaves those
// out of its report (__lsan_default_suppressions, at the end, is read at
// the leak check when the process ends); in these tests only GTK and the
// answerer below run inside a dialog's loop, and nothing of ours asks a
// view for its visible rows.
bool chooser_opened = false;

// Answers the file chooser with `path` and every message box with OK,
// keeping what the boxes said; on every tick while they are up, because a
// response given before the dialog's loop runs is lost.
class SaveAnswerer {
 public:
  explicit SaveAnswerer(std::string path) : path_(std::move(path)) {
    chooser_opened = true;
    source_ = g_timeout_add(20, tick, this);
  }
  ~SaveAnswerer() { g_source_remove(source_); }
  std::string suggested;  // the name the chooser offered
  std::string folder;     // and its folder
  std::vector<std::string> boxes;
  std::vector<std::string> titles;  // of the boxes, in the same order

 private:
  static gboolean tick(gpointer self) {
    auto *me = static_cast<SaveAnswerer *>(self);
    GList *all = gtk_window_list_toplevels();
    GtkWidget *chooser = nullptr;
    bool box_up = false;
    for (GList *l = all; l; l = l->next) {
      GtkWidget *w = GTK_WIDGET(l->data);
      if (!gtk_widget_get_visible(w)) continue;
      if (GTK_IS_FILE_CHOOSER_DIALOG(w)) chooser = w;
      if (!GTK_IS_MESSAGE_DIALOG(w)) continue;
      box_up = true;
      if (!g_object_get_data(G_OBJECT(w), "seen")) {
        g_object_set_data(G_OBJECT(w), "seen", w);
        gchar *primary = nullptr, *secondary = nullptr;
        g_object_get(w, "text", &primary, "secondary-text", &secondary, nullptr);
        me->boxes.push_back(std::string(primary ? primary : "") + "\n" + (secondary ? secondary : ""));
        const gchar *title = gtk_window_get_title(GTK_WINDOW(w));
        me->titles.push_back(title ? title : "");
        g_free(primary);
        g_free(secondary);
      }
      // The question whether to replace a file is answered yes.
      GtkMessageType type = GTK_MESSAGE_OTHER;
      g_object_get(w, "message-type", &type, nullptr);
      gtk_dialog_response(GTK_DIALOG(w), type == GTK_MESSAGE_QUESTION ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_OK);
    }
    g_list_free(all);
    // A box stands in front of the chooser in a loop of its own: the
    // question whether to replace the file, which runs inside the chooser's
    // answer, or why the chat was not saved.  Answering the chooser again
    // meanwhile would ask the question anew, or end its loop a second time.
    if (chooser && !box_up) me->answer(chooser);
    return TRUE;
  }
  void answer(GtkWidget *w) {
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(w);
    if (!answered_) {
      // The chooser knows its folder once it has read it.
      GText dir(gtk_file_chooser_get_current_folder(chooser));
      if (!dir && ++waited_ < 200) return;
      answered_ = true;
      if (dir) folder = dir.get();
      suggested = entry_text(w);
      GText chosen_folder(g_path_get_dirname(path_.c_str()));
      GText base(g_path_get_basename(path_.c_str()));
      gtk_file_chooser_set_current_folder(chooser, chosen_folder.get());
      gtk_file_chooser_set_current_name(chooser, base.get());
    }
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
  }
  // What the first entry inside `top` that holds a text holds: the name
  // entry of a chooser for saving.
  static std::string entry_text(GtkWidget *top) {
    for (GtkWidget *w : widgets_under(top))
      if (GTK_IS_ENTRY(w) && gtk_entry_get_text(GTK_ENTRY(w))[0]) return gtk_entry_get_text(GTK_ENTRY(w));
    return "";
  }
  std::string path_;
  bool answered_ = false;
  int waited_ = 0;
  guint source_ = 0;
};

TEST_F(ChatPaneTest, SaveChatWritesExactlyThePanesText) {
  WeAreInChatChannel("Arena/Lobby");
  SetTimeStamps(true);
  DisplayChatMsg("bob", "hello");
  SetTimeStamps(false);
  DisplayChatMsg("bob", "h\xc3\xa9llo \xe2\x9c\x93");
  DisplayPrivateMessage("carol", "psst");
  const std::string pane = chat_text();
  const std::string path = home + "/saved chat.txt";
  ASSERT_TRUE(g_file_set_contents(path.c_str(), "old text that is longer than nothing", -1, nullptr));
  {
    SaveAnswerer answer(path);
    gtk_button_clicked(GTK_BUTTON(gtk_bin_get_child(GTK_BIN(widget("save_chat_contents")))));
    pump_events();
    ASSERT_FALSE(answer.boxes.empty()) << "the chooser asks before it replaces a file";
    for (const std::string &box : answer.boxes)
      EXPECT_NE(box.find("already exists"), std::string::npos) << box;
    GDateTime *now = g_date_time_new_now_local();
    GText date(g_date_time_format(now, "%Y-%m-%d"));
    g_date_time_unref(now);
    EXPECT_EQ(answer.suggested, std::string("zIruZA chat Arena-Lobby ") + date.get() + ".txt");
    EXPECT_EQ(answer.folder, home);
  }
  EXPECT_EQ(slurp(path), pane);
}

TEST_F(ChatPaneTest, AChatThatCannotBeSavedSaysWhyAndLeavesNothing) {
  DisplayChatMsg("bob", "hello");
  const std::vector<std::string> before = names_in(home);
  // Longer than a file name may be.
  const std::string path = home + "/" + std::string(300, 'x') + ".txt";
  {
    SaveAnswerer answer(path);
    gtk_button_clicked(GTK_BUTTON(gtk_bin_get_child(GTK_BIN(widget("save_chat_contents")))));
    pump_events();
    ASSERT_EQ(answer.boxes.size(), 1u);
    EXPECT_NE(answer.boxes[0].find("The chat could not be saved."), std::string::npos) << answer.boxes[0];
    EXPECT_NE(answer.boxes[0].find("too long"), std::string::npos) << answer.boxes[0];
    EXPECT_EQ(answer.titles[0], "zIruZA") << "the box is not placed as the program's other boxes are";
  }
  EXPECT_EQ(names_in(home), before);
}

// The saved chat is as private as the logs, whatever mode the file it
// replaces had.
TEST_F(ChatPaneTest, TheSavedChatIsPrivate) {
  DisplayChatMsg("bob", "hello");
  const std::string path = home + "/private.txt";
  ASSERT_TRUE(g_file_set_contents(path.c_str(), "old", -1, nullptr));
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  {
    SaveAnswerer answer(path);
    gtk_button_clicked(GTK_BUTTON(gtk_bin_get_child(GTK_BIN(widget("save_chat_contents")))));
    pump_events();
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(slurp(path), chat_text());
  remove_tree(path);
}

// A link or a pipe chosen as the file is refused with a box that says so,
// and stays as it was; the pipe does not hold the window.
TEST_F(ChatPaneTest, AChatIsSavedOverNothingButARegularFile) {
  DisplayChatMsg("bob", "hello");
  const std::string target = home + "/target.txt";
  ASSERT_TRUE(g_file_set_contents(target.c_str(), "untouched", -1, nullptr));
  const struct {
    const char *what;
    void (*make)(const std::string &path, const std::string &target);
    const char *told;
    mode_t type;
  } places[] = {
      {"a pipe", [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "not a regular file", S_IFIFO},
      {"a link", [](const std::string &p, const std::string &t) { ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0); },
       "symbolic link", S_IFLNK},
  };
  for (const auto &place : places) {
    SCOPED_TRACE(place.what);
    const std::string path = home + "/chosen";
    place.make(path, target);
    {
      SaveAnswerer answer(path);
      gtk_button_clicked(GTK_BUTTON(gtk_bin_get_child(GTK_BIN(widget("save_chat_contents")))));
      pump_events();
      ASSERT_FALSE(answer.boxes.empty());
      EXPECT_NE(answer.boxes.back().find("The chat could not be saved."), std::string::npos) << answer.boxes.back();
      EXPECT_NE(answer.boxes.back().find(place.told), std::string::npos) << answer.boxes.back();
    }
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, place.type);
    EXPECT_EQ(slurp(target), "untouched");
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
  remove_tree(target);
}

// A room's name of any length gives a name the file system takes, cut
// between characters.
TEST_F(ChatPaneTest, TheOfferedNameFitsAFileSystemWhateverTheRoom) {
  const struct {
    const char *what;
    std::string room;
  } rooms[] = {
      {"ASCII", std::string(16 * 1024, 'r')},
      {"two-byte characters", [] {
         std::string r;
         for (int i = 0; i < 8 * 1024; i++) r += "\xc3\xa9";
         return r;
       }()},
      {"three bytes after one", "x" + [] {
         std::string r;
         for (int i = 0; i < 5 * 1024; i++) r += "\xe2\x9c\x93";
         return r;
       }()},
  };
  for (const auto &r : rooms) {
    SCOPED_TRACE(r.what);
    WeAreInChatChannel(r.room.c_str());
    SaveAnswerer answer(home + "/long.txt");
    gtk_button_clicked(GTK_BUTTON(gtk_bin_get_child(GTK_BIN(widget("save_chat_contents")))));
    pump_events();
    EXPECT_LE(answer.suggested.size(), size_t(NAME_MAX));
    EXPECT_GT(answer.suggested.size(), size_t(NAME_MAX) - 4) << "the name was cut more than a character";
    EXPECT_TRUE(g_utf8_validate(answer.suggested.c_str(), -1, nullptr)) << answer.suggested;
    EXPECT_EQ(answer.suggested.rfind("zIruZA chat " + r.room.substr(0, 16), 0), 0u) << answer.suggested;
    EXPECT_EQ(answer.suggested.substr(answer.suggested.size() - 4), ".txt");
  }
  remove_tree(home + "/long.txt");
}

}  // namespace

// Read by the leak checker; see chooser_opened.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() {
  return chooser_opened ? "leak:gtk_dialog_run\nleak:gtk_tree_view_get_visible_range\n" : "";
}

// Read by the race detector at start-up.  The file chooser's folder reads
// run on GIO's worker threads, and a text one of them formats for the
// chooser (a file's attributes) reaches the main thread through GLib's
// futex-based locks, which the detector does not see.  Where the C library
// names the function that formats it, sanitizers/tsan.supp names it; where
// it does not (Debian 13), only the reading side, in the stripped libgtk,
// is left to name.  Nothing of ours runs on those threads, and in this
// process GTK is only ever called under the GDK lock, so a race with a
// frame of libgtk in it is the chooser's here.
extern "C" const char *__tsan_default_suppressions();
extern "C" const char *__tsan_default_suppressions() { return "race:libgtk-x11-2.0.so\n"; }
