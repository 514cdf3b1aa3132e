// SPDX-License-Identifier: GPL-2.0-or-later
// The messenger side of the whole program against doru-sim: logging in
// without the dialog, taking the engine over from another UI, private
// messages, contacts, the user's own status, the diagnostics page and
// quitting.  As in the other end-to-end suites, the user's side is typed
// and clicked and the engine's side read from doru-sim's log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Where the controls sit in the dialogs the main window opens.
constexpr Spot kAddOk{213, 96};
constexpr Spot kLoginCancel{223, 236};

const char kContacts[] = "Avatar|Nick|Ping|Arena";
// The confirmation boxes have no window title; over the accessibility bus
// GTK names them by their kind.
const char kQuestionTitle[] = "Question";


// Waits until the first table with `headers` in the windows titled `title`
// holds exactly `rows`; the failure shows the rows last read.
::testing::AssertionResult rows_become(const std::string &title, const std::string &headers,
                                       const std::vector<std::string> &rows) {
  std::vector<std::string> last;
  if (eventually([&] { return (last = table_rows(shown(title), headers)) == rows; }))
    return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "the table " << headers << " holds:";
  for (const std::string &r : last) failure << "\n  " << r;
  return failure;
}

// The program asks for the avatar of every contact that comes online; the
// answer is the last datagram of a login or of a contact's arrival, after
// which the windows may be read.
bool avatar_answered(const SimProcess &sim, const std::string &contact) {
  return sim.saw_part('>', "WEX_CLIENT_AVATAR;" + contact + ";");
}

// The settings record's integers are little-endian, as on the machines the
// tests run on.
int32_t word_at(const std::string &bytes, size_t offset) {
  int32_t w = 0;
  if (bytes.size() >= offset + sizeof w) memcpy(&w, bytes.data() + offset, sizeof w);
  return w;
}

// A second user interface on the test's own socket, speaking to doru-sim
// on the loopback address of the test's namespace.
class OtherUi {
 public:
  OtherUi() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in me = loopback(0);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&me), sizeof me) != 0) ADD_FAILURE() << "no socket";
  }
  ~OtherUi() {
    if (fd_ >= 0) close(fd_);
  }
  OtherUi(const OtherUi &) = delete;
  OtherUi &operator=(const OtherUi &) = delete;

  // doru-sim may not listen yet: the request goes again until it answers.
  bool attach() {
    return eventually([&] {
      send("WEX_CLIENT_ATTACH;");
      return receive(200ms) == "WEX_CLIENT_ATTACH;";
    });
  }

  bool hears(const std::string &datagram) {
    return eventually([&] { return receive(200ms) == datagram; });
  }

 private:
  void send(const std::string &datagram) {
    sockaddr_in engine = loopback(34522);
    EXPECT_EQ(sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&engine), sizeof engine),
              static_cast<ssize_t>(datagram.size()));
  }

  std::string receive(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) != 1) return "";
    char buf[16384];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

  int fd_ = -1;
};

class ManualStart : public EndToEnd {
 protected:
  ManualStart() { manual_start_ = true; }
};

using E2EAutoLogin = ManualStart;
using E2ETakeoverAtStart = ManualStart;
using E2EPrivateMessages = EndToEnd;
using E2EContacts = EndToEnd;
using E2EOwnStatus = EndToEnd;
using E2EDiagnostics = EndToEnd;
using E2EQuit = EndToEnd;

// The one run that checks the whole program for leaks at its end, the
// accessibility bridge's aside: a short one, as the check makes the
// program many times slower.
class E2ELeakCheck : public EndToEnd {
 protected:
  E2ELeakCheck() { leak_check_ = LeakCheck::whole; }
};

TEST_F(E2EAutoLogin, AnAccountTheEngineOffersForAutomaticLoginLogsInWithoutTheDialog) {
  start({}, ZIRUZA_SOURCE_DIR "/doru-sim/scenarios/auto-login.ini");
  main_ = titled(kMainTitle);
  ASSERT_FALSE(main_.empty()) << "no main window after the automatic login";
  ASSERT_TRUE(avatar_answered(*sim_, "carol"));
  EXPECT_FALSE(ever_made(kLoginTitle)) << "the login dialog was made although the engine logged in by itself";
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_LOGIN;"),
            (std::vector<std::string>{"WEX_CLIENT_LOGIN;alice;********;"}));
  EXPECT_TRUE(sim_->sent("WEX_CLIENT_NOT_LOGGED_IN;alice;********;1;"));
  EXPECT_EQ(sim_->text().find("secret"), std::string::npos) << "a password in doru-sim's log";
  EXPECT_TRUE(rows_become(kMainTitle, kContacts, {"|carol|120|Full House"}));
  settle(main_);
  screenshot(main_, "e2e_auto_login.png");

  // The offer and the answer both carry the password: the trace hides it.
  std::string trace = program_->trace_text();
  EXPECT_NE(trace.find("WEX_CLIENT_LOGIN;alice;********;"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("secret"), std::string::npos) << trace;

  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  expect_clean_end();
}

TEST_F(E2ETakeoverAtStart, AnEngineHeldByAnotherUiIsTakenOverAndItsDetachIsNotMistakenForLosingIt) {
  sim_ = std::make_unique<SimProcess>(dir_, QUIET_SCENARIO);
  OtherUi other;
  ASSERT_TRUE(other.attach()) << "doru-sim never accepted the first UI";
  start_program();

  ASSERT_TRUE(sim_->sent("WEX_CLIENT_ENGINE_IN_USE;"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_TAKEOVER;"));
  EXPECT_TRUE(other.hears("WEX_CLIENT_DETACH;")) << "the first UI was not told it lost the engine";
  // doru-sim tells the program DETACH and then ATTACH: were that DETACH
  // taken for a takeover by someone else, its notice would hold back the
  // login.
  std::string login = titled(kLoginTitle);
  ASSERT_FALSE(login.empty()) << "no login dialog after the takeover";
  screenshot(login, "e2e_takeover_at_start.png");
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_TAKEOVER;").size(), 1u);
  ASSERT_TRUE(sim_->got("WEX_CLIENT_GETSTATE;"));

  ASSERT_NO_FATAL_FAILURE(answer_login(login, "alice", "secret"));
  main_ = titled(kMainTitle);
  ASSERT_FALSE(main_.empty());
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;"));

  // Only the one DETACH after the takeover is swallowed: a later one means
  // another UI took the engine.
  sim_->control("takeover");
  std::string box = warning_box();
  ASSERT_FALSE(box.empty()) << "a second DETACH was swallowed too";
  ASSERT_NO_FATAL_FAILURE(key(box, "Return"));
  expect_clean_end();
}

TEST_F(E2EPrivateMessages, AreShownInTheChatPaneAndAnsweredFromTheChatEntry) {
  ASSERT_NO_FATAL_FAILURE(log_in());

  // doru-sim sends the ';' as the escape byte; the pane shows it restored.
  sim_->control("pm bob 'see you; later'");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_PM;bob;see you\\x02 later;"));
  EXPECT_TRUE(shows(kMainTitle, "text: PVT[bob]: see you; later\\n"));
  sim_->control("arena-pm bob psst");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_ARENA_PM;bob;psst;"));
  EXPECT_TRUE(shows(kMainTitle, "text: PVT[bob]: see you; later\\nArenaPM[bob]: psst\\n"));

  ASSERT_NO_FATAL_FAILURE(say("/pm bob on my way; 5 min"));
  EXPECT_TRUE(sim_->got("WEX_CLIENT_PM;bob;on my way\\x02 5 min;"));
  ASSERT_NO_FATAL_FAILURE(say("/msg bob psst back"));
  EXPECT_TRUE(sim_->got("WEX_CLIENT_ARENA_PM;bob;psst back;"));

  // The engine's refusal comes back as a status text.
  ASSERT_NO_FATAL_FAILURE(say("/pm zed anyone there"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_PM;zed;anyone there;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_STATUS;zed is not online;"));
  EXPECT_TRUE(shows(kMainTitle, "label: Status: zed is not online"));
  settle(main_);
  screenshot(main_, "e2e_private_messages.png");

  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  expect_clean_end();
}

TEST_F(E2EContacts, ComeAndGoMoveAndAreFollowedIntoTheirArena) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_TRUE(avatar_answered(*sim_, "carol"));
  ASSERT_TRUE(rows_become(kMainTitle, kContacts, {"|carol|120|Full House", "|dave|0|"}));

  // Going offline empties the whereabouts but keeps the last ping.
  sim_->control("contact-online dave");
  sim_->control("contact-offline carol");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_CONTACT_OFFLINE;carol;"));
  EXPECT_TRUE(rows_become(kMainTitle, kContacts, {"|carol|120|", "|dave|60|Messenger Mode"}));

  sim_->control("contact-online carol");
  sim_->control("join carol 'Arena/Xbox/Halo 2'");
  ASSERT_TRUE(sim_->saw_part('>', "WEX_CLIENT_CONTACT_PING;carol;Arena/Xbox/Halo 2;"));
  ASSERT_TRUE(rows_become(kMainTitle, kContacts, {"|carol|120|Halo 2", "|dave|60|Messenger Mode"}));
  settle(main_);
  screenshot(main_, "e2e_contacts.png");

  // A contact outside the arenas cannot be followed: dave's Follow sends
  // nothing, so carol's requests are the first arena requests of all.
  ASSERT_NO_FATAL_FAILURE(click(main_, contact_row(1)));
  ASSERT_NO_FATAL_FAILURE(click(main_, kFollow));
  ASSERT_NO_FATAL_FAILURE(click(main_, contact_row(0)));
  ASSERT_NO_FATAL_FAILURE(click(main_, kFollow));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_GET_VECTORS;Arena/Xbox/Halo 2;"));
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_VECTOR;"),
            (std::vector<std::string>{"WEX_CLIENT_VECTOR;Arena;;", "WEX_CLIENT_VECTOR;Arena/Xbox/Halo 2;;"}));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_CHATMODE;Arena/Xbox/Halo 2;"));
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: Arena/Xbox/Halo 2"));

  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  expect_clean_end();
}

TEST_F(E2EContacts, AreAddedWithTheAddDialogAndRemovedOnlyWhenTheUserSaysSo) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_TRUE(avatar_answered(*sim_, "carol"));
  ASSERT_TRUE(rows_become(kMainTitle, kContacts, {"|carol|120|Full House", "|dave|0|"}));

  for (const char *name : {"erin", "bob"}) {
    ASSERT_NO_FATAL_FAILURE(click(main_, kAddContact));
    std::string dialog = titled("Add User");
    ASSERT_FALSE(dialog.empty()) << "no add-contact dialog";
    ASSERT_NO_FATAL_FAILURE(type(dialog, name));
    screenshot(dialog, "e2e_add_contact.png");
    ASSERT_NO_FATAL_FAILURE(click(dialog, kAddOk));
    ASSERT_TRUE(sim_->got(std::string("WEX_CLIENT_ADD_CONTACT;") + name + ";"));
  }
  // bob is about, so doru-sim reports him online in his arena at once.
  ASSERT_TRUE(avatar_answered(*sim_, "bob"));
  ASSERT_TRUE(rows_become(kMainTitle, kContacts, {"|bob|80|Xbox", "|carol|120|Full House", "|dave|0|", "|erin|0|"}));

  ASSERT_NO_FATAL_FAILURE(click(main_, contact_row(3)));
  ASSERT_NO_FATAL_FAILURE(click(main_, kDeleteContact));
  ASSERT_TRUE(shows(kQuestionTitle, "label: Remove erin from your contacts?"));
  std::string box = warning_box();
  ASSERT_FALSE(box.empty());
  screenshot(box, "e2e_delete_contact.png");
  // Cancel is the default answer.
  ASSERT_NO_FATAL_FAILURE(key(box, "Return"));
  // Until it has gone, the answered box could be taken for the next one.
  ASSERT_TRUE(gone(box)) << "Cancel left the question open";

  ASSERT_NO_FATAL_FAILURE(click(main_, kDeleteContact));
  ASSERT_TRUE(shows(kQuestionTitle, "label: Remove erin from your contacts?"));
  box = warning_box();
  ASSERT_FALSE(box.empty());
  ASSERT_NO_FATAL_FAILURE(key(box, "alt+r"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_REMOVE_CONTACT;erin;"));
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_REMOVE_CONTACT;").size(), 1u) << "Cancel removed the contact";
  EXPECT_TRUE(rows_become(kMainTitle, kContacts, {"|bob|80|Xbox", "|carol|120|Full House", "|dave|0|"}));

  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  expect_clean_end();
}

// The status buttons that are on, as "Idle" or "Joining Hosting".
std::string status_shown() {
  std::string on;
  const std::string tree = shown(kMainTitle);
  for (const char *name : {"Idle", "Joining", "Hosting", "Dedicated"})
    if (has_line(tree, std::string("toggle button: ") + name + " [on]")) on += (on.empty() ? "" : " ") + std::string(name);
  return on;
}

// One button is on, the one of the status the engine holds: a click, the
// chat command and the engine's own report each move it once the engine
// has said so, and the window never answers a report with a request.
TEST_F(E2EOwnStatus, TheButtonOnIsTheEnginesStatusWhateverChangedIt) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  EXPECT_TRUE(eventually([&] { return status_shown() == "Idle"; })) << status_shown();

  const struct {
    const char *what;
    std::function<void()> act;
    const char *request;  // null: the engine's own report
    const char *on;
  } steps[] = {
      {"a click on Joining", [&] { click(main_, kJoining); }, "WEX_CLIENT_ARENA_STATUS;1;1;", "Joining"},
      {"/status 2", [&] { say("/status 2"); }, "WEX_CLIENT_ARENA_STATUS;2;1;", "Hosting"},
      {"the engine's report", [&] { sim_->control("WEX_CLIENT_ARENA_STATUS;3;1;"); }, nullptr, "Dedicated"},
      {"/status 0", [&] { say("/status 0"); }, "WEX_CLIENT_ARENA_STATUS;0;1;", "Idle"},
      {"a click on Hosting", [&] { click(main_, kHosting); }, "WEX_CLIENT_ARENA_STATUS;2;1;", "Hosting"},
      {"a click on Idle", [&] { click(main_, kIdle); }, "WEX_CLIENT_ARENA_STATUS;0;1;", "Idle"},
  };
  std::vector<std::string> requests;
  for (const auto &s : steps) {
    SCOPED_TRACE(s.what);
    const size_t reports = starting_with(sim_->log('>'), "WEX_CLIENT_ARENA_STATUS;").size();
    ASSERT_NO_FATAL_FAILURE(s.act());
    if (s.request) {
      requests.push_back(s.request);
      ASSERT_TRUE(sim_->got(s.request, size_t(std::count(requests.begin(), requests.end(), s.request))));
    }
    ASSERT_TRUE(eventually([&] { return starting_with(sim_->log('>'), "WEX_CLIENT_ARENA_STATUS;").size() > reports; }));
    EXPECT_TRUE(eventually([&] { return status_shown() == s.on; })) << status_shown();
  }
  screenshot(main_, "e2e_own_status.png");
  // A click on the button that is on asks for nothing.
  ASSERT_NO_FATAL_FAILURE(click(main_, kIdle));
  ASSERT_NO_FATAL_FAILURE(say("/status 1"));
  requests.push_back("WEX_CLIENT_ARENA_STATUS;1;1;");
  ASSERT_TRUE(sim_->got("WEX_CLIENT_ARENA_STATUS;1;1;", 2));
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_ARENA_STATUS;"), requests)
      << "a report was answered, or the button on sent its status";

  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  expect_clean_end();
}

TEST_F(E2EDiagnostics, TheDiagnosticButtonShowsTheEnginesMetricsAndTheConsolesItSees) {
  ASSERT_NO_FATAL_FAILURE(log_in());

  // From the Messenger page: one request for the page switch, one for the
  // button.
  ASSERT_NO_FATAL_FAILURE(click(main_, kDiagnostic));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_GET_METRICS;", 2));
  ASSERT_TRUE(eventually([&] { return starting_with(sim_->log('>'), "WEX_CLIENT_METRICS;").size() == 2; }));
  for (const char *line :
       {"label: orb1.devurod.examp...", "label: IP: 203.0.113.7", "label: Port:34522", "label: Reachable: Yes",
        "label: Network Card:lo", "label: Locked: No", "label: Technology: UPnP", "label: Version: doru-sim 0.1",
        "label: Platform: Linux", "label: Signed: zIruZA project"})
    EXPECT_TRUE(shows(kMainTitle, line));
  EXPECT_TRUE(
      rows_become(kMainTitle, "MAC|State", {"XBOX-00:50:F2:00:00:01|XBox OK", "XBOX-00:50:F2:00:00:02|DHCP Failure"}));
  // A console the engine saw, then found failing, and one seen after it:
  // each row keeps its own state.
  for (const char *line : {"WEX_CLIENT_LOCAL_DEVICE;XBOX-00:50:F2:00:00:03;", "WEX_CLIENT_DHCP_FAILURE;XBOX-00:50:F2:00:00:03;",
                           "WEX_CLIENT_LOCAL_DEVICE;XBOX-00:50:F2:00:00:04;"})
    sim_->control(line);
  EXPECT_TRUE(rows_become(kMainTitle, "MAC|State",
                          {"XBOX-00:50:F2:00:00:01|XBox OK", "XBOX-00:50:F2:00:00:02|DHCP Failure",
                           "XBOX-00:50:F2:00:00:03|DHCP Failure", "XBOX-00:50:F2:00:00:04|XBox OK"}));
  settle(main_);
  screenshot(main_, "e2e_diagnostics.png");

  // doru-sim's rates are random, so a report of our own checks them: the
  // downstream rate comes first, -1 is shown as the unsigned number the
  // engine meant, and a long adapter name is cut on a line of its own.
  const std::string metrics =
      "WEX_CLIENT_METRICS;orb2;No;198.51.100.9;3074;2.1;Xbox;someone;a-very-long-adapter;1;10;20;30;40;50;-1;STUN;";
  sim_->control(metrics);
  ASSERT_TRUE(sim_->sent(metrics));
  for (const char *line : {"label: Engine: 20/10 B/sec", "label: Chat: 40/30 B/sec", "label: Raz: 4294967295/50 B/sec",
                           "label: Network Card:\\na-very-long-adap...", "label: Locked: Yes"})
    EXPECT_TRUE(shows(kMainTitle, line));

  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  expect_clean_end();
}

TEST_F(E2ELeakCheck, TheQuitButtonDetachesAndSavesTheSettingsForTheUserAlone) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_NO_FATAL_FAILURE(click(main_, kTimestamp));
  settle(main_);
  screenshot(main_, "e2e_quit.png");

  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_DETACH;"));
  expect_clean_end();
  struct stat st {};
  ASSERT_EQ(stat(config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string saved = slurp(config());
  EXPECT_EQ(word_at(saved, 276), 0) << "first_time is never saved";
  EXPECT_EQ(word_at(saved, 280), 1) << "the timestamp toggle was not saved";
}

TEST_F(E2EQuit, CancellingTheLoginEndsTheProgramAndSavesTheSettings) {
  std::string login = titled(kLoginTitle);
  ASSERT_FALSE(login.empty());
  ASSERT_NO_FATAL_FAILURE(click(login, kLoginCancel));
  expect_clean_end();
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_LOGIN;"), std::vector<std::string>{});
  EXPECT_EQ(sim_->count('<', "WEX_CLIENT_DETACH;"), 0u) << "detached although nobody was logged in";
}

}  // namespace
