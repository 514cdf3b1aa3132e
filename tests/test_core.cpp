// SPDX-License-Identifier: GPL-2.0-or-later
// The core with no window: events fed to onEvent() as the engine link's
// receive thread feeds them, the passes run on this thread's main context,
// and what the session asked of a recording front end and sent to the test
// engine read back.  The library is logged in to the test engine through
// the real protocol, so the requests the session makes really leave.
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "event_copy.h"
#include "event_queue.h"
#include "command_language.h"
#include "engine_identity.h"
#include "frontend.h"
#include "model.h"
#include "session.h"

namespace {

using Rows = std::vector<std::string>;

// --- a front end that writes down what it is asked -------------------------------

struct Recorder {
  Rows said;
  Rows shown;
  // What the user answers when asked to log in; nothing: no answer yet.
  std::function<void(const std::string &user)> answer_login;
  std::optional<std::string> arena_password;
};
Recorder *recorder = nullptr;

void say(const std::string &what) { recorder->said.push_back(what); }

const Frontend &recording_front_end() {
  static const Frontend f = [] {
    Frontend r{};
    r.begin_pass = [] {};
    r.end_pass = [] {};
    r.pass_full = [] { return false; };
    r.show_activity = [] {};
    r.show_event = [](WEXEVENT id, const EventData &e) { recorder->shown.push_back(describe(id, e.data, e.data_size)); };
    r.switch_mode = [](int mode) { say("mode " + std::to_string(mode)); };
    r.ask_login = [](const std::string &user) {
      say("ask login " + user);
      if (recorder->answer_login) recorder->answer_login(user);
    };
    r.login_refused = [] { say("login refused"); };
    r.taken_over = [] { say("taken over"); };
    r.engine_back = [](const EngineAddress &e, bool same) {
      say(std::string(same ? "back at " : "another engine at ") + e.host + ":" + std::to_string(e.port));
    };
    r.start_looking = [] { say("look"); };
    r.stop_looking = [] { say("stop looking"); };
    r.offer_moderation = [](bool) {};
    r.events_lost = [](uint64_t, const std::string &text) { say("lost: " + text); };
    r.datagrams_lost = [](uint64_t count, const std::string &text) {
      say("lost " + std::to_string(count) + ": " + text);
    };
    r.ask_arena_password = [](const std::string &path, const std::string &reason, bool password_refused) {
      say("ask password " + path + " (" + reason + ")" + (password_refused ? " after a wrong one" : ""));
      return recorder->arena_password;
    };
    r.arena_refused = [](const std::string &arena, const std::string &reason) {
      say("refused " + arena + ": " + reason);
    };
    r.not_delivered = [](const std::vector<SentLine> &lines) {
      for (const SentLine &l : lines) say("not delivered " + std::to_string(l.kind) + " " + l.user + ": " + l.text);
    };
    r.may_take_over = [] { return true; };
    return r;
  }();
  return f;
}

class CoreTest : public LibraryTest {
 public:
  void SetUp() override {
    LibraryTest::SetUp();
    recorder = &front_end;
    ResetSession();
    UseFrontend(recording_front_end());
  }
  void TearDown() override {
    run_passes();
    ResetSession();
    recorder = nullptr;
    LibraryTest::TearDown();
  }

  char *t(const std::string &text) {
    texts.push_back(text);
    return &texts.back()[0];
  }

  // Hands the event over as the receive thread would, then applies it.
  void fire(WEXEVENT id, const void *data = nullptr, int size = 0) {
    push(id, data, size);
    run_passes();
  }
  void fire_text(WEXEVENT id, const std::string &text) {
    std::string copy = text;
    fire(id, copy.c_str(), int(copy.size()));
  }
  template <class Record>
  void fire_record(WEXEVENT id, Record record) {
    fire(id, &record, sizeof record);
  }
  void push(WEXEVENT id, const void *data = nullptr, int size = 0) { onEvent(id, const_cast<void *>(data), size); }

  // Every pass the queue asks for, until nothing waits.
  static void run_passes() {
    while (g_main_context_iteration(nullptr, FALSE) || SessionEventsWaiting() > 0) continue;
  }

  void engine_here(const std::string &host, int port) { fire_record(WEX_ENGINE_HERE, ENGINE_HERE{t(host), port}); }
  void engine_lost(const std::string &host, int port) { fire_record(WEX_ENGINE_LOST, ENGINE_LOST{t(host), port}); }
  void not_logged_in() { fire_record(WEX_NOT_LOGGED_IN, NOT_LOGGED_IN{t(""), t("")}); }

  // The user types `password` whenever the session asks for a login.
  void answer_logins_with(const std::string &password) {
    front_end.answer_login = [password](const std::string &user) {
      std::string typed = password;
      SessionLogin(user.empty() ? "bob" : user, typed);
    };
  }

  // From the engine found to messenger mode, logged in as bob.
  void log_in_at(const std::string &host, int port) {
    engine_here(host, port);
    not_logged_in();
    fire_text(WEX_USER_DATA, "bob");
    fire(WEX_LOGGED_IN);
    fire(WEX_CONNECTED_MESSENGER);
  }

  // Logged in at `host` with a kept password, and in the locked arena
  // Arena/Locked with its room, its password given.
  void in_the_locked_arena_at(const std::string &host) {
    answer_logins_with("secret");
    log_in_at(host, 34522);
    SessionGiveArenaPassword("/Arena/Locked", "warthog");
    ASSERT_EQ(feed("WEX_CLIENT_VECTOR;Arena/Locked;1;").size(), 1u);
    fire_record(WEX_VECTOR, VECTOR{t("Arena/Locked"), 1});
    fire_text(WEX_CHATMODE, "Arena/Locked");
  }

  // The engine lost and an engine found at `host`:`port`, which asks for a
  // login.
  void lose_and_find(const std::string &host, int port) {
    engine_lost("127.0.0.1", 34522);
    engine_here(host, port);
    not_logged_in();
  }

  static bool holds(const Rows &rows, const std::string &row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  }
  static bool any_starts(const Rows &rows, const std::string &start) {
    return std::any_of(rows.begin(), rows.end(), [&](const std::string &r) { return r.rfind(start, 0) == 0; });
  }
  Rows said() { return std::exchange(front_end.said, {}); }

  // What the front end said once it said something, the passes and the
  // timers running, within a generous limit; the seconds of a loss read N.
  Rows said_eventually() {
    const gint64 give_up = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (front_end.said.empty() && g_get_monotonic_time() < give_up) {
      run_passes();
      g_usleep(2000);
    }
    Rows rows = said();
    for (std::string &row : rows) row = std::regex_replace(row, std::regex(" in the last [0-9]+ s$"), " in the last N s");
    return rows;
  }

  Recorder front_end;
  std::deque<std::string> texts;
};

// --- the login and which engine may have it ------------------------------------------

TEST_F(CoreTest, AKeptLoginGoesOnlyToTheEngineItWasGivenTo) {
  struct Engine {
    const char *name;
    const char *host;
    int port;
    bool same;
  };
  const Engine kEngines[] = {
      {"the same engine", "127.0.0.1", 34522, true},
      {"another port of the same host", "127.0.0.1", 40001, false},
      {"another host", "10.0.0.8", 34522, false},
  };
  struct Given {
    const char *name;
    bool at_start;  // given before any engine (a password file), else typed
  };
  const Given kGiven[] = {{"typed", false}, {"given at the start", true}};
  // The library stays logged in throughout: what the session sends leaves.
  ASSERT_NO_FATAL_FAILURE(login());
  for (const Given &g : kGiven)
    for (const Engine &e : kEngines) {
      SCOPED_TRACE(std::string(g.name) + ", " + e.name);
      ResetSession();
      if (g.at_start) {
        std::string password = "secret";
        SessionKeepLogin("bob", password);
        EXPECT_EQ(password, std::string(6, '\0')) << "the caller's copy is wiped";
      } else {
        answer_logins_with("secret");
      }
      log_in_at("127.0.0.1", 34522);
      EXPECT_TRUE(holds(sent(), "WEX_CLIENT_LOGIN;bob;secret;"));
      EXPECT_EQ(any_starts(said(), "ask login"), !g.at_start);

      front_end.answer_login = nullptr;
      lose_and_find(e.host, e.port);
      const Rows requests = sent();
      if (e.same) {
        EXPECT_TRUE(holds(requests, "WEX_CLIENT_LOGIN;bob;secret;"));
        EXPECT_FALSE(any_starts(said(), "ask login"));
      } else {
        EXPECT_FALSE(any_starts(requests, "WEX_CLIENT_LOGIN;")) << "the kept password went to another engine";
        EXPECT_TRUE(holds(said(), "ask login bob")) << "the login is asked for with the name filled in";
      }
      EXPECT_EQ(CurrentModel().engine.host, e.host);
      EXPECT_EQ(CurrentModel().engine.port, e.port);
      engine.drain();
    }
}

TEST_F(CoreTest, ARefusedPasswordIsForgotten) {
  ASSERT_NO_FATAL_FAILURE(login());
  answer_logins_with("secret");
  log_in_at("127.0.0.1", 34522);
  front_end.answer_login = nullptr;
  lose_and_find("127.0.0.1", 34522);
  EXPECT_TRUE(holds(sent(), "WEX_CLIENT_LOGIN;bob;secret;"));
  said();
  fire(WEX_AUTHENTICATION_FAILED);
  EXPECT_EQ(said(), Rows{"login refused"});
  not_logged_in();
  EXPECT_EQ(said(), Rows{"ask login bob"});
  EXPECT_FALSE(any_starts(sent(), "WEX_CLIENT_LOGIN;"));
}

TEST_F(CoreTest, ALoginTypedButRefusedIsNeverKept) {
  ASSERT_NO_FATAL_FAILURE(login());
  answer_logins_with("wrong");
  engine_here("127.0.0.1", 34522);
  not_logged_in();
  fire(WEX_AUTHENTICATION_FAILED);
  front_end.answer_login = nullptr;
  said();
  sent();
  not_logged_in();
  EXPECT_EQ(said(), Rows{"ask login "});
  EXPECT_FALSE(any_starts(sent(), "WEX_CLIENT_LOGIN;"));
}

// An engine on this machine is known by the user owning its socket too:
// once it has gone, any user's program may bind its port on its address.
// The engine's address is a loopback one of its own, whose port the test
// binds as the engine's owner; the library talks to the test engine
// meanwhile, so what the session sends is read there.
TEST_F(CoreTest, AfterALossTheSecretsGoOnlyToAnEngineOfTheSameUser) {
  struct Case {
    const char *name;
    uid_t owner;  // of the engine found after the loss; root's is the lost one
    bool same;
  };
  const Case kCases[] = {
      {"the same user's engine, restarted", 0, true},
      {"another user's program on the engine's port", 65534, false},
  };
  ASSERT_NO_FATAL_FAILURE(login());
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ResetSession();
    auto owned = std::make_unique<TestEngine>("127.0.0.7", 34522, 0);
    ASSERT_NO_FATAL_FAILURE(in_the_locked_arena_at("127.0.0.7"));
    front_end.answer_login = nullptr;
    sent();
    said();

    owned.reset();
    owned = std::make_unique<TestEngine>("127.0.0.7", 34522, c.owner);
    engine_lost("127.0.0.7", 34522);
    engine_here("127.0.0.7", 34522);
    ASSERT_EQ(feed("WEX_CLIENT_VECTOR;;0;").size(), 1u);
    not_logged_in();
    Rows requests = sent();
    if (c.same) {
      EXPECT_TRUE(holds(requests, "WEX_CLIENT_LOGIN;bob;secret;"));
      EXPECT_FALSE(any_starts(said(), "ask login"));
    } else {
      EXPECT_FALSE(any_starts(requests, "WEX_CLIENT_LOGIN;")) << "the kept password went to another user's program";
      EXPECT_TRUE(holds(said(), "ask login bob"));
      EXPECT_EQ(EngineDescription(SessionEngine()), "127.0.0.7:34522, run by nobody");
      std::string typed = "given again";
      SessionLogin("bob", typed);
      EXPECT_TRUE(holds(sent(), "WEX_CLIENT_LOGIN;bob;given again;"));
    }
    fire(WEX_LOGGED_IN);
    sent();
    said();
    fire(WEX_CONNECTED_ARENA);
    requests = sent();
    EXPECT_TRUE(holds(requests, c.same ? "WEX_CLIENT_VECTOR;Arena/Locked;warthog;" : "WEX_CLIENT_VECTOR;Arena/Locked;;"))
        << testing::PrintToString(requests);
    EXPECT_TRUE(holds(said(), std::string(c.same ? "back at" : "another engine at") + " 127.0.0.7:34522"));
    engine.drain();
  }
}

// A program of another user that takes the engine's port once the engine
// has gone, and talks on as the engine did, is found by its owner: the
// engine lost and another found, which gets no secret.
TEST_F(CoreTest, AnotherUsersProgramTalkingOnTheEnginesPortIsAnotherEngine) {
  ASSERT_NO_FATAL_FAILURE(login());
  auto owned = std::make_unique<TestEngine>("127.0.0.7", 34522, 0);
  ASSERT_NO_FATAL_FAILURE(in_the_locked_arena_at("127.0.0.7"));
  front_end.answer_login = nullptr;
  sent();
  said();

  owned.reset();
  owned = std::make_unique<TestEngine>("127.0.0.7", 34522, 65534);
  const Rows told = said_eventually();
  EXPECT_TRUE(holds(told, "look")) << testing::PrintToString(told);
  EXPECT_EQ(EngineDescription(SessionEngine()), "127.0.0.7:34522, run by nobody");
  ASSERT_EQ(feed("WEX_CLIENT_VECTOR;;0;").size(), 1u);
  not_logged_in();
  EXPECT_FALSE(any_starts(sent(), "WEX_CLIENT_LOGIN;")) << "the kept password went to another user's program";
  EXPECT_TRUE(holds(said(), "ask login bob"));
  engine.drain();
}

// A login typed into a dialog that an engine opened goes nowhere once that
// engine is lost: not to whatever answers at its address next.
TEST_F(CoreTest, ALoginTypedForAnEngineLostMeanwhileIsNotSent) {
  const struct {
    const char *name;
    bool applied;  // the loss was applied before the answer, else it waits in the queue
    bool found_again;
  } kCases[] = {
      {"lost", true, false},
      {"lost, the loss still waiting behind the question", false, false},
      {"lost and found again", true, true},
  };
  ASSERT_NO_FATAL_FAILURE(login());
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    ResetSession();
    engine_here("127.0.0.1", 34522);
    not_logged_in();
    EXPECT_TRUE(holds(said(), "ask login "));
    ENGINE_LOST lost{t("127.0.0.1"), 34522};
    push(WEX_ENGINE_LOST, &lost, sizeof lost);
    if (c.applied) run_passes();
    if (c.found_again) engine_here("127.0.0.1", 34522);
    std::string typed = "secret";
    SessionLogin("bob", typed);
    run_passes();
    EXPECT_EQ(typed, std::string(6, '\0')) << "the typed password is wiped all the same";
    EXPECT_FALSE(any_starts(sent(), "WEX_CLIENT_LOGIN;"));
    if (c.found_again) {
      not_logged_in();
      EXPECT_TRUE(holds(said(), "ask login ")) << "the engine there now asks for itself";
    }
  }
}

// Asked for a login while the user is logged in to it, the engine holds
// nothing of the session: it is lost and found again, and the way back
// follows, with the kept login for the same engine.
TEST_F(CoreTest, AnEngineThatAsksForALoginWhileLoggedInIsLostAndFoundAgain) {
  ASSERT_NO_FATAL_FAILURE(login());
  answer_logins_with("secret");
  log_in_at("127.0.0.1", 34522);
  front_end.answer_login = nullptr;
  sent();
  said();
  front_end.shown.clear();
  not_logged_in();
  EXPECT_TRUE(CurrentModel().lost);
  EXPECT_TRUE(holds(sent(), "WEX_CLIENT_LOGIN;bob;secret;"));
  EXPECT_EQ(said(), (Rows{"look", "stop looking"}));
  EXPECT_EQ(front_end.shown, (Rows{"101 127.0.0.1|34522", "20 127.0.0.1|34522", "31 |"}));
  fire(WEX_LOGGED_IN);
  fire(WEX_CONNECTED_MESSENGER);
  EXPECT_TRUE(holds(said(), "back at 127.0.0.1:34522"));
  EXPECT_FALSE(CurrentModel().lost);
}

// --- going back after a loss ---------------------------------------------------------

// Each status the user holds is taken back to the engine; idle needs no
// word.  What the engine says before the user is back does not count.
TEST_F(CoreTest, TheWayBackRestoresTheOwnStatus) {
  ASSERT_NO_FATAL_FAILURE(login());
  for (int status : {0, 1, 2, 3}) {
    SCOPED_TRACE(status);
    ResetSession();
    answer_logins_with("secret");
    log_in_at("127.0.0.1", 34522);
    fire_record(WEX_ARENA_STATUS, ARENA_STATUS{status, 1});
    lose_and_find("127.0.0.1", 34522);
    fire_record(WEX_ARENA_STATUS, ARENA_STATUS{0, 1});
    fire(WEX_LOGGED_IN);
    sent();
    said();
    fire(WEX_CONNECTED_MESSENGER);
    const Rows requests = sent();
    if (status == 0)
      EXPECT_FALSE(any_starts(requests, "WEX_CLIENT_ARENA_STATUS;"));
    else
      EXPECT_TRUE(holds(requests, "WEX_CLIENT_ARENA_STATUS;" + std::to_string(status) + ";1;"));
    EXPECT_EQ(said(), (Rows{"mode 1", "back at 127.0.0.1:34522"}));
    EXPECT_FALSE(CurrentModel().lost);
    engine.drain();
  }
}

// The arena and its room come back; the arena's password only to the
// engine it was given to.
TEST_F(CoreTest, TheWayBackGoesToTheArenaWithItsPasswordOnlyForTheSameEngine) {
  struct Case {
    const char *name;
    const char *host;
    const char *entered;
  };
  const Case kCases[] = {
      {"the same engine", "127.0.0.1", "WEX_CLIENT_VECTOR;Arena/Locked;warthog;"},
      {"another engine", "10.0.0.8", "WEX_CLIENT_VECTOR;Arena/Locked;;"},
  };
  ASSERT_NO_FATAL_FAILURE(login());
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ResetSession();
    ASSERT_NO_FATAL_FAILURE(in_the_locked_arena_at("127.0.0.1"));
    lose_and_find(c.host, 34522);
    ASSERT_EQ(feed("WEX_CLIENT_VECTOR;;0;").size(), 1u);
    fire(WEX_LOGGED_IN);
    sent();
    fire(WEX_CONNECTED_ARENA);
    const Rows requests = sent();
    EXPECT_TRUE(holds(requests, c.entered)) << testing::PrintToString(requests);
    EXPECT_TRUE(holds(requests, "WEX_CLIENT_CHATMODE;Arena/Locked;"));
    engine.drain();
  }
}

TEST_F(CoreTest, WithNoRoomTheWayBackAndTheFirstModeJoinTheDefaultOne) {
  ASSERT_NO_FATAL_FAILURE(login());
  answer_logins_with("secret");
  engine_here("127.0.0.1", 34522);
  not_logged_in();
  fire(WEX_LOGGED_IN);
  sent();
  fire(WEX_CONNECTED_MESSENGER);
  EXPECT_EQ(sent(), Rows{"WEX_CLIENT_CHATMODE;General Chat;"});
  EXPECT_EQ(CurrentModel().mode, 1);
  lose_and_find("127.0.0.1", 34522);
  EXPECT_EQ(CurrentModel().mode, 0) << "no mode while the engine is lost";
  fire(WEX_LOGGED_IN);
  sent();
  fire(WEX_CONNECTED_MESSENGER);
  EXPECT_TRUE(holds(sent(), "WEX_CLIENT_CHATMODE;General Chat;"));
}

// --- the engine in use ---------------------------------------------------------------

TEST_F(CoreTest, ATakeoverSwallowsOneDetachAndTheNextEndsTheSession) {
  ASSERT_NO_FATAL_FAILURE(login());
  sent();
  fire(WEX_ENGINE_IN_USE);
  EXPECT_EQ(sent(), Rows{"WEX_CLIENT_TAKEOVER;"});
  fire(WEX_DETACH);
  EXPECT_EQ(said(), Rows{});
  fire(WEX_DETACH);
  EXPECT_EQ(said(), Rows{"taken over"});
}

// --- a locked arena ------------------------------------------------------------------

// The question after a refusal says whether it was the typed password that
// was wrong; the answer's own refusal is reported.
TEST_F(CoreTest, ARefusedArenaAsksForItsPasswordOnceThenShowsTheRefusal) {
  const struct {
    const char *name;
    const char *given_for;  // null: nothing given
    const char *given;
    const char *asked;
  } kCases[] = {
      {"nothing given", nullptr, "", "ask password /Arena/Locked (wrong password)"},
      {"a password given for it", "/Arena/Locked", "open", "ask password /Arena/Locked (wrong password) after a wrong one"},
      {"given without the slash", "Arena/Locked", "open", "ask password /Arena/Locked (wrong password) after a wrong one"},
      {"an empty one given", "/Arena/Locked", "", "ask password /Arena/Locked (wrong password)"},
      {"given for another arena", "/Arena/Other", "open", "ask password /Arena/Locked (wrong password)"},
  };
  ASSERT_NO_FATAL_FAILURE(login());
  sent();
  front_end.arena_password = "secret";
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.given_for) SessionGiveArenaPassword(c.given_for, c.given);
    fire_record(WEX_VECTOR_DISALLOWED, VECTOR_DISALLOWED{t("Arena/Locked"), t("wrong password")});
    EXPECT_EQ(said(), Rows{c.asked});
    EXPECT_TRUE(holds(sent(), "WEX_CLIENT_VECTOR;Arena/Locked;secret;"));
    fire_record(WEX_VECTOR_DISALLOWED, VECTOR_DISALLOWED{t("Arena/Locked"), t("wrong password")});
    EXPECT_EQ(said(), Rows{"refused Arena/Locked: wrong password"});
    EXPECT_EQ(sent(), Rows{});
  }
  // The refusal spent the typed password: a later refusal, with nothing
  // typed, is the engine's own.
  SessionGiveArenaPassword("/Arena/Locked", "open");
  fire_record(WEX_VECTOR_DISALLOWED, VECTOR_DISALLOWED{t("Arena/Locked"), t("wrong password")});
  said();
  fire_record(WEX_VECTOR_DISALLOWED, VECTOR_DISALLOWED{t("Arena/Locked"), t("no such arena")});
  said();
  fire_record(WEX_VECTOR_DISALLOWED, VECTOR_DISALLOWED{t("Arena/Locked"), t("no such arena")});
  EXPECT_EQ(said(), Rows{"ask password /Arena/Locked (no such arena)"});
}

// --- the queue ------------------------------------------------------------------------

// Events that wait together replace each other only when they say the same
// of the same row.
TEST_F(CoreTest, OnlyNewsOfTheSameRowReplacesWaitingNews) {
  struct Case {
    const char *name;
    std::vector<std::function<void(CoreTest &)>> pushed;
    Rows shown;
  };
  auto arena_ping = [](const char *user, uint32_t ping, uint32_t status) {
    return [=](CoreTest &c) {
      ARENA_CONTACT_PING p{c.t(user), ping, status, 1, 0, 0, 0, 0, 0, c.t("")};
      c.push(WEX_ARENA_PING, &p, sizeof p);
    };
  };
  auto contact_ping = [](const char *user, uint32_t ping) {
    return [=](CoreTest &c) {
      CONTACT_PING p{c.t(user), c.t(""), ping, 0, 0, 0, 0, 0, c.t("")};
      c.push(WEX_CONTACT_PING, &p, sizeof p);
    };
  };
  auto count = [](const char *arena, uint32_t users) {
    return [=](CoreTest &c) {
      SPECIFIC_COUNT n{c.t(arena), users, 0};
      c.push(WEX_SPECIFIC_COUNT, &n, sizeof n);
    };
  };
  const std::vector<Case> kCases = {
      {"an arena user and a contact of one name",
       {arena_ping("bob", 10, 0), contact_ping("bob", 20)},
       {"5 bob|10|0|1|0|0|0|0|0|", "17 bob||20|0|0|0|0|0|"}},
      {"counts of two arenas", {count("Arena/A", 1), count("Arena/B", 2)}, {"36 Arena/A|1|0", "36 Arena/B|2|0"}},
      {"two pings of one arena user", {arena_ping("bob", 10, 0), arena_ping("bob", 30, 2)}, {"5 bob|30|2|1|0|0|0|0|0|"}},
      {"a ping of an unknown status", {arena_ping("bob", 10, 0), arena_ping("bob", 30, 7)},
       {"5 bob|10|0|1|0|0|0|0|0|", "5 bob|30|7|1|0|0|0|0|0|"}},
      {"pings of two users who share a prefix", {arena_ping("bob", 1, 0), arena_ping("bobby", 2, 0)},
       {"5 bob|1|0|1|0|0|0|0|0|", "5 bobby|2|0|1|0|0|0|0|0|"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    front_end.shown.clear();
    for (const auto &p : c.pushed) p(*this);
    run_passes();
    EXPECT_EQ(front_end.shown, c.shown);
  }
}

TEST_F(CoreTest, AFullQueueSaysHowManyEventsItDropped) {
  std::string name = "bob";
  for (size_t i = 0; i < EventQueue::kMaxWaiting + 1; ++i) push(WEX_JOINS_VECTOR, name.c_str(), int(name.size()));
  run_passes();
  EXPECT_EQ(said_eventually(), Rows{"lost: 1 event from the engine was lost in the last N s"});
  EXPECT_EQ(front_end.shown.size(), EventQueue::kMaxWaiting);
}

// The gaps the library reports are summed and told once a second: the
// reports of each batch here come within one pass, and each batch is told
// before the next comes.
TEST_F(CoreTest, DatagramsLostAreToldOnceASecondWithTheirSum) {
  const struct {
    const char *what;
    std::vector<std::vector<uint32_t>> batches;
    Rows told;
  } kCases[] = {
      {"several reports in a second give one line with the sum",
       {{3, 4, 5}},
       {"lost 12: 12 datagrams from the engine were lost in the last N s"}},
      {"one datagram", {{1}}, {"lost 1: 1 datagram from the engine was lost in the last N s"}},
      {"two separate seconds give two lines",
       {{3}, {4000}},
       {"lost 3: 3 datagrams from the engine were lost in the last N s",
        "lost 4000: 4000 datagrams from the engine were lost in the last N s"}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    Rows told;
    for (const std::vector<uint32_t> &batch : c.batches) {
      for (uint32_t count : batch) {
        DATAGRAMS_LOST lost{count};
        push(WEX_DATAGRAMS_LOST, &lost, int(sizeof lost));
      }
      for (const std::string &row : said_eventually()) told.push_back(row);
    }
    EXPECT_EQ(told, c.told);
  }
}

// The receive thread held up while the engine sends far more than the
// socket holds: the kernel drops the rest, and no datagram comes after to
// carry the count.  The core's timer finds the drops all the same.
std::atomic<bool> hold_receive{false};
std::atomic<bool> receive_held{false};

void held_then_core(WEXEVENT id, void *data, int size) {
  while (hold_receive) {
    receive_held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  onEvent(id, data, size);
}

TEST_F(CoreTest, DropsAfterTheLastDatagramOfABurstAreToldByTheTimer) {
  constexpr int kFlood = 40000;
  // The library's reader drains the socket into a ring of its own while the
  // decoder is held: a small ring, so that the kernel drops the rest.
  End();
  events.reset();
  setenv("ZIRUZA_LIVENESS", "3600000,3600000", 1);
  setenv("ZIRUZA_RING", "16", 1);
  Init(Events::callback);
  unsetenv("ZIRUZA_RING");
  unsetenv("ZIRUZA_LIVENESS");
  ASSERT_NO_FATAL_FAILURE(login());
  ReInit(held_then_core);
  hold_receive = true;
  receive_held = false;
  const uint64_t answers_before = EngineAnswers();
  engine.reply("WEX_CLIENT_STATUS;hold;");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!receive_held && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(receive_held);
  for (int i = 0; i < kFlood; ++i) engine.reply("WEX_CLIENT_CHAT;General Chat;bob;line " + std::to_string(i) + ";");
  hold_receive = false;

  // Every datagram is either read or told as lost.
  uint64_t told = 0;
  Rows lines;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const std::regex datagrams("^lost ([0-9]+): ");
  while (std::chrono::steady_clock::now() < limit) {
    for (const std::string &row : said_eventually()) {
      std::smatch count;
      if (std::regex_search(row, count, datagrams)) told += std::stoull(count[1].str());
      lines.push_back(row);
    }
    const uint64_t read = EngineAnswers() - answers_before - 1;
    if (told > 0 && told + read == uint64_t(kFlood)) break;
  }
  EXPECT_GT(told, 0u) << "no loss told";
  EXPECT_EQ(told + (EngineAnswers() - answers_before - 1), uint64_t(kFlood)) << testing::PrintToString(lines);
  ReInit(Events::callback);
}

// The loss and the way back arrive while a flood of rows fills the queue:
// the rows past the bound are dropped, the session still learns of the
// loss and logs in to the engine found, in order.
TEST_F(CoreTest, AFullQueueStillBringsTheLossAndTheWayBack) {
  log_in_at("127.0.0.1", 34522);
  said();
  front_end.shown.clear();
  std::string name = "bob";
  for (size_t i = 0; i < EventQueue::kMaxWaiting; ++i) push(WEX_JOINS_VECTOR, name.c_str(), int(name.size()));
  ENGINE_LOST lost{t("127.0.0.1"), 34522};
  push(WEX_ENGINE_LOST, &lost, sizeof lost);
  push(WEX_JOINS_VECTOR, name.c_str(), int(name.size()));
  ENGINE_HERE here{t("127.0.0.1"), 34522};
  push(WEX_ENGINE_HERE, &here, sizeof here);
  NOT_LOGGED_IN ask{t(""), t("")};
  push(WEX_NOT_LOGGED_IN, &ask, sizeof ask);
  run_passes();
  EXPECT_TRUE(CurrentModel().lost) << "not yet logged in again";
  const Rows kept(front_end.shown.end() - 3, front_end.shown.end());
  EXPECT_EQ(kept[0].rfind("101 ", 0), 0u) << kept[0];
  EXPECT_EQ(kept[1].rfind("20 ", 0), 0u) << kept[1];
  EXPECT_EQ(kept[2].rfind("31 ", 0), 0u) << kept[2];
  EXPECT_EQ(front_end.shown.size(), EventQueue::kMaxWaiting + 3);
  // The drop is told by the losses' timer, within a second.
  Rows told = said();
  for (const std::string &row : said_eventually()) told.push_back(row);
  // A slow pass (a sanitizer's) may meet the timer before the waiting does.
  const auto drop = std::find_if(told.begin(), told.end(), [](const std::string &row) {
    return row.rfind("lost: 1 event from the engine was lost in the last ", 0) == 0;
  });
  ASSERT_NE(drop, told.end()) << testing::PrintToString(told);
  told.erase(drop);
  EXPECT_EQ(told, (Rows{"look", "stop looking", "ask login bob"}));
}

// --- a silent engine and the lines it may never have had ---------------------------------

// The probe of an attached engine asks for the session's state.
constexpr char kProbe[] = "WEX_CLIENT_GETSTATE;";

// The library started again with these silence and probe times
// ("SILENCE_MS,PROBE_MS") and logged in to the test engine.
class CoreLiveness : public CoreTest {
 protected:
  void log_in_with_times(const char *times) {
    setenv("ZIRUZA_LIVENESS", times, 1);
    Init(Events::callback);
    unsetenv("ZIRUZA_LIVENESS");
    events.reset();
    ASSERT_NO_FATAL_FAILURE(login());
    last_answer = std::chrono::steady_clock::now();
  }

  // The engine has said nothing for longer than the probe time `probe`.
  void stay_silent_past(std::chrono::milliseconds probe) { std::this_thread::sleep_until(last_answer + 4 * probe); }

  // A line typed into the chat entry; it goes out, or the test fails.  The
  // probes on the way are answered while the engine is `alive`, and go
  // unanswered after.
  void type(std::string line, const std::string &request, bool alive) {
    static const ChatHost host = SessionChatHost([](const std::string &) {}, nullptr, "");
    parse_input_command(&line[0], host);
    std::optional<std::string> got;
    while ((got = engine.receive()) == std::string(kProbe))
      if (alive) engine.reply("WEX_CLIENT_LOGGED_IN;");
    ASSERT_EQ(got, request);
  }

  // Every library event goes to the core too, as the window's callback
  // does, the core first.
  static void to_core_and_recorder(WEXEVENT id, void *data, int size) {
    onEvent(id, data, size);
    Events::callback(id, data, size);
  }

  std::chrono::steady_clock::time_point last_answer;
};


// A request to an engine that has said nothing for the probe time starts the
// probes at once; one sent sooner after its last word does not.
TEST_F(CoreLiveness, ALineAfterTheProbeTimesSilenceProbesTheEngineAtOnce) {
  const struct {
    const char *what;
    const char *times;
    bool probes;
  } kCases[] = {
      {"silent for longer than the probe time", "600000,50", true},
      {"within the probe time of its last answer", "600000,600000", false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(log_in_with_times(c.times));
    if (c.probes) stay_silent_past(std::chrono::milliseconds(50));
    std::string line = "anyone there?";
    parse_input_command(&line[0], SessionChatHost([](const std::string &) {}, nullptr, ""));
    ASSERT_EQ(engine.receive(), "WEX_CLIENT_CHAT;anyone there?;");
    if (c.probes)
      EXPECT_EQ(engine.receive(), kProbe);
    else
      EXPECT_EQ(sent(), Rows{}) << "probed an engine that had just answered";
  }
}

// Lost after lines: those sent after the engine's last datagram are told to
// the front end, in order, as lines it may never have had; one that the
// engine answered something after is not.
TEST_F(CoreLiveness, TheLinesSentAfterTheEnginesLastWordAreToldWithItsLoss) {
  constexpr std::chrono::milliseconds kProbeTime(300);
  ASSERT_NO_FATAL_FAILURE(log_in_with_times("600000,300"));
  ReInit(to_core_and_recorder);
  fire_text(WEX_USER_DATA, "alice");
  ASSERT_EQ(engine.receive(), "WEX_CLIENT_CAPS;03;");
  ASSERT_NO_FATAL_FAILURE(type("/pm bob answered", "WEX_CLIENT_PM;bob;answered;", true));
  engine.reply("WEX_CLIENT_STATUS;fine;");
  ASSERT_EQ(events.next(), "37 fine");
  last_answer = std::chrono::steady_clock::now();

  // The first line after the silence starts the probes, which go unanswered.
  stay_silent_past(kProbeTime);
  ASSERT_NO_FATAL_FAILURE(type("ok see you", "WEX_CLIENT_CHAT;ok see you;", false));
  ASSERT_NO_FATAL_FAILURE(type("/pm bob still there?", "WEX_CLIENT_PM;bob;still there?;", false));
  ASSERT_EQ(events.next(5000), "101 127.0.0.1|" + std::to_string(engine.port()));
  run_passes();
  Rows told;
  for (const std::string &row : said())
    if (row.rfind("not delivered", 0) == 0) told.push_back(row);
  EXPECT_EQ(told, (Rows{"not delivered " + std::to_string(SentLine::kChat) + " alice: ok see you",
                        "not delivered " + std::to_string(SentLine::kPrivate) + " bob: still there?"}));
}

}  // namespace

// --- the owned copy of an event and the model: no engine needed -------------------------

namespace {

// --- which user runs an engine ---------------------------------------------------------

// The owner of an engine's socket, from the kernel's table, with real
// sockets of root and of nobody on loopback addresses of their own.
TEST(CoreEngineIdentity, TheOwnerIsTheUserOfTheSocketTheEngineAddressReaches) {
  struct Socket {
    const char *address;
    uid_t owner;
  };
  const struct {
    const char *what;
    const char *host;
    std::vector<Socket> sockets;
    long owner;
  } kCases[] = {
      {"none there", "127.0.0.9", {}, EngineIdentity::kNoSocket},
      {"bound to every address", "127.0.0.9", {{"0.0.0.0", 65534}}, 65534},
      {"bound to the address beside one on every address", "127.0.0.9", {{"0.0.0.0", 0}, {"127.0.0.9", 65534}}, 65534},
      {"another address's socket", "127.0.0.9", {{"127.0.0.10", 65534}}, EngineIdentity::kNoSocket},
      {"two users' on the address", "127.0.0.9", {{"127.0.0.9", 0}, {"127.0.0.9", 65534}}, EngineIdentity::kUnclear},
      {"an address of no interface here", "10.77.0.1", {}, EngineIdentity::kNotLocal},
  };
  uint16_t port = 34600;
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    ++port;
    std::vector<std::unique_ptr<TestEngine>> bound;
    for (const Socket &s : c.sockets) bound.push_back(std::make_unique<TestEngine>(s.address, port, s.owner));
    const EngineIdentity found = IdentifyEngine(c.host, port);
    EXPECT_EQ(found.owner, c.owner);
    EXPECT_EQ(SameEngine(found, found), c.owner != EngineIdentity::kUnclear) << "an unclear owner is nobody's";
  }
}

TEST(CoreEventCopy, EveryKnownEventHasItsCarrierAndNoOtherIdIsKnown) {
  const std::vector<WEXEVENT> known = KnownEvents();
  const WEXEVENT kUnknown[] = {WEX_ADMIN_PRIVILEGES, WEX_SPEEX, 0, 4, 51, 99, 103, -1};
  for (WEXEVENT id : kUnknown)
    EXPECT_EQ(CarriedBy(id), EventCarries::kUnknown) << id;
  for (WEXEVENT id : known) {
    SCOPED_TRACE(id);
    ASSERT_NE(CarriedBy(id), EventCarries::kUnknown);
    EXPECT_EQ(RecordSize(id) > 0, CarriedBy(id) == EventCarries::kRecord);
    if (CarriedBy(id) != EventCarries::kRecord) continue;
    // A record of another size is no record: the handler ignores it.
    std::vector<char> zeros(size_t(RecordSize(id)) + 8, 0);
    EXPECT_EQ(CopyEvent(id, zeros.data(), RecordSize(id) + 8).view().data, nullptr);
    EXPECT_EQ(CopyEvent(id, nullptr, 0).view().data, nullptr);
    // Null texts stay null, and the record keeps its size.
    QueuedEvent copy = CopyEvent(id, zeros.data(), RecordSize(id));
    EXPECT_EQ(copy.view().data_size, RecordSize(id));
  }
}

TEST(CoreEventCopy, TheEnginesSecretIsNeverCopied) {
  std::string user = "bob", pass = "hunter2";
  NOT_LOGGED_IN asked{&user[0], &pass[0]};
  QueuedEvent copy = CopyEvent(WEX_NOT_LOGGED_IN, &asked, sizeof asked);
  pass.assign(pass.size(), 'X');
  const NOT_LOGGED_IN *kept = copy.view().record<NOT_LOGGED_IN>();
  ASSERT_NE(kept, nullptr);
  EXPECT_STREQ(kept->user, "bob");
  EXPECT_STREQ(kept->pass, "");
}

TEST(CoreModel, TheRoomsUsersAreKeptByTheirExactNames) {
  Model m;
  std::string room = "General Chat";
  auto joins = [&](std::string user, int admin, int mod) {
    JOINS_CHAT j{&room[0], &user[0], admin, mod};
    TakeIntoModel(m, WEX_JOINS_CHAT, EventData{&j, sizeof j});
  };
  auto leaves = [&](std::string user) {
    LEAVES_CHAT l{&room[0], &user[0]};
    TakeIntoModel(m, WEX_LEAVES_CHAT, EventData{&l, sizeof l});
  };
  joins("bob", 0, 0);
  joins("bobby", 0, 1);
  joins("bob", 1, 0);
  leaves("bobb");
  ASSERT_EQ(m.room_users.size(), 2u);
  EXPECT_TRUE(m.room_users.at("bob").admin) << "joining again relabels";
  EXPECT_TRUE(m.room_users.at("bobby").moderator);
  leaves("bob");
  EXPECT_EQ(m.room_users.count("bob"), 0u);
  EXPECT_EQ(m.room_users.count("bobby"), 1u) << "bob leaving leaves bobby";
  std::string chat_room = "Arena/Xbox";
  TakeIntoModel(m, WEX_CHATMODE, EventData{&chat_room[0], int(chat_room.size())});
  EXPECT_EQ(m.room, "Arena/Xbox");
  EXPECT_TRUE(m.room_users.empty());
}

TEST(CoreModel, ContactsFollowTheirNewsAndALossTakesItBack) {
  Model m;
  auto text = [&](WEXEVENT id, std::string name) { TakeIntoModel(m, id, EventData{&name[0], int(name.size())}); };
  auto ping = [&](std::string user, std::string where, uint32_t ms) {
    CONTACT_PING p{&user[0], &where[0], ms, 0, 0, 0, 0, 0, nullptr};
    TakeIntoModel(m, WEX_CONTACT_PING, EventData{&p, sizeof p});
  };
  text(WEX_ADD_CONTACT, "carol");
  text(WEX_ADD_CONTACT, "carol");
  ping("dave", "Arena/Xbox", 5);
  EXPECT_EQ(m.contacts.size(), 1u) << "a ping adds no contact";
  text(WEX_CONTACT_ONLINE, "carol");
  ping("carol", "Arena/Xbox", 120);
  EXPECT_TRUE(m.contacts.at("carol").online);
  EXPECT_EQ(m.contacts.at("carol").ping, 120u);
  EXPECT_EQ(m.contacts.at("carol").where, "Arena/Xbox");
  text(WEX_CONTACT_OFFLINE, "carol");
  EXPECT_FALSE(m.contacts.at("carol").online);
  EXPECT_EQ(m.contacts.at("carol").where, "");
  text(WEX_CONTACT_ONLINE, "carol");
  std::string arena_user = "eve";
  TakeIntoModel(m, WEX_JOINS_VECTOR, EventData{&arena_user[0], int(arena_user.size())});
  m.mode = 2;
  std::string lost_at = "127.0.0.1";
  ENGINE_LOST lost{&lost_at[0], 34522};
  TakeIntoModel(m, WEX_ENGINE_LOST, EventData{&lost, sizeof lost});
  EXPECT_EQ(m.mode, 0);
  EXPECT_TRUE(m.arena_users.empty());
  ASSERT_EQ(m.contacts.size(), 1u) << "the contacts stay, offline";
  EXPECT_FALSE(m.contacts.at("carol").online);
}

// Who talks and whether voice is on, after each case's events from a
// model in which ann and bob are in the arena and in the room.
TEST(CoreModel, TheTalkingAreThoseTurnedOnUntilOffLeavingOrLost) {
  using Step = std::function<void(Model &)>;
  auto text = [](WEXEVENT id, std::string value) {
    return Step([id, value](Model &m) {
      std::string copy = value;
      TakeIntoModel(m, id, EventData{&copy[0], int(copy.size())});
    });
  };
  auto bare = [](WEXEVENT id) { return Step([id](Model &m) { TakeIntoModel(m, id, EventData{nullptr, 0}); }); };
  auto on = [&](const char *user) { return text(WEX_SPEEX_ON, user); };
  auto off = [&](const char *user) { return text(WEX_SPEEX_OFF, user); };
  auto leaves_chat = [](std::string user) {
    return Step([user](Model &m) {
      std::string room = "General Chat", name = user;
      LEAVES_CHAT l{&room[0], &name[0]};
      TakeIntoModel(m, WEX_LEAVES_CHAT, EventData{&l, sizeof l});
    });
  };
  auto lost = [](Model &m) {
    std::string at = "127.0.0.1";
    ENGINE_LOST l{&at[0], 34522};
    TakeIntoModel(m, WEX_ENGINE_LOST, EventData{&l, sizeof l});
  };
  struct Case {
    const char *what;
    std::vector<Step> steps;
    std::vector<std::string> talking;  // sorted
    bool voice;
  };
  const Case cases[] = {
      {"on", {on("bob")}, {"bob"}, false},
      {"on twice, off once", {on("bob"), on("bob"), off("bob")}, {}, false},
      {"off of another leaves bob", {on("bob"), on("ann"), off("ann"), off("carol")}, {"bob"}, false},
      {"names exactly", {on("bob"), off("Bob"), off("bo")}, {"bob"}, false},
      {"a name-less on names nobody", {bare(WEX_SPEEX_ON)}, {}, false},
      {"invalid bytes made valid both ways", {on("b\xff" "b"), on("x\xff"), off("x\xff")}, {"b\xef\xbf\xbd" "b"}, false},
      {"leaving the arena", {on("bob"), on("ann"), text(WEX_LEAVES_VECTOR, "bob")}, {"ann"}, false},
      {"leaving the room", {on("bob"), on("ann"), leaves_chat("ann")}, {"bob"}, false},
      {"another room empties the room", {on("bob"), text(WEX_CHATMODE, "Arena/Xbox")}, {}, false},
      {"voice on and off", {bare(WEX_SPEEX_START), bare(WEX_SPEEX_STOP), bare(WEX_SPEEX_START)}, {}, true},
      {"the loss takes both back", {on("bob"), bare(WEX_SPEEX_START), lost}, {}, false},
      {"on again after the loss", {on("bob"), lost, on("ann")}, {"ann"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Model m;
    text(WEX_JOINS_VECTOR, "ann")(m);
    text(WEX_JOINS_VECTOR, "bob")(m);
    for (const Step &s : c.steps) s(m);
    std::vector<std::string> talking(m.talking.begin(), m.talking.end());
    std::sort(talking.begin(), talking.end());
    EXPECT_EQ(talking, c.talking);
    EXPECT_EQ(m.voice, c.voice);
  }
}

// A console is kept for a user listed in the arena, and a ping keeps it.
TEST(CoreModel, ARemoteConsoleBelongsToAListedArenaUser) {
  Model m;
  std::string eve = "eve", carol = "carol", xbox = "XBOX-00:50:F2:00:00:09";
  TakeIntoModel(m, WEX_JOINS_VECTOR, EventData{&eve[0], int(eve.size())});
  for (std::string *user : {&eve, &carol}) {
    REMOTE_ARENA_DEVICE d{&(*user)[0], &xbox[0]};
    TakeIntoModel(m, WEX_REMOTE_ARENA_DEVICE, EventData{&d, sizeof d});
  }
  ARENA_CONTACT_PING p{};
  p.user = &eve[0];
  p.ping = 40;
  p.status = 2;
  TakeIntoModel(m, WEX_ARENA_PING, EventData{&p, sizeof p});
  ASSERT_EQ(m.arena_users.size(), 1u) << "a console lists nobody";
  EXPECT_EQ(m.arena_users.console("eve"), xbox);
  EXPECT_EQ(m.arena_users.console("carol"), "");
  EXPECT_EQ(m.arena_users.at("eve").status, 2u);
}

// The table of the model's long lists against an unordered_map, through
// adds, changes and erases of keys that share slots, growth from empty,
// keys that are prefixes of each other and the empty key: after each step
// every key is found or not as in the map, with its value, and a walk
// meets each row once.  The value holds a text of its own, which an ASan
// build sees freed with its row.
TEST(CoreModel, TheLongListsTableFindsWhatAMapFinds) {
  struct Value {
    uint32_t n;
    std::string text;
  };
  RowTable<Value> table;
  std::unordered_map<std::string, Value> map;
  std::vector<std::string> keys = {"", "a", "ab", "abc"};
  for (int i = 0; i < 300; i++) keys.push_back("user" + std::to_string(i));
  uint32_t seed = 1;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int step = 0; step < 20000; step++) {
    const std::string &key = keys[next() % keys.size()];
    switch (next() % 4) {
      case 0:
        EXPECT_EQ(table.emplace(key, Value{uint32_t(step), std::string(40, 'x')}),
                  map.emplace(key, Value{uint32_t(step), std::string(40, 'x')}).second);
        break;
      case 1:
        table[key].n = uint32_t(step);
        map[key].n = uint32_t(step);
        break;
      default:
        EXPECT_EQ(table.erase(key), map.erase(key)) << key;
    }
    ASSERT_EQ(table.size(), map.size());
    if (step % 100 != 0) continue;
    for (const std::string &k : keys) {
      auto found = table.find(k);
      ASSERT_EQ(found != table.end(), map.count(k) == 1) << k << " at step " << step;
      if (found == table.end()) continue;
      EXPECT_EQ(found->first, k);
      EXPECT_EQ(found->second.n, map.at(k).n);
      EXPECT_EQ(found->second.text, map.at(k).text);
    }
  }
  std::unordered_map<std::string, int> walked;
  for (const auto &row : table) walked[std::string(row.first)]++;
  EXPECT_EQ(walked.size(), map.size());
  for (const auto &row : walked) EXPECT_EQ(row.second, 1) << row.first;
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.find("a"), table.end());
  table["a"].n = 3;
  EXPECT_EQ(table.at("a").n, 3u);
}

TEST(CoreModel, AnArenaIsNamedByTheLastPieceOfItsPath) {
  const struct {
    const char *path, *piece;
  } kCases[] = {{"Arena/Xbox", "Xbox"}, {"Arena/Xbox/", "Xbox"}, {"Arena", "Arena"}, {"", ""}, {"//", ""},
                {"Arena//Halo 2", "Halo 2"}};
  for (const auto &c : kCases) EXPECT_EQ(LastPiece(c.path), c.piece) << c.path;
  Model m;
  m.arenas["Arena/B/Halo"] = ListedArena{};
  m.arenas["Arena/A/Halo"] = ListedArena{};
  m.arenas["Arena/Quake"] = ListedArena{};
  EXPECT_EQ(ListedArenaNamed(m, "Halo"), std::optional<std::string>("Arena/A/Halo"));
  EXPECT_EQ(ListedArenaNamed(m, "Quake"), std::optional<std::string>("Arena/Quake"));
  EXPECT_EQ(ListedArenaNamed(m, "Qua"), std::nullopt);
}

// Each exact name is a conversation of its own, found again after a
// thousand more have begun; the total follows every count, capped ones too,
// and a fresh set forgets them all.
TEST(CoreConversations, EachExactNameKeepsItsOwnLinesAndCountsAmongMany) {
  const struct {
    const char *person;
    size_t unread;  // lines added unread, then one read
  } kPeople[] = {
      {"bob", 1}, {"Bob", 2}, {"bob ", 3}, {"<i>bob</i>", 4}, {"a;b", 5},
      {"sixteen_letters_", Conversations::kKept + 10},
  };
  Conversations c;
  for (const auto &p : kPeople) {
    for (size_t i = 0; i < p.unread; i++) c.add(p.person, p.person + std::to_string(i), false);
    c.add(p.person, "read", true);
  }
  for (int i = 0; i < 1000; i++) c.add("person" + std::to_string(i), "hi", false);
  c.open("bob");
  unsigned total = 1000;
  for (const auto &p : kPeople) {
    SCOPED_TRACE(p.person);
    const size_t unread = std::min(p.unread, Conversations::kKept);
    EXPECT_EQ(c.unread(p.person), unread);
    EXPECT_EQ(c.lines(p.person).size(), std::min(p.unread + 1, Conversations::kKept));
    EXPECT_EQ(c.lines(p.person).back(), "read");
    total += unsigned(unread);
  }
  EXPECT_EQ(c.people().size(), std::size(kPeople) + 1000);
  EXPECT_EQ(c.people().front(), "bob");
  EXPECT_EQ(c.total_unread(), total);
  c.mark_read("sixteen_letters_");
  c.mark_read("nobody");
  EXPECT_EQ(c.total_unread(), total - Conversations::kKept);
  EXPECT_EQ(c.unread("Bob"), 2u);

  c = Conversations();
  EXPECT_EQ(c.total_unread(), 0u);
  EXPECT_TRUE(c.lines("bob").empty());
  c.add("Bob", "again", false);
  EXPECT_EQ(c.people(), std::vector<std::string>{"Bob"});
  EXPECT_EQ(c.unread("bob"), 0u);
  EXPECT_EQ(c.total_unread(), 1u);
}

}  // namespace
