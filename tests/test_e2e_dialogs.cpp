// SPDX-License-Identifier: GPL-2.0-or-later
// The dialogs a user must never be stranded in, driven as a user drives
// them against a real doru-sim: Escape and the window manager's close
// button on the login dialog, Return in the dialogs' entries, and the login
// dialog naming the engine it logs in to, remembered across runs.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"

// Last: Xlib's macros would clash with names in the test framework.
#include <X11/Xlib.h>

namespace {

using namespace testing_support;

constexpr Spot kAddContact{21, 88};

// What a window manager sends when its close button is clicked.
void close_as_the_window_manager_does(const std::string &window) {
  Display *display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = Window(std::stoul(window));
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

using E2ELoginWayOut = EndToEnd;

TEST_F(E2ELoginWayOut, EscapeEndsTheProgramInOrder) {
  std::string login = titled(kLoginTitle);
  ASSERT_FALSE(login.empty());
  ASSERT_NO_FATAL_FAILURE(key(login, "Escape"));
  expect_clean_end();
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_LOGIN;"), std::vector<std::string>{});
}

TEST_F(E2ELoginWayOut, TheCloseButtonEndsTheProgramInOrder) {
  std::string login = titled(kLoginTitle);
  ASSERT_FALSE(login.empty());
  ASSERT_NO_FATAL_FAILURE(close_as_the_window_manager_does(login));
  expect_clean_end();
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_LOGIN;"), std::vector<std::string>{});
}

using E2EReturn = EndToEnd;

TEST_F(E2EReturn, ReturnInTheNameFieldLogsInAndInTheAddDialogAddsTheContact) {
  std::string login = titled(kLoginTitle);
  ASSERT_FALSE(login.empty());
  // The password first, then back to the name, where Return says OK.
  ASSERT_NO_FATAL_FAILURE(key(login, "Tab"));
  ASSERT_NO_FATAL_FAILURE(type(login, "secret"));
  ASSERT_NO_FATAL_FAILURE(key(login, "shift+Tab"));
  ASSERT_NO_FATAL_FAILURE(type(login, "alice"));
  ASSERT_NO_FATAL_FAILURE(key(login, "Return"));
  main_ = titled(kMainTitle);
  ASSERT_FALSE(main_.empty()) << "Return in the name field did not log in";
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_LOGGED_IN;"));
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_LOGIN;"),
            std::vector<std::string>{"WEX_CLIENT_LOGIN;alice;********;"});

  ASSERT_NO_FATAL_FAILURE(click(main_, kAddContact));
  std::string dialog = titled("Add User");
  ASSERT_FALSE(dialog.empty()) << "no add-contact dialog";
  ASSERT_NO_FATAL_FAILURE(type(dialog, "erin"));
  ASSERT_NO_FATAL_FAILURE(key(dialog, "Return"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_ADD_CONTACT;erin;"));
  ASSERT_TRUE(gone(dialog));

  program_->signal(SIGTERM);
  expect_clean_end();
}

using E2EWhichEngine = EndToEnd;

// The address of the engine logged in to is kept beside the settings; a
// later login names its engine, and says so when it is not that one.
TEST_F(E2EWhichEngine, TheLoginNamesItsEngineAndAnotherThanLastTime) {
  std::string login = titled(kLoginTitle);
  ASSERT_FALSE(login.empty());
  std::string first = shown(kLoginTitle);
  EXPECT_NE(first.find("label: Logging in to the engine at "), std::string::npos) << first;
  EXPECT_EQ(first.find("not the engine you used last time"), std::string::npos) << first;
  ASSERT_NO_FATAL_FAILURE(log_in());
  program_->signal(SIGTERM);
  expect_clean_end();

  const std::string ui = home_ + "/.ziruza/ui.ini";
  struct stat st {};
  ASSERT_EQ(stat(ui.c_str(), &st), 0) << "no " << ui;
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string kept = slurp(ui);
  ASSERT_NE(kept.find("[engine]\nhost="), std::string::npos) << kept;
  ASSERT_NE(kept.find("port=34522"), std::string::npos) << kept;

  // Another engine than this one was used last time.  A fresh doru-sim
  // asks for the login again rather than log the same UI in by itself.
  std::ofstream(ui) << "[engine]\nhost=192.0.2.77\nport=34522\n";
  sim_.reset();
  start();
  ASSERT_FALSE(titled(kLoginTitle).empty());
  EXPECT_TRUE(shows(kLoginTitle, "label: This is not the engine you used last time (192.0.2.77:34522)."));
  std::string again = titled(kLoginTitle);
  ASSERT_NO_FATAL_FAILURE(key(again, "Escape"));
  expect_clean_end();
}

}  // namespace
