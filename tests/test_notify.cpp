// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop notifications, against the real main window and a stand-in
// notification service (tests/notification-sink) on the test's own session
// bus, which has no other service: what is addressed to a user who looks
// elsewhere comes as a notification with its text as the service received
// it; nothing while the window has the focus or the setting is off; and
// without a service the program goes on, with one line on standard error.
//
// What a service did not receive cannot be waited for: each check of
// "nothing" is followed by a notification that must come, and the sink's
// whole record is then compared.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gtk_fixture.h"
#include "gui_helper.h"
#include "main_window_fixture.h"
#include "model.h"
#include "processes.h"
#include "ui_state.h"

namespace {

using Lines = std::vector<std::string>;

Lines lines_of(const std::string &text) {
  Lines lines;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(text.substr(from, at - from));
  return lines;
}

class Notifications : public MainWindowTest {
 protected:
  Notifications() : MainWindowTest(Start::kViewsUp) {}

  void SetUp() override {
    MainWindowTest::SetUp();
    if (HasFatalFailure()) return;
    ui_state = UiState();
    CurrentModel().own_name = "alice";
    other_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(other_), "another program");
    gtk_widget_show(other_);
    ASSERT_NO_FATAL_FAILURE(focus(other_));
  }

  void TearDown() override {
    if (sink_ > 0) {
      kill(sink_, SIGTERM);
      waitpid(sink_, nullptr, 0);
    }
    if (other_) gtk_widget_destroy(other_);
    MainWindowTest::TearDown();
  }

  // Without a window manager, presenting a window gives it the X focus.
  static void focus(GtkWidget *window) {
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(pump_until([window] { return gtk_window_is_active(GTK_WINDOW(window)); }));
  }

  void start_sink() {
    record_ = folder_.path() + "/notifications";
    gchar *argv[] = {const_cast<gchar *>(NOTIFICATION_SINK), const_cast<gchar *>(record_.c_str()), nullptr};
    GError *error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &sink_, &error))
        << (error ? error->message : "");
    ASSERT_TRUE(pump_until([this] { return received() == Lines{"ready"}; })) << "the stand-in service did not start";
  }

  Lines received() const { return lines_of(testing_support::slurp(record_)); }

  // The record without the ids each notification replaces.  Those are
  // checked apart: the first replaces none (or, after another test of the
  // same process, that test's bubble), each later one the same bubble.
  static Lines texts(const Lines &record) {
    Lines out;
    std::string replaced;
    for (size_t i = 0; i < record.size(); i++) {
      const size_t tab = record[i].find('\t');
      if (tab == std::string::npos) {
        out.push_back(record[i]);
        continue;
      }
      const std::string id = record[i].substr(0, tab);
      if (out.size() > 1) {
        EXPECT_NE(id, "0") << "a new bubble for " << record[i];
        if (!replaced.empty()) {
          EXPECT_EQ(id, replaced) << record[i];
        }
        replaced = id;
      }
      out.push_back(record[i].substr(tab + 1));
    }
    return out;
  }

  // The notifications received, once the last of them is `last`.
  Lines received_through(const std::string &last) {
    Lines got;
    EXPECT_TRUE(pump_until([&] {
      got = received();
      return !got.empty() && got.back().find(last) != std::string::npos;
    })) << "no notification \"" << last << "\"";
    return got;
  }

  GtkWidget *other_ = nullptr;
  testing_support::TempFolder folder_;
  std::string record_;
  GPid sink_ = 0;
};

TEST_F(Notifications, WhatAsksForAttentionWhileUnfocusedComesWithItsTextAsPlainText) {
  ASSERT_NO_FATAL_FAILURE(start_sink());
  const std::string long_text(300, 'x');
  const struct {
    const char *name;
    void (*arrive)();
    const char *notified;  // "summary<TAB>body"; null: none
  } cases[] = {
      {"private message", [] { DisplayPrivateMessage("bob", "psst"); }, "Private message from bob\tpsst"},
      {"arena message", [] { DisplayArenaPM("carol", "over here"); }, "Arena message from carol\tover here"},
      {"chat line naming the user", [] { DisplayChatMsg("dave", "alice, there?"); },
       "dave mentioned you\talice, there?"},
      {"other chat line", [] { DisplayChatMsg("dave", "malice"); }, nullptr},
      {"message the user sent", [] { DisplaySentMessage(false, "bob", "hi"); }, nullptr},
      {"markup is text", [] { DisplayPrivateMessage("<i>eve</i>", "<b>bold</b> & \"so\""); },
       "Private message from <i>eve</i>\t&lt;b&gt;bold&lt;/b&gt; &amp; &quot;so&quot;"},
      {"control characters and bad bytes", [] { DisplayPrivateMessage("bob", "one\x01two\nthree\xff"); },
       "Private message from bob\tone two\\nthree\xef\xbf\xbd"},
      {"an invitation", [] {
         CurrentModel().invitation = Invitation{"frank", "Arena/Xbox", "20:00", "a round?"};
         ShowInvitation();
       },
       "Invitation from frank\tfrank invites you to Arena/Xbox: a round?"},
  };
  Lines expected = {"ready"};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.arrive();
    pump_events();
    if (c.notified) expected.push_back(c.notified);
  }
  // A long message is cut, with an ellipsis, long before any bubble ends.
  DisplayPrivateMessage("bob", long_text.c_str());
  expected.push_back("Private message from bob\t" + std::string(240, 'x') + "\xe2\x80\xa6");
  EXPECT_EQ(texts(received_through("xxx\xe2\x80\xa6")), expected);
}

TEST_F(Notifications, NoneWhileTheWindowHasTheFocusOrTheSettingIsOff) {
  ASSERT_NO_FATAL_FAILURE(start_sink());
  ASSERT_NO_FATAL_FAILURE(focus(main_window));
  DisplayPrivateMessage("bob", "seen at once");
  DisplayChatMsg("bob", "alice!");
  pump_events();
  ASSERT_NO_FATAL_FAILURE(focus(other_));
  ui_state.notifications = false;
  DisplayPrivateMessage("bob", "setting off");
  pump_events();
  ui_state.notifications = true;
  DisplayPrivateMessage("bob", "now");
  EXPECT_EQ(texts(received_through("now")), (Lines{"ready", "Private message from bob\tnow"}));
}

// What comes within one turn of the main loop is one call to the service:
// the last of it.
TEST_F(Notifications, AFloodIsOneNotificationOfItsLastMessage) {
  ASSERT_NO_FATAL_FAILURE(start_sink());
  for (int i = 1; i <= 200; i++) DisplayPrivateMessage("bob", ("flood " + std::to_string(i)).c_str());
  EXPECT_EQ(texts(received_through("flood 200")), (Lines{"ready", "Private message from bob\tflood 200"}));
}

// No service on the bus: the pane shows the messages alone, and standard
// error has one line about it, however many messages come.
TEST_F(Notifications, WithoutAServiceTheProgramSaysSoOnceOnStandardErrorAndNothingElse) {
  const std::string errors = folder_.path() + "/stderr";
  fflush(stderr);
  const int saved = dup(2);
  const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, 2);
  close(file);
  for (const char *text : {"first", "second", "third"}) {
    DisplayPrivateMessage("bob", text);
    pump_events();
  }
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(chat_text(), "PVT[bob]: first\nPVT[bob]: second\nPVT[bob]: third\n");
  const Lines said = lines_of(testing_support::slurp(errors));
  ASSERT_EQ(said.size(), 1u) << testing_support::slurp(errors);
  EXPECT_EQ(said[0].rfind("ziruza: no desktop notifications: ", 0), 0u) << said[0];
}

}  // namespace
