// SPDX-License-Identifier: GPL-2.0-or-later
// Test support for the front end: GTK initialised once per test process
// under the X server that tests/xvfb-run-test starts, with the front end's
// list stores and shared pictures (see gtk_start.h).
//
// A test holds the GDK lock like main() does around the main loop (the
// fixture takes it in SetUp); code that runs on the engine link's receive
// thread is called through on_receive_thread(), which lets go of the lock
// meanwhile.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  bool holding_ = false;
};

// What GtkTest's set-up and tear-down do, for a fixture that derives from
// another: starts GTK on the first call in the process and takes the GDK
// lock, or fails the test when there is no X display; then handles the
// pending GTK events and lets go of the lock.
void hold_gtk();
void release_gtk();

// Runs `work` on another thread, as the receive thread would, without the
// GDK lock held here, then handles the pending GTK events.
void on_receive_thread(const std::function<void()> &work);
// Handles every pending GTK event.
void pump_events();
// Pumps the main loop, with the X server's answers, until `done` holds or a
// limit that only a hang reaches (longer for a wait on a timer that is
// long itself); whether it held.
bool pump_until(const std::function<bool()> &done, guint limit_seconds = 20);
// Whether the X server has mapped the shown `window` at the size GTK asked
// for it (its default size, or what its contents need when that is more)
// and GTK has laid it out at that size.  With the main loop drained, the
// rounds of layout that follow an allocation have run too.
bool laid_out(GtkWidget *window);

// $HOME and GLib's home directory in a folder of the test process's own
// under /tmp, for every test of the process: made before the first,
// removed with all it holds after the last.  A suite that wants more in it
// derives and adds to SetUp().
class TemporaryHome : public ::testing::Environment {
 public:
  explicit TemporaryHome(std::string *home) : home_(home) {}
  void SetUp() override;
  void TearDown() override;

 private:
  std::string *home_;
};

// Removes `path`, a folder with all it holds or a file, without following
// links; a path that could not be removed fails the test.
void remove_tree(const std::string &path);

// The names in a folder, sorted; none for a folder that cannot be read.
std::vector<std::string> names_in(const std::string &folder);

// GTK, GDK, GLib and Pango report refused text and misused widgets as
// warnings and criticals and then carry on: while a watch lives each one is
// collected, and it fails the running test when the watch ends.
class ComplaintWatch {
 public:
  ComplaintWatch();
  ~ComplaintWatch();
  ComplaintWatch(const ComplaintWatch &) = delete;
  ComplaintWatch &operator=(const ComplaintWatch &) = delete;

 private:
  std::vector<guint> handlers_;
};

// The main window's widget of that name; a missing one fails the test.
GtkWidget *widget(const char *name);
// Every widget of the tree under `top`, `top` first and each before its
// children.  kPacked takes the children packed into each container, as
// gtk_container_get_children() lists them; kWithInternal also those a
// container makes for itself (a notebook's tab labels, a tree view's header
// buttons, a file chooser's parts).
enum class Children { kPacked, kWithInternal };
std::vector<GtkWidget *> widgets_under(GtkWidget *top, Children which = Children::kPacked);
// A key press in `w`'s window as the X server sends it, with the key code
// of the keyboard's key for `keyval`; the caller hands it on and frees it.
GdkEvent *key_press(GtkWidget *w, guint keyval, guint state = 0);
// What a text view holds.
std::string text_of(GtkTextView *view);
// What the chat pane holds, and a fresh empty pane.
std::string chat_text();
void empty_chat_pane();
// The text the status bar shows now.
std::string statusbar_text();
// One text column of a store, in display order.
std::vector<std::string> column_values(GtkTreeModel *model, int column);
std::vector<std::string> column_values(GtkListStore *store, int column);
