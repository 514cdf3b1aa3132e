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
