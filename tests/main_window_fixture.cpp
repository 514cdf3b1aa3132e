// SPDX-License-Identifier: GPL-2.0-or-later
#include "main_window_fixture.h"

#include "avatars.h"
#include "callbacks.h"
#include "chat_log.h"
#include "chat_pane.h"
#include "conversations.h"
#include "discovery.h"
#include "files.h"
#include "gtk_start.h"
#include "gui_helper.h"
#include "list_rows.h"
#include "model.h"
#include "session.h"

// Kept by the event handler, which has no header for it.
extern int activity_frame;

namespace {

GtkListStore *const *stores[] = {&user_list, &chat_list, &consoles, &app_answers};

void clear_stores() {
  for (GtkListStore *const *store : stores) gtk_list_store_clear(*store);
  ClearRows(arenas);
  ClearRows(user_vect_list);
}

void destroy(GtkWidget **window) {
  if (*window) gtk_widget_destroy(*window);
  *window = nullptr;
}

// The globals as the program's start leaves them; the stores and the
// shared pictures outlive the test, as they outlive every window.
void reset_front_end() {
  clear_stores();
  ResetSession();
  init_win = 0;
  my_status = 0;
  last_side_page = -1;
  activity_frame = 0;
  activity_picture = nullptr;
  login_diag = nullptr;
  question = nullptr;
  g_strlcpy(my_arena, "Arena", sizeof my_arena);
  ForgetChatEntryHistory();
  ForgetConversations();
  ForgetAvatars();
  SetTimeStamps(false);
  ForgetChatHistories();
  // The tests run in the home of the user who runs them: a test of the
  // logs turns them on in a home of its own.
  SetChatLogging(false);
  // A test that ends the program must not write the settings file of the
  // user who runs the tests.
  options_file = config_struct{};
  options_file.ignore_config = 1;
}

}  // namespace

void MainWindowTest::SetUp() {
  ASSERT_NO_FATAL_FAILURE(hold_gtk());
  holding_gtk_ = true;
  complaints_.emplace();
  reset_front_end();
  LibraryTest::SetUp();
  library_up_ = true;
  if (start_ == Start::kLoggedIn) {
    ASSERT_NO_FATAL_FAILURE(login());
  }
  build_front_end_windows();
  if (start_ != Start::kWindowsBuilt) {
    CurrentModel().mode = 1;
    on_receive_thread([] { InitializeUI(); });
  }
}

void MainWindowTest::TearDown() {
  StopDiscovery();
  if (holding_gtk_) {
    destroy(&login_diag);
    destroy(&main_window);
    destroy(&init_window);
    activity_picture = nullptr;
    for (GdkPixbuf *&frame : orbpic)
      if (frame) {
        g_object_unref(frame);
        frame = nullptr;
      }
    clear_stores();
  }
  if (library_up_) LibraryTest::TearDown();
  library_up_ = false;
  if (holding_gtk_) release_gtk();
  holding_gtk_ = false;
  complaints_.reset();
}

void MainWindowTest::enter_arena(const std::string &arena) {
  auto got = feed("WEX_CLIENT_VECTOR;" + arena + ";1;");
  ASSERT_EQ(got.size(), 1u);
  char now[16384];
  GetCurrentArena(now);
  ASSERT_EQ(std::string(now), arena);
}
