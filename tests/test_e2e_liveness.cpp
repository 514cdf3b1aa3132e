// SPDX-License-Identifier: GPL-2.0-or-later
// The whole program when its engine goes away: doru-sim killed mid-session,
// before the login and while a question waits, then started again or never.
// The program must tell the user without a box, keep its chat entry
// answering, find the engine again and take the user back where they were,
// and end in order whatever happened.  The silence and probe times are
// shortened through the environment, so a loss takes seconds, not 16.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "engine_fixture.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

const char kInitTitle[] = "Initializing zIruZA";
const char kLostLabel[] = "label: Lost contact with the engine at 127.0.0.1:34522; looking for it again...";
const char kBackLabel[] = "label: Connected to the engine at 127.0.0.1:34522 again.";
const char kNotSent[] = "Not connected to the engine; the line was not sent.";

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class E2ELiveness : public EndToEnd {
 protected:
  E2ELiveness() { manual_start_ = true; }

  ShortLiveness liveness_{"1500,1500"};

  // The quiet world with alice's login offered for automatic use.
  std::string automatic_login_world() {
    std::string world = slurp(QUIET_SCENARIO);
    const std::string account = "[account alice]\npassword=secret\n";
    size_t at = world.find(account);
    EXPECT_NE(at, std::string::npos);
    world.insert(at + account.size(), "auto-login=true\n");
    std::string path = dir_ + "/automatic.ini";
    FILE *out = fopen(path.c_str(), "w");
    fputs(world.c_str(), out);
    fclose(out);
    return path;
  }

  // The program started in that world and logged in on its own, as far as
  // its join of General Chat: a click before the login's last step would
  // be undone by it.
  void start_logged_in() {
    world_ = automatic_login_world();
    ASSERT_NO_FATAL_FAILURE(start({}, world_));
    main_ = titled(kMainTitle);
    ASSERT_FALSE(main_.empty()) << "no main window after the automatic login";
    ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;"));
  }

  // A doru-sim started again in the same world, with a log of its own.
  void restart_engine(const std::string &scenario) {
    std::string again = dir_ + "/again" + std::to_string(++restarts_);
    ASSERT_EQ(mkdir(again.c_str(), 0755), 0);
    sim_ = std::make_unique<SimProcess>(again, scenario);
  }

  // The library says so in the trace once it has given up.
  bool engine_given_up() {
    return eventually([&] { return contains(program_->trace_text(), "Lost the engine at 127.0.0.1:34522\n"); });
  }

  bool pane_says(const std::string &part) {
    return eventually([&] { return contains(shown(kMainTitle), part); });
  }

  std::string world_;
  int restarts_ = 0;
};

const char kContacts[] = "Avatar|Nick|Ping|Arena";

TEST_F(E2ELiveness, EngineStoppedAndStartedAgainTakesTheUserBackToTheSameArenaRoomAndStatus) {
  ASSERT_NO_FATAL_FAILURE(start_logged_in());
  ASSERT_NO_FATAL_FAILURE(click(main_, kArenaTab));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_SUB_VECTOR;Arena/Xbox;2;0;0;0;"));
  settle(main_);
  ASSERT_NO_FATAL_FAILURE(double_click(main_, arena_row(1)));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;Arena/Xbox;bob;"));
  ASSERT_NO_FATAL_FAILURE(click(main_, kHosting));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_ARENA_STATUS;2;1;"));
  settle(main_);
  ASSERT_TRUE(shows(kMainTitle, "label: Current Arena: Arena/Xbox"));

  sim_->kill_now();
  // The first line goes out and is refused by the system; the next is held.
  ASSERT_NO_FATAL_FAILURE(say("anyone there?"));
  ASSERT_TRUE(engine_given_up());
  EXPECT_TRUE(shows(kMainTitle, kLostLabel));
  ASSERT_NO_FATAL_FAILURE(say("hello?"));
  EXPECT_TRUE(pane_says(kNotSent));
  EXPECT_TRUE(pane_says("*** Lost contact with the engine at 127.0.0.1:34522; looking for it again..."));
  const std::string lost = shown(kMainTitle);
  EXPECT_EQ(table_rows(lost, "|Nick|"), std::vector<std::string>{});
  std::vector<std::string> contacts = table_rows(lost, kContacts);
  EXPECT_FALSE(contacts.empty());
  for (const std::string &row : contacts) EXPECT_EQ(row.back(), '|') << "still somewhere: " << row;
  EXPECT_FALSE(visible("Question"));
  screenshot(main_, "e2e_engine_lost.png");

  ASSERT_NO_FATAL_FAILURE(restart_engine(world_));
  EXPECT_TRUE(sim_->got("WEX_CLIENT_ATTACH;"));
  EXPECT_TRUE(sim_->got("WEX_CLIENT_LOGIN;alice;********;"));
  EXPECT_TRUE(sim_->got("WEX_CLIENT_VECTOR;Arena/Xbox;;"));
  EXPECT_TRUE(sim_->got("WEX_CLIENT_CHATMODE;Arena/Xbox;"));
  EXPECT_TRUE(sim_->got("WEX_CLIENT_ARENA_STATUS;2;1;"));
  EXPECT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;Arena/Xbox;bob;"));
  settle(main_);
  EXPECT_TRUE(shows(kMainTitle, kBackLabel));
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: Arena/Xbox"));
  screenshot(main_, "e2e_engine_back.png");

  // Lines go out again.
  ASSERT_NO_FATAL_FAILURE(say("back again"));
  EXPECT_TRUE(sim_->got("WEX_CLIENT_CHAT;back again;"));

  program_->signal(SIGTERM);
  expect_clean_end();
}

// The pane keeps the chat of the place the user was in through the loss of
// the engine and the way back, with the lines that say so; the room's
// members named again on the way back are no news, and the place before
// keeps its own chat.
TEST_F(E2ELiveness, TheChatOfThePlaceOutlivesTheLossWithTheLinesOfTheLossAndTheReturn) {
  ASSERT_NO_FATAL_FAILURE(start_logged_in());
  ASSERT_NO_FATAL_FAILURE(say("hello general"));
  ASSERT_TRUE(shows(kMainTitle, "text: alice: hello general\\n"));
  ASSERT_NO_FATAL_FAILURE(say("/join /Arena/Xbox"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;Arena/Xbox;bob;"));
  ASSERT_TRUE(shows(kMainTitle, "label: Current Arena: Arena/Xbox"));
  ASSERT_NO_FATAL_FAILURE(say("before the loss"));
  ASSERT_TRUE(shows(kMainTitle, "text: alice: before the loss\\n"));

  sim_->kill_now();
  ASSERT_TRUE(engine_given_up());
  ASSERT_TRUE(pane_says("*** Lost contact with the engine at 127.0.0.1:34522; looking for it again..."));
  ASSERT_NO_FATAL_FAILURE(restart_engine(world_));
  EXPECT_TRUE(sim_->got("WEX_CLIENT_CHATMODE;Arena/Xbox;"));
  EXPECT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;Arena/Xbox;bob;"));
  EXPECT_TRUE(shows(kMainTitle, kBackLabel));
  EXPECT_TRUE(shows(kMainTitle,
                    "text: alice: before the loss\\n"
                    "*** Lost contact with the engine at 127.0.0.1:34522; looking for it again...\\n"
                    "*** Connected to the engine at 127.0.0.1:34522 again.\\n"));

  ASSERT_NO_FATAL_FAILURE(click(main_, kMessengerTab));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_VECTOR;;;"));
  EXPECT_TRUE(shows(kMainTitle, "text: alice: hello general\\n\u2014 you left General Chat \u2014\\n"));

  program_->signal(SIGTERM);
  expect_clean_end();
}

// The way back enters an arena with the password it was entered with, and a
// password given for an arena that was never entered goes nowhere else.
class E2ELivenessArenaPassword : public E2ELiveness {
 protected:
  // In Arena/Xbox, whose listing is Full House, Halo 2 and Locked Room.
  void enter_xbox() {
    ASSERT_NO_FATAL_FAILURE(start_logged_in());
    ASSERT_NO_FATAL_FAILURE(click(main_, kArenaTab));
    ASSERT_TRUE(sim_->sent("WEX_CLIENT_SUB_VECTOR;Arena/Xbox;2;0;0;0;"));
    // The rows must be in before a click aims at them.
    ASSERT_TRUE(shows(kMainTitle, "row: |Xbox|2|0"));
    ASSERT_NO_FATAL_FAILURE(double_click(main_, arena_row(1)));
    ASSERT_TRUE(sim_->sent("WEX_CLIENT_SUB_VECTOR;Arena/Xbox/Locked Room;0;0;1;8;"));
    ASSERT_TRUE(shows(kMainTitle, "row: |Locked Room|0|0"));
  }

  std::string locked_room_question() {
    EXPECT_NO_FATAL_FAILURE(double_click(main_, arena_row(2)));
    return password_dialog();
  }

  // The engine stopped and started again; the program must be back.
  void lose_and_find_the_engine() {
    sim_->kill_now();
    ASSERT_TRUE(engine_given_up());
    ASSERT_NO_FATAL_FAILURE(restart_engine(world_));
    EXPECT_TRUE(shows(kMainTitle, kBackLabel));
  }
};

TEST_F(E2ELivenessArenaPassword, TheLockedArenaIsEnteredAgainWithItsPassword) {
  ASSERT_NO_FATAL_FAILURE(enter_xbox());
  const std::string question = locked_room_question();
  ASSERT_FALSE(question.empty()) << "no password asked for the locked arena";
  ASSERT_NO_FATAL_FAILURE(answer_password(question, "open;sesame"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_VECTOR;Arena/Xbox/Locked Room;1;"));
  ASSERT_NO_FATAL_FAILURE(lose_and_find_the_engine());
  // doru-sim's log masks each field of a password: one mask is one field.
  EXPECT_TRUE(sim_->got("WEX_CLIENT_VECTOR;Arena/Xbox/Locked Room;********;"));
  EXPECT_TRUE(sim_->sent("WEX_CLIENT_VECTOR;Arena/Xbox/Locked Room;1;"));
  program_->signal(SIGTERM);
  expect_clean_end();
}

TEST_F(E2ELivenessArenaPassword, APasswordGivenForAnArenaNotEnteredIsNotSentWithTheNextOne) {
  ASSERT_NO_FATAL_FAILURE(enter_xbox());
  // A wrong password, then no second try.
  const std::string first = locked_room_question();
  ASSERT_FALSE(first.empty()) << "no password asked for the locked arena";
  ASSERT_NO_FATAL_FAILURE(answer_password(first, "wrong"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_VECTOR_DISALLOWED;Arena/Xbox/Locked Room;Wrong password;"));
  const std::string again = password_dialog(first);
  ASSERT_FALSE(again.empty()) << "the refusal did not ask again";
  ASSERT_NO_FATAL_FAILURE(key(again, "Escape"));
  ASSERT_TRUE(gone(again));

  ASSERT_NO_FATAL_FAILURE(double_click(main_, arena_row(1)));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_VECTOR;Arena/Xbox/Halo 2;;"));
  ASSERT_TRUE(shows(kMainTitle, "label: Current Arena: Arena/Xbox/Halo 2"));
  ASSERT_NO_FATAL_FAILURE(lose_and_find_the_engine());
  EXPECT_TRUE(sim_->got("WEX_CLIENT_VECTOR;Arena/Xbox/Halo 2;;"));
  EXPECT_EQ(sim_->count('<', "WEX_CLIENT_VECTOR;Arena/Xbox/Halo 2;********;"), 0u);
  program_->signal(SIGTERM);
  expect_clean_end();
}

// Without an automatic login, the same engine come back gets the password
// typed at the start, from memory: no dialog, and nothing of it on disk.
TEST_F(E2ELiveness, TheSameEngineBackWithoutAutomaticLoginGetsThePasswordTypedThisSession) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(log_in());
  sim_->kill_now();
  ASSERT_TRUE(engine_given_up());
  ASSERT_NO_FATAL_FAILURE(restart_engine(QUIET_SCENARIO));
  EXPECT_TRUE(sim_->got("WEX_CLIENT_LOGIN;alice;********;"));
  EXPECT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;"));
  EXPECT_TRUE(shows(kMainTitle, kBackLabel));
  EXPECT_FALSE(visible(kLoginTitle));
  program_->signal(SIGTERM);
  expect_clean_end();
  EXPECT_FALSE(contains(slurp(config()), "secret"));
  EXPECT_FALSE(contains(program_->trace_text(), "secret"));
}

// Another user's program on the engine's port once the engine is gone,
// answering as an engine does and asking for a login: the password typed
// this session is not sent to it, and the login dialog names it, its user
// too, and says it is not the engine that was lost.
TEST_F(E2ELiveness, AnotherUsersProgramOnTheEnginePortGetsNoPassword) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(log_in());
  sim_->kill_now();
  ASSERT_TRUE(engine_given_up());

  Impostor impostor("127.0.0.1", 34522, 65534);
  EXPECT_TRUE(shows(kLoginTitle, "label: Logging in to the engine at 127.0.0.1:34522, run by nobody"));
  EXPECT_TRUE(shows(kLoginTitle, "label: This is not the engine that was lost (127.0.0.1:34522, run by root)."));
  impostor.stop();
  for (const std::string &datagram : impostor.received())
    EXPECT_EQ(datagram.rfind("WEX_CLIENT_LOGIN;", 0), std::string::npos) << "the impostor got " << datagram;
  program_->signal(SIGTERM);
  expect_clean_end();
}

// The login dialog would send the password to an engine that is gone: the
// start-up window comes back instead, and the dialog with the engine.
TEST_F(E2ELiveness, EngineGoneBeforeTheLoginBringsTheStartUpWindowBackUntilItReturns) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string login = titled(kLoginTitle);
  ASSERT_FALSE(login.empty()) << "no login dialog";
  sim_->kill_now();
  ASSERT_TRUE(engine_given_up());
  ASSERT_FALSE(titled(kInitTitle).empty()) << "no start-up window after the loss";
  EXPECT_TRUE(shows(kInitTitle, kLostLabel));
  EXPECT_TRUE(gone(login));

  ASSERT_NO_FATAL_FAILURE(restart_engine(QUIET_SCENARIO));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_GETSTATE;"));
  ASSERT_NO_FATAL_FAILURE(log_in());
  program_->signal(SIGTERM);
  expect_clean_end();
}

// A question the engine asked holds every later event back, the loss too:
// it is told once the question is answered.
TEST_F(E2ELiveness, EngineGoneWhileAQuestionWaitsIsToldOnceItIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(log_in());
  sim_->control("WEX_CLIENT_VECTOR_DISALLOWED;Arena/Secret;closed;");
  std::string question = titled(kPasswordTitle);
  ASSERT_FALSE(question.empty()) << "no password question";
  sim_->kill_now();
  ASSERT_TRUE(engine_given_up());
  ASSERT_NO_FATAL_FAILURE(key(question, "Escape"));
  ASSERT_TRUE(gone(question));
  EXPECT_TRUE(shows(kMainTitle, kLostLabel));
  program_->signal(SIGTERM);
  expect_clean_end();
}

// A line typed into an engine that has just died is marked as one it may
// never have had, once the loss is known; one typed after that gets the
// refusal and no mark.  The silence time is long, so that only the line
// can find the loss: the system's refusal of it, or the probes it starts.
class E2ELivenessLongSilence : public E2ELiveness {
 protected:
  ShortLiveness long_silence_{"600000,1500"};
};

TEST_F(E2ELivenessLongSilence, ALineTypedIntoADeadEngineIsMarkedNotDelivered) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(log_in());
  sim_->kill_now();
  ASSERT_NO_FATAL_FAILURE(say("ok see you"));
  ASSERT_TRUE(engine_given_up());
  EXPECT_TRUE(pane_says("alice: ok see you (not delivered)"));
  ASSERT_NO_FATAL_FAILURE(say("hello?"));
  EXPECT_TRUE(pane_says(kNotSent));
  EXPECT_FALSE(contains(shown(kMainTitle), "hello? (not delivered)"));
  screenshot(main_, "e2e_not_delivered.png");
  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  expect_clean_end();
}

// An engine that never comes back: the program keeps looking, answers
// every line and ends in order from its own Quit button.
TEST_F(E2ELiveness, EngineThatNeverComesBackLeavesTheProgramUsable) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(log_in());
  sim_->kill_now();
  ASSERT_TRUE(engine_given_up());
  EXPECT_TRUE(shows(kMainTitle, kLostLabel));
  for (const char *line : {"one", "two"}) ASSERT_NO_FATAL_FAILURE(say(line));
  EXPECT_TRUE(eventually([&] {
    const std::string tree = shown(kMainTitle);
    size_t first = tree.find(kNotSent);
    return first != std::string::npos && tree.find(kNotSent, first + 1) != std::string::npos;
  }));
  ASSERT_NO_FATAL_FAILURE(click(main_, kArenaTab));
  ASSERT_NO_FATAL_FAILURE(click(main_, kMessengerTab));
  EXPECT_TRUE(program_->running());
  ASSERT_NO_FATAL_FAILURE(click(main_, kQuit));
  expect_clean_end();
}

}  // namespace
