// SPDX-License-Identifier: GPL-2.0-or-later
// The start-up window while it waits for an engine, in-process against a
// test engine on loopback: the labelled address box, the note under it
// that asks for an address once the sweeps have found nothing for a while,
// and what the note says of an address typed into the box.
#include <string>

#include <gtk/gtk.h>

#include "discovery.h"
#include "gui_helper.h"
#include "main_window_fixture.h"
#include "support.h"

namespace {

using Sent = std::vector<std::string>;

const char kAskForAnAddress[] = "No engine found yet. Type its address and press Return.";

class StartUpWindow : public MainWindowTest {
 protected:
  static GtkWidget *part(const char *name) { return lookup_widget(init_window, name); }
  static std::string note() { return gtk_label_get_text(GTK_LABEL(part("engine_note"))); }
  static bool quiet_timer_pending() { return g_object_get_data(G_OBJECT(init_window), "quiet_timer") != nullptr; }

  // Runs the main loop as gtk_main does, with the GDK lock let go (its
  // timers take the lock themselves), until `done` holds or a generous
  // while has passed.
  static bool loop_until(const std::function<bool()> &done) {
    for (int i = 0; i < 3000 && !done(); i++) {
      gdk_threads_leave();
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(10000);
      gdk_threads_enter();
    }
    return done();
  }

};

// The two ways to give the address typed into the box.
enum class GivenBy { kReturn, kButton };

class StartUpAddress : public StartUpWindow, public ::testing::WithParamInterface<GivenBy> {
 protected:
  void type_address(const char *address) {
    gtk_entry_set_text(GTK_ENTRY(part("address_entry")), address);
    if (GetParam() == GivenBy::kReturn)
      gtk_widget_activate(part("address_entry"));
    else
      gtk_button_clicked(GTK_BUTTON(part("use_address_button")));
  }
};

TEST_F(StartUpWindow, NamesTheAddressBoxAndStartsWithAnEmptyNote) {
  GtkWidget *caption = part("address_label");
  ASSERT_TRUE(GTK_IS_LABEL(caption));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(caption)), "Engine address:");
  EXPECT_EQ(gtk_label_get_mnemonic_widget(GTK_LABEL(caption)), part("address_entry"));
  EXPECT_EQ(gtk_widget_get_parent(caption), part("address_box"));
  EXPECT_EQ(note(), "");
  EXPECT_EQ(gtk_widget_get_parent(part("engine_note")), part("init_box"));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(part("init_status_label"))),
               "Looking for an engine on this machine and the local network...");
}

TEST_F(StartUpWindow, AsksForAnAddressWhenTheSweepsFindNothing) {
  gtk_widget_show(init_window);
  EXPECT_EQ(engine.receive(5000), "WEX_CLIENT_DISCOVER;");
  EXPECT_TRUE(loop_until([] { return note() == kAskForAnAddress; })) << note();
  EXPECT_FALSE(quiet_timer_pending());
}

// An engine that answers first stops the sweeps: the note keeps quiet.
TEST_F(StartUpWindow, SaysNothingOnceAnEngineHasAnswered) {
  gtk_widget_show(init_window);
  ASSERT_TRUE(quiet_timer_pending());
  StopDiscovery();
  EXPECT_TRUE(loop_until([] { return !quiet_timer_pending(); }));
  EXPECT_EQ(note(), "");
}

// Return in the box, or the button beside it, probes the address once; the
// note says what became of it, and from then on speaks only of the
// addresses typed.
TEST_P(StartUpAddress, ProbesTheAddressAndTheNoteTellsWhatBecameOfIt) {
  gtk_widget_show(init_window);
  EXPECT_EQ(engine.receive(5000), "WEX_CLIENT_DISCOVER;");
  StopDiscovery();
  engine.drain(300);

  type_address("");
  EXPECT_EQ(note(), "Type the engine's address first: its name or number.");
  EXPECT_FALSE(quiet_timer_pending()) << "the note would go back to asking";
  EXPECT_EQ(engine.drain(300), Sent{});

  type_address("no-such-engine.invalid");
  const std::string refused = "Cannot look for an engine at no-such-engine.invalid: ";
  EXPECT_EQ(note().rfind(refused, 0), 0u) << note();
  EXPECT_GT(note().size(), refused.size() + 1) << "no reason: " << note();
  EXPECT_EQ(engine.drain(300), Sent{});

  type_address("127.0.0.1");
  EXPECT_EQ(note(), "Looking for an engine at 127.0.0.1...");
  EXPECT_EQ(engine.receive(), "WEX_CLIENT_DISCOVER;");
  engine.reply("WEX_CLIENT_ENGINE_HERE;");
  EXPECT_EQ(events.next(), "20 127.0.0.1|" + std::to_string(engine.port()));

  type_address("localhost");
  EXPECT_EQ(note(), "Cannot look for an engine at localhost: an engine is already known.");
  EXPECT_EQ(engine.drain(300), Sent{});
}

INSTANTIATE_TEST_SUITE_P(ReturnOrButton, StartUpAddress, ::testing::Values(GivenBy::kReturn, GivenBy::kButton),
                         [](const ::testing::TestParamInfo<GivenBy> &given) {
                           return given.param == GivenBy::kReturn ? "Return" : "Button";
                         });

}  // namespace
