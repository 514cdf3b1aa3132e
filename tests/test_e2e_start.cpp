// SPDX-License-Identifier: GPL-2.0-or-later
// The real program started where no engine is: what the start-up window
// says while it looks, the address box the user is asked to fill, what an
// address that leads nowhere shows, and the same texts in German, then the
// German of the texts set while it runs once an engine is there.  No
// doru-sim runs until a test starts one, so every sweep goes unanswered.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using namespace testing_support;

const char kStartUpTitle[] = "Initializing zIruZA";
const char kGermanStartUpTitle[] = "zIruZA wird gestartet";
const char kGermanLoginTitle[] = "zIruZA-Anmeldung";
const char kGermanMainTitle[] = "zIruZA \\(Vorabversion!\\)";
// No name server answers in the test's network namespace, and .invalid is
// never a host: the lookup fails whichever of its reasons it gives.
const char kNowhere[] = "no-such-engine.invalid";

class E2ENoEngine : public EndToEnd {
 protected:
  E2ENoEngine() { manual_start_ = true; }

  // The line of the note under the address box, once it begins with `start`.
  std::string note_starting(const std::string &title, const std::string &start) {
    std::string found;
    eventually([&] {
      std::string tree = shown(title);
      size_t at = tree.find("label: " + start);
      if (at == std::string::npos) return false;
      found = tree.substr(at + 7, tree.find('\n', at) - at - 7);
      return true;
    });
    return found;
  }
};

TEST_F(E2ENoEngine, SaysWhatItDoesAsksForAnAddressAndTellsWhyOneFailsWhileDiscoveryGoesOn) {
  start_program();
  std::string window = titled(kStartUpTitle);
  ASSERT_FALSE(window.empty()) << "no start-up window";
  EXPECT_TRUE(shows(kStartUpTitle, "label: Looking for an engine on this machine and the local network..."));
  EXPECT_TRUE(shows(kStartUpTitle, "label: Engine address:"));
  EXPECT_TRUE(shows(kStartUpTitle, "label: No engine found yet. Type its address and press Return."));
  screenshot(window, "e2e_no_engine.png");

  // The box has the focus; Return in it probes the address.
  ASSERT_NO_FATAL_FAILURE(type(window, kNowhere));
  ASSERT_NO_FATAL_FAILURE(key(window, "Return"));
  const std::string refused = std::string("Cannot look for an engine at ") + kNowhere + ": ";
  std::string note = note_starting(kStartUpTitle, refused);
  EXPECT_TRUE(note == refused + "host not found." ||
              note == refused + "the name server did not answer in time; try again." ||
              note == refused + "the name server failed.")
      << "the note: \"" << note << "\"";
  screenshot(window, "e2e_bad_address.png");
  EXPECT_FALSE(shown(kStartUpTitle).find("No engine found yet") != std::string::npos)
      << "the note went back to asking for an address";

  // An address that resolves is probed, and says so.
  ASSERT_NO_FATAL_FAILURE(key(window, "ctrl+a"));
  ASSERT_NO_FATAL_FAILURE(type(window, "127.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(key(window, "Return"));
  EXPECT_TRUE(shows(kStartUpTitle, "label: Looking for an engine at 127.0.0.1..."));

  // The sweeps went on all the while: an engine that starts now is found
  // and asks for the login.
  sim_ = std::make_unique<SimProcess>(dir_, QUIET_SCENARIO);
  EXPECT_FALSE(titled(kLoginTitle).empty()) << "no login dialog once an engine ran";
  program_->signal(SIGTERM);
  expect_clean_end();
}

TEST_F(E2ENoEngine, SpeaksGermanWithTheCataloguesOfItsBuildTree) {
  program_ = std::make_unique<ProgramProcess>(home_, GERMAN_RUN, leak_check_);
  std::string window = titled(kGermanStartUpTitle);
  ASSERT_FALSE(window.empty()) << "no German start-up window";
  EXPECT_TRUE(shows(kGermanStartUpTitle, "label: Suche eine Engine auf diesem Rechner und im lokalen Netz ..."));
  EXPECT_TRUE(shows(kGermanStartUpTitle, "label: Adresse der Engine:"));
  EXPECT_TRUE(shows(kGermanStartUpTitle,
                    "label: Noch keine Engine gefunden. Geben Sie die Adresse der Engine ein und drücken Sie die Eingabetaste."));
  ASSERT_NO_FATAL_FAILURE(type(window, kNowhere));
  ASSERT_NO_FATAL_FAILURE(key(window, "Return"));
  EXPECT_FALSE(note_starting(kGermanStartUpTitle, std::string("Bei ") + kNowhere + " kann keine Engine gesucht werden: ")
                   .empty());
  screenshot(window, "e2e_no_engine_de.png");

  // The texts put together while the program runs, in each window it goes
  // through: the engine the login goes to, the chat room, a line sent and
  // the unread count, the diagnostics and the consoles' states.
  sim_ = std::make_unique<SimProcess>(dir_, QUIET_SCENARIO);
  std::string login = titled(kGermanLoginTitle);
  ASSERT_FALSE(login.empty()) << "no German login dialog";
  EXPECT_NE(shown(kGermanLoginTitle).find("label: Anmeldung bei der Engine unter "), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(answer_login(login, "alice", "secret"));
  main_ = titled(kGermanMainTitle);
  ASSERT_FALSE(main_.empty()) << "no German main window after the login";
  EXPECT_TRUE(shows(kGermanMainTitle, "label: Aktuelle Arena: General Chat"));
  sim_->control("pm bob hello there");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_PM;bob;hello there;"));
  ASSERT_NO_FATAL_FAILURE(say("/pm bob hi back"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_PM;bob;hi back;"));
  EXPECT_TRUE(shows(kGermanMainTitle, "text: PVT[bob]: hello there\\nPVT[Sie -> bob]: hi back\\n"));
  EXPECT_TRUE(shows(kGermanMainTitle, "page tab: Nachrichten (1)"));
  ASSERT_NO_FATAL_FAILURE(click(main_, kDiagnostic));
  ASSERT_TRUE(eventually([&] { return starting_with(sim_->log('>'), "WEX_CLIENT_METRICS;").size() == 2; }));
  for (const char *line : {"label: Erreichbar: Ja", "label: Gesperrt: Nein", "label: Technik: UPnP"})
    EXPECT_TRUE(shows(kGermanMainTitle, line));
  const std::vector<std::string> consoles = {"XBOX-00:50:F2:00:00:01|XBox bereit",
                                             "XBOX-00:50:F2:00:00:02|DHCP-Fehler"};
  EXPECT_TRUE(eventually([&] { return table_rows(shown(kGermanMainTitle), "MAC|Zustand") == consoles; }));
  settle(main_);
  screenshot(main_, "e2e_main_window_de.png");
  program_->signal(SIGTERM);
  expect_clean_end();
}

}  // namespace
