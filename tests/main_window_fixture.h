// SPDX-License-Identifier: GPL-2.0-or-later
// The front end as the program runs it, for tests that drive its widgets
// and its event handler against a test engine: the engine link library
// started (LibraryTest), GTK with the GDK lock held, the program's two
// windows built anew for each test and the front end's globals as they are
// when the program starts.  Each test runs in a network namespace and under
// an X server of its own (tests/netns-xvfb-run).
//
// The library's callback is the test engine's recorder (LibraryTest), so
// that a test reads back what the library decoded; a test that wants the
// front end's handling calls onEvent() itself, through on_receive_thread(),
// whose pump of the main loop then applies the queued events.
// GTK, GDK, GLib and Pango warnings and criticals fail the test.
#pragma once

#include <optional>
#include <string>

#include "engine_fixture.h"
#include "gtk_fixture.h"

class MainWindowTest : public LibraryTest {
 protected:
  // How far the test starts.
  enum class Start {
    // No engine known yet; the start-up window and the main window built
    // and hidden, the main window's views not set up.
    kWindowsBuilt,
    // ... and the views set up and the main window shown in messenger
    // mode, as a login brings it up.
    kViewsUp,
    // ... and the engine link logged in through the test engine.
    kLoggedIn,
  };

  explicit MainWindowTest(Start start = Start::kWindowsBuilt) : start_(start) {}

  void SetUp() override;
  void TearDown() override;

  // Makes `arena` the library's current arena through a real VECTOR
  // message from the engine.
  void enter_arena(const std::string &arena);

 private:
  Start start_;
  bool holding_gtk_ = false;
  bool library_up_ = false;
  std::optional<ComplaintWatch> complaints_;
};
