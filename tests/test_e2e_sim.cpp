// SPDX-License-Identifier: GPL-2.0-or-later
// The library against a real doru-sim process over real UDP on loopback:
// discovery, attach, login, takeover, arena navigation, chat and contacts.
// Each test has its own network namespace and its own doru-sim, in a quiet
// world, so every event follows from the test's own actions or control
// lines.  Besides the events, the tests read what doru-sim logged the
// client sent.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "processes.h"
#include "wexui.h"
#include "wexui_priv.h"

namespace {

using namespace std::chrono_literals;

// What a login as alice in the quiet world brings, ending with the answer
// to the avatar request that carol's coming online made the library send.
const std::vector<std::string> kLoggedIn = {
    "40 alice", "28", "14", "1 carol", "1 dave", "16 carol", "17 carol|Arena/Xbox/Full House|120|1|0|0|1|0|03",
    "102", "10 carol|http://avatars.devurod.example/carol.png",
};

class Sim : public testing_support::SimProcess {
 public:
  using SimProcess::SimProcess;

  bool got(const std::string &datagram) const {
    std::vector<std::string> all = received();
    return std::find(all.begin(), all.end(), datagram) != all.end();
  }
};

int wait_ms(std::chrono::milliseconds plain) { return static_cast<int>(testing_support::scaled(plain).count()); }

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events.reset();
    Init(Events::callback);
  }
  void TearDown() override {
    End();
    if (HasFailure() && sim) testing_support::keep_for_report({sim->log_path()});
    sim.reset();
    folder.reset();
    events.reset();
  }

  void start(const std::string &scenario = QUIET_SCENARIO, const std::vector<std::string> &extra = {}) {
    sim = std::make_unique<Sim>(folder->path(), scenario, extra);
  }

  // Sweeps once every 100 ms, as the front end does once a second, until
  // doru-sim has bound its port and answered.
  void discover() {
    std::optional<std::string> answer;
    testing_support::eventually([&] {
      Discover();
      return (answer = events.next(100)).has_value();
    });
    ASSERT_TRUE(answer) << "doru-sim never answered a discovery probe";
    ASSERT_EQ(*answer, "20 127.0.0.1|34522");
  }

  void attach() {
    ASSERT_NO_FATAL_FAILURE(discover());
    Attach();
    ASSERT_EQ(next(), "8");
  }

  // ... and doru-sim asks for a login and names the consoles it sees.
  void attach_and_wait_for_login() {
    ASSERT_NO_FATAL_FAILURE(attach());
    ASSERT_EQ(next(), "31 |");
    ASSERT_EQ(next(), "27 XBOX-00:50:F2:00:00:01");
    ASSERT_EQ(next(), "19 XBOX-00:50:F2:00:00:02");
  }

  void login() {
    ASSERT_NO_FATAL_FAILURE(attach_and_wait_for_login());
    Login("alice", "secret");
    ASSERT_EQ(settle(), kLoggedIn);
  }

  // The events until doru-sim answers a marker question sent after
  // everything before it: exactly what the earlier requests caused.  A
  // second marker waits for the answers to the requests that the library
  // itself sent on the first events (the avatar of a contact online).
  std::vector<std::string> settle() {
    std::vector<std::string> got;
    for (int round = 0; round < 2; ++round) {
      std::string marker = "marker-" + std::to_string(++marker_);
      SendToEngine(("WEX_CLIENT_APP_SPECIFIC;" + marker + ";").c_str());
      bool answered = false;
      while (auto e = next()) {
        if (*e == "3 " + marker + "|unknown question") {
          answered = true;
          break;
        }
        got.push_back(*e);
      }
      if (!answered) ADD_FAILURE() << "the marker answer never came";
    }
    return got;
  }

  // The events that arrive within `ms`, for control lines, which doru-sim
  // reads on another channel than the client's requests.
  // The next event, waiting longer in a slower build.
  std::optional<std::string> next(std::chrono::milliseconds plain = 3s) { return events.next(wait_ms(plain)); }

  std::vector<std::string> quiet_events() {
    std::vector<std::string> got;
    while (auto e = next(300ms)) got.push_back(*e);
    return got;
  }

  std::unique_ptr<testing_support::TempFolder> folder = std::make_unique<testing_support::TempFolder>();
  std::unique_ptr<Sim> sim;
  Events &events = Events::get();
  int marker_ = 0;
};


TEST_F(SimTest, DiscoversByTheLoopbackProbeAttachesAndReportsItsConsoles) {
  start();
  ASSERT_NO_FATAL_FAILURE(attach());
  EXPECT_EQ(next(), "31 |");
  EXPECT_EQ(next(), "27 XBOX-00:50:F2:00:00:01");
  EXPECT_EQ(next(), "19 XBOX-00:50:F2:00:00:02");
  std::vector<std::string> got = sim->received();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], "WEX_CLIENT_DISCOVER;");
  EXPECT_EQ(got[got.size() - 2], "WEX_CLIENT_ATTACH;");
  EXPECT_EQ(got.back(), "WEX_CLIENT_GETSTATE;");
  // Bound to loopback, it sees only the loopback probe of each sweep and
  // answers each with one ENGINE_HERE.
  std::vector<std::string> sent = sim->log('>');
  EXPECT_EQ(sent[0], "WEX_CLIENT_ENGINE_HERE;");
}

// A state request once the state has been told, as a liveness probe asks
// it, gets the state's line alone, logged in or not.
TEST_F(SimTest, AStateRequestAfterTheWholeStateGetsItsLineAlone) {
  start();
  ASSERT_NO_FATAL_FAILURE(attach_and_wait_for_login());
  GetState();
  EXPECT_EQ(next(), "31 |");
  // The consoles, had they come again, would come before the login's news.
  Login("alice", "secret");
  ASSERT_EQ(settle(), kLoggedIn);
  GetState();
  EXPECT_EQ(settle(), std::vector<std::string>{"28"});
}

TEST_F(SimTest, RefusesAWrongPasswordThenLogsInWithTheRightOne) {
  start();
  ASSERT_NO_FATAL_FAILURE(attach_and_wait_for_login());
  Login("alice", "wrong");
  EXPECT_EQ(next(), "9");
  Login("bob", "secret");
  EXPECT_EQ(next(), "9");
  Login("alice", "secret");
  EXPECT_EQ(settle(), kLoggedIn);
  EXPECT_EQ(testing_support::starting_with(sim->received(), "WEX_CLIENT_LOGIN;"),
            (std::vector<std::string>{"WEX_CLIENT_LOGIN;alice;********;", "WEX_CLIENT_LOGIN;bob;********;",
                                      "WEX_CLIENT_LOGIN;alice;********;"}));
  // CONTACT_ONLINE made the library ask for carol's avatar.
  EXPECT_TRUE(sim->got("WEX_CLIENT_AVATAR;carol;"));
}

TEST_F(SimTest, LogsInAtOnceWithTheCredentialsTheEngineOffers) {
  const std::string path = folder->path() + "/auto-login.ini";
  std::ofstream(path) << "[world]\nbots=false\n[account alice]\npassword=p;w\nauto-login=true\n"
                         "[contact carol]\nonline=false\n";
  start(path);
  ASSERT_NO_FATAL_FAILURE(attach());
  // No login dialog: the library answers NOT_LOGGED_IN with the offered
  // credentials as they came, in wire form.
  EXPECT_EQ(next(), "40 alice");
  EXPECT_EQ(next(), "28");
  EXPECT_EQ(next(), "14");
  EXPECT_EQ(next(), "1 carol");
  // One field, masked in the log.
  EXPECT_TRUE(sim->got("WEX_CLIENT_LOGIN;alice;********;"));
}

// The log is kept and read by people: every password in it reads as the
// client's trace shows it, in both directions, wherever the client or
// doru-sim would take it from.  Only non-empty secrets are masked, and
// the fields a password spans are masked each on its own.
TEST_F(SimTest, TheLogShowsNoPassword) {
  start();
  // Past the login request, so that the state request the library sends on
  // its own after the attach is logged before the first case.
  ASSERT_NO_FATAL_FAILURE(attach_and_wait_for_login());
  struct Case {
    char direction;  // '<' sent by the client, '>' sent to it
    const char *datagram;  // as sent, or as the control line that sends it
    const char *logged;
  };
  const Case cases[] = {
      {'<', "WEX_CLIENT_LOGIN;alice;hunter1;", "WEX_CLIENT_LOGIN;alice;********;"},
      {'<', "WEX_CLIENT_LOGIN;;hunter2;", "WEX_CLIENT_LOGIN;;********;"},
      {'<', "WEX_CLIENT_LOGIN;alice;hun;ter3", "WEX_CLIENT_LOGIN;alice;********;********"},
      {'<', "wex_client_Login;alice;hunter4;", "wex_client_Login;alice;********;"},
      {'<', "WEX_CLIENT_VECTOR;Arena/Xbox;hunter5;", "WEX_CLIENT_VECTOR;Arena/Xbox;********;"},
      {'<', "WEX_CLIENT_VECTOR;Arena/Lounge;;", "WEX_CLIENT_VECTOR;Arena/Lounge;;"},
      {'<', "WEX_CLIENT_CREATE_VECTOR;4;;hunter\x02" "6;", "WEX_CLIENT_CREATE_VECTOR;4;;********;"},
      {'<', "WEX_CLIENT_CREATE_VECTOR;4;a game;;", "WEX_CLIENT_CREATE_VECTOR;4;a game;;"},
      {'<', "WEX_CLIENT_CHAT;alice;not secret;", "WEX_CLIENT_CHAT;alice;not secret;"},
      {'>', "WEX_CLIENT_NOT_LOGGED_IN;bob;hunter7;0;", "WEX_CLIENT_NOT_LOGGED_IN;bob;********;0;"},
      // The client reads a run of ';' as one separator.
      {'>', "WEX_CLIENT_NOT_LOGGED_IN;;bob;hunter8;0;", "WEX_CLIENT_NOT_LOGGED_IN;;bob;********;0;"},
      {'>', "WEX_CLIENT_NOT_LOGGED_IN;bob;;hunter9;0;", "WEX_CLIENT_NOT_LOGGED_IN;bob;;********;0;"},
      {'>', "WEX_CLIENT_LOGIN;alice;hunter10;", "WEX_CLIENT_LOGIN;alice;********;"},
      // From the engine a VECTOR carries a flag where a request has the
      // password.
      {'>', "WEX_CLIENT_VECTOR;Arena;1;", "WEX_CLIENT_VECTOR;Arena;1;"},
  };
  // Each case is followed by a datagram that holds no secret: the log
  // lines of the case are those before it.
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.datagram);
    std::string marker = "WEX_CLIENT_CHAT;mark " + std::to_string(++n) + ";";
    if (c.direction == '<') {
      SendToEngine(c.datagram);
      SendToEngine(marker.c_str());
    } else {
      sim->control(c.datagram);
      sim->control(marker);
    }
    ASSERT_TRUE(sim->saw(c.direction, marker));
    std::vector<std::string> lines = sim->log(c.direction);
    auto at = std::find(lines.begin(), lines.end(), marker);
    EXPECT_TRUE(at != lines.begin() && *(at - 1) == c.logged) << sim->text();
  }
  EXPECT_EQ(sim->text().find("hunter"), std::string::npos) << sim->text();
}

TEST_F(SimTest, AnotherUiTakesTheEngineAndTheClientTakesItBack) {
  start();
  ASSERT_NO_FATAL_FAILURE(login());
  sim->control("takeover");
  EXPECT_EQ(quiet_events(), std::vector<std::string>{"18"});

  // The engine is held elsewhere: it says so, and a takeover gives it back
  // still logged in.
  events.on(WEX_ENGINE_IN_USE, [] { Takeover(); });
  Attach();
  EXPECT_EQ(next(), "21");
  EXPECT_EQ(next(), "18");
  EXPECT_EQ(next(), "8");
  // Still logged in: the state request brings the logged-in burst, then
  // the consoles.
  std::vector<std::string> expected = kLoggedIn;
  expected.insert(expected.end() - 1, {"27 XBOX-00:50:F2:00:00:01", "19 XBOX-00:50:F2:00:00:02"});
  // The library sends its state request on the receive thread, after the
  // event: a marker from here could overtake it, so count the events.
  std::vector<std::string> got;
  while (got.size() < expected.size())
    if (auto e = next()) got.push_back(*e); else break;
  EXPECT_EQ(got, expected);
  EXPECT_EQ(settle(), std::vector<std::string>{});
  EXPECT_TRUE(sim->got("WEX_CLIENT_TAKEOVER;"));
}

TEST_F(SimTest, ASecondClientTakesOverAndTheFirstIsNoLongerAnswered) {
  start();
  ASSERT_NO_FATAL_FAILURE(login());
  TestEngine other("127.0.0.1", 0);
  const sockaddr_in engine = testing_support::loopback(34522);
  other.send_to(engine, "WEX_CLIENT_ATTACH;");
  EXPECT_EQ(other.receive(), "WEX_CLIENT_ENGINE_IN_USE;");
  other.send_to(engine, "WEX_CLIENT_TAKEOVER;");
  EXPECT_EQ(other.receive(), "WEX_CLIENT_DETACH;");
  EXPECT_EQ(other.receive(), "WEX_CLIENT_ATTACH;");
  EXPECT_EQ(next(), "18");

  // The first client's requests still arrive, but get no answer.
  SendToEngine("WEX_CLIENT_APP_SPECIFIC;anyone;");
  EXPECT_EQ(next(500ms), std::nullopt);
  EXPECT_TRUE(sim->got("WEX_CLIENT_APP_SPECIFIC;anyone;"));
  other.send_to(engine, "WEX_CLIENT_GETSTATE;");
  EXPECT_EQ(other.receive(), "WEX_CLIENT_USER_DATA;alice;");
}

TEST_F(SimTest, NavigatesTheArenasAndEntersALockedOneWithItsPassword) {
  start();
  ASSERT_NO_FATAL_FAILURE(login());
  GoArena("/Arena/Xbox", "");
  EXPECT_EQ(settle(), (std::vector<std::string>{
                          "43 Arena|0", "24 alice", "5 alice|30|0|1|1|0|0|1|0|03", "30 Arena|/", "7 0|1",
                          "43 Arena/Xbox|1", "24 alice", "5 alice|30|0|1|1|0|0|1|0|03", "24 bob",
                          "5 bob|80|2|1|1|0|0|1|0|03", "30 Arena/Xbox|alice", "7 0|1",
                          "38 Arena/Xbox/Full House|1|0|0|1", "38 Arena/Xbox/Halo 2|0|0|0|16",
                          "38 Arena/Xbox/Locked Room|0|0|1|8",
                      }));

  struct Case {
    const char *password;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"", {"44 Arena/Xbox/Locked Room|This arena is locked: it needs a password"}},
      {"open", {"44 Arena/Xbox/Locked Room|Wrong password"}},
      {"open;sesame",
       {"43 Arena/Xbox/Locked Room|1", "24 alice", "5 alice|30|0|1|1|0|0|1|0|03", "30 Arena/Xbox/Locked Room|/",
        "7 0|1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.password);
    GoArena("/Arena/Xbox/Locked Room", c.password);
    EXPECT_EQ(settle(), c.events);
    char current[16384];
    GetCurrentArena(current);
    EXPECT_STREQ(current, c.events.size() > 1 ? "Arena/Xbox/Locked Room" : "Arena/Xbox");
  }
  // Each password travelled as one field, masked in the log.
  EXPECT_EQ(testing_support::starting_with(sim->received(), "WEX_CLIENT_VECTOR;Arena/Xbox/Locked Room;"),
            (std::vector<std::string>{"WEX_CLIENT_VECTOR;Arena/Xbox/Locked Room;;",
                                      "WEX_CLIENT_VECTOR;Arena/Xbox/Locked Room;********;",
                                      "WEX_CLIENT_VECTOR;Arena/Xbox/Locked Room;********;"}));

  GoArena("/Arena/Xbox/Full House", "");
  EXPECT_EQ(settle(), std::vector<std::string>{"44 Arena/Xbox/Full House|This arena is full"});

  GoUp();
  std::vector<std::string> up = settle();
  ASSERT_FALSE(up.empty());
  EXPECT_EQ(up[0], "43 Arena/Xbox|1");
  EXPECT_TRUE(sim->got("WEX_CLIENT_GET_VECTORS;Arena/Xbox;"));
  ASSERT_NE(Search_mods("alice"), nullptr);

  // Leaving for the messenger takes the arena's moderators away.
  Vector("", "");
  EXPECT_EQ(settle(), (std::vector<std::string>{"43 |0", "30 |/"}));
  EXPECT_EQ(Search_mods("alice"), nullptr);
}

TEST_F(SimTest, ChatsInTheArenaRoomWithOthersComingAndGoing) {
  start();
  ASSERT_NO_FATAL_FAILURE(login());
  GoArena("/Arena/Xbox", "");
  settle();
  Chatmode("Arena/Xbox");
  EXPECT_EQ(settle(), (std::vector<std::string>{"12 Arena/Xbox", "23 Arena/Xbox|alice|0|1",
                                                "23 Arena/Xbox|bob|0|0"}));
  Chat("hello;world");
  EXPECT_EQ(settle(), std::vector<std::string>{"11 Arena/Xbox|alice|hello;world"});
  EXPECT_TRUE(sim->got("WEX_CLIENT_CHAT;hello\\x02world;"));

  sim->control("say bob Arena/Xbox \"gg; all\"");
  sim->control("say bob \"General Chat\" not for this room");
  sim->control("join erin Arena/Xbox");
  sim->control("leave bob");
  EXPECT_EQ(quiet_events(), (std::vector<std::string>{
                                "11 Arena/Xbox|bob|gg; all", "24 erin", "5 erin|50|0|1|1|0|0|1|0|03",
                                "23 Arena/Xbox|erin|0|0", "26 bob", "25 Arena/Xbox|bob",
                            }));
}

TEST_F(SimTest, ContactsComeOnlineGoOfflineAndAreAdded) {
  start();
  ASSERT_NO_FATAL_FAILURE(login());
  sim->control("contact-offline carol");
  sim->control("contact-online dave");
  EXPECT_EQ(quiet_events(), (std::vector<std::string>{"15 carol", "16 dave", "17 dave||60|1|0|0|1|0|03",
                                                      "10 dave|http://avatars.devurod.example/dave.png"}));
  EXPECT_TRUE(sim->got("WEX_CLIENT_AVATAR;dave;"));

  AddContact("bob");
  EXPECT_EQ(settle(), (std::vector<std::string>{"1 bob", "16 bob", "17 bob|Arena/Xbox|80|1|0|0|1|0|03",
                                                "10 bob|http://avatars.devurod.example/bob.png"}));
  RemoveContact("dave");
  EXPECT_EQ(settle(), std::vector<std::string>{"34 dave"});
  // Gone from the list, dave's coming online is no news for the client.
  sim->control("contact-online dave");
  EXPECT_EQ(quiet_events(), std::vector<std::string>{});
}

// A picture the world names is the answer to the request for it and is
// told with each listing of its user; the control line gives a user one,
// told at once only while the client lists the user.
TEST_F(SimTest, PicturesTheWorldNamesAreToldWithTheirUsersListing) {
  const std::string scenario = folder->path() + "/pictures.ini";
  const std::string world = testing_support::slurp(QUIET_SCENARIO) +
                            "\n[user bob]\navatar=http://pictures.example/b.png\n"
                            "\n[contact carol]\navatar=http://pictures.example/c.png\n";
  std::ofstream(scenario) << world;
  start(scenario);
  ASSERT_NO_FATAL_FAILURE(attach_and_wait_for_login());
  Login("alice", "secret");
  std::vector<std::string> logged_in = kLoggedIn;
  logged_in.back() = "10 carol|http://pictures.example/c.png";
  ASSERT_EQ(settle(), logged_in);

  GoArena("/Arena/Xbox", "");
  const std::vector<std::string> entered = settle();
  const auto bob = std::find(entered.begin(), entered.end(), "5 bob|80|2|1|1|0|0|1|0|03");
  ASSERT_NE(bob, entered.end());
  ASSERT_NE(bob + 1, entered.end());
  EXPECT_EQ(bob[1], "10 bob|http://pictures.example/b.png");
  EXPECT_EQ(std::count_if(entered.begin(), entered.end(), [](const std::string &e) { return e.rfind("10 ", 0) == 0; }),
            1);

  sim->control("avatar dave");
  sim->control("avatar bob");
  EXPECT_EQ(quiet_events(), std::vector<std::string>{"10 bob|http://avatars.devurod.example/bob.png"});
  Avatar("dave");
  EXPECT_EQ(settle(), std::vector<std::string>{"10 dave|http://avatars.devurod.example/dave.png"});
}

// The benchmarks' sender: the flood made first and shared by threads must
// still arrive whole, each datagram once, however the shares interleave.
TEST_F(SimTest, AFloodSentByThreadsDeliversEachDatagramOnce) {
  constexpr int kFlood = 2000;
  start(QUIET_SCENARIO, {"--flood", "hold=1,threads=4,count=" + std::to_string(kFlood) + ",rate=0,mix=user:1"});
  ASSERT_NO_FATAL_FAILURE(login());
  sim->signal(SIGUSR1);
  std::map<std::string, int> seen;
  for (int i = 0; i < kFlood; ++i) {
    std::optional<std::string> e = next();
    ASSERT_TRUE(e) << "only " << i << " of the flood came";
    ++seen[*e];
  }
  for (int i = 0; i < kFlood; ++i) EXPECT_EQ(seen["24 flood" + std::to_string(i)], 1) << i;
  EXPECT_EQ(quiet_events(), std::vector<std::string>{});
}

}  // namespace
