// Test support for the front end: GTK initialised once per test process
// under the X server that tests/xvfb-run-test starts, with the front end's
// list stores and shared pictures, and a GDK lock that aborts on a second
// gdk_threads_enter() from the same thread instead of hanging.
//
// A test holds the GDK lock like main() does around the main loop (the
// fixture takes it in SetUp); code that runs on the engine link's receive
// thread is called through on_receive_thread(), which lets go of the lock
// meanwhile.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include <gtest/gtest.h>

class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Runs `work` on another thread, as the receive thread would, without the
// GDK lock held here, then handles the pending GTK events.
void on_receive_thread(const std::function<void()> &work);
// Handles every pending GTK event.
void pump_events();
