// SPDX-License-Identifier: GPL-2.0-or-later
// The whole program when the engine misbehaves: it vanishes, it floods the
// client while a question waits for the user, it detaches before the login,
// it sends texts that are not what a widget expects.  Whatever happens, the
// program must stay sound: no crash, no hang, no GTK complaint, and it still
// answers the user and ends in order.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// GTK carries on after a critical warning: only its standard error tells.
void expect_no_complaint(const std::string &stderr_text) {
  for (const char *complaint : {"-CRITICAL", "-WARNING", "runtime error", "Sanitizer"})
    EXPECT_EQ(stderr_text.find(complaint), std::string::npos) << complaint << " in:\n" << stderr_text;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The pieces of `text` between `separator`s; the accessibility tree prints
// a newline inside a text as a backslash and an "n".
std::vector<std::string> split(const std::string &text, const std::string &separator) {
  std::vector<std::string> pieces;
  for (size_t at = 0;;) {
    size_t end = text.find(separator, at);
    pieces.push_back(text.substr(at, end - at));
    if (end == std::string::npos) return pieces;
    at = end + separator.size();
  }
}

// The program has handled every datagram sent before this returns true: a
// USER_DATA makes it declare its capabilities again, and the socket keeps
// the order.  Sent again while no answer comes, since a full socket drops
// it.  Reading the windows is safe only then.  How long the program takes
// grows with what was sent and with the build: this gives up once the
// program has traced nothing new but these questions for the guard time.
bool handled_all(SimProcess &sim, const ProgramProcess &program) {
  const std::string caps = "WEX_CLIENT_CAPS;03;", question = "WEX_CLIENT_USER_DATA;alice;";
  size_t before = sim.count('<', caps);
  return eventually(
      [&] {
        sim.control(question);
        return eventually([&] { return sim.count('<', caps) > before; }, scaled(4s));
      },
      [&] {
        std::string trace = program.trace_text();
        return occurrences(trace, "\n") - occurrences(trace, question);
      });
}

using E2EFaultEngineGone = EndToEnd;
using E2EFaultDetach = EndToEnd;
using E2EFaultText = EndToEnd;
using E2EFaultFlood = EndToEnd;

// Each case starts a program of its own and opens its dialog from the
// table, through these.
class E2EFaultSigterm : public EndToEnd {
 public:
  using EndToEnd::answer_login;
  using EndToEnd::log_in;
  SimProcess &sim() { return *sim_; }

 protected:
  E2EFaultSigterm() { manual_start_ = true; }
};

TEST_F(E2EFaultEngineGone, NothingTellsSoTheProgramStaysUsableAndEndsInOrder) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_TRUE(shows(kMainTitle, "label: Current Arena: General Chat"));
  sim_->kill_now();

  // No datagram says the engine is gone, so nothing changes; the requests
  // of the user's actions go nowhere.
  ASSERT_NO_FATAL_FAILURE(say("anyone there?"));
  ASSERT_NO_FATAL_FAILURE(click(main_, kArenaTab));
  ASSERT_NO_FATAL_FAILURE(click(main_, kMessengerTab));
  settle(main_);
  EXPECT_TRUE(program_->running());
  EXPECT_TRUE(visible(kMainTitle));
  EXPECT_TRUE(shows(kMainTitle, "label: Current Arena: General Chat"));
  screenshot(main_, "e2e_engine_gone.png");

  program_->signal(SIGTERM);
  expect_clean_end();
  expect_no_complaint(program_->stderr_text());
}

// Everything the engine sends while a question waits for the user waits
// in the socket; a socket holds a few hundred datagrams and drops the rest.
TEST_F(E2EFaultFlood, WhatCameWhileAQuestionWasOpenIsHandledInOrderOnceItIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  sim_->control("WEX_CLIENT_VECTOR_DISALLOWED;Arena/Secret;closed;");
  std::string question = titled(kPasswordTitle);
  ASSERT_FALSE(question.empty()) << "no password question";

  // The mix of the benchmarks' flood: chat 4, ping 3, sub 2, join 1.
  const int kFlood = 2000;
  std::vector<std::string> sent_lines;
  std::string datagram;
  // The last datagram of the flood also went out three times before it.
  std::map<std::string, size_t> times_sent;
  for (int i = 0; i < kFlood; ++i) {
    std::string who = "flood" + std::to_string(i % 500), n = std::to_string(i);
    switch (i % 10) {
      case 0: case 1: case 2: case 3:
        datagram = "WEX_CLIENT_CHAT;General Chat;" + who + ";flood line " + n + ";";
        sent_lines.push_back(who + ": flood line " + n);
        break;
      case 4: case 5: case 6:
        datagram = "WEX_CLIENT_ARENA_PING;" + who + ";" + std::to_string(10 + i % 400) + ";" +
                   std::to_string(i % 4) + ";1;03;";
        break;
      case 7: case 8:
        datagram = "WEX_CLIENT_SUB_VECTOR_UPDATE;Arena/Flood " + std::to_string(i % 50) + ";3;1;";
        break;
      default:
        datagram = std::string(i % 20 < 10 ? "WEX_CLIENT_JOINS_VECTOR;" : "WEX_CLIENT_LEAVES_VECTOR;") + who + ";";
    }
    sim_->control(datagram);
    ++times_sent[datagram];
  }
  ASSERT_TRUE(sim_->sent(datagram, times_sent[datagram]));
  EXPECT_TRUE(program_->running());
  screenshot(question, "e2e_flood_question.png");
  ASSERT_NO_FATAL_FAILURE(key(question, "Escape"));

  ASSERT_NO_FATAL_FAILURE(say("still here"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_CHAT;still here;"));
  ASSERT_TRUE(handled_all(*sim_, *program_));
  std::string tree = shown(kMainTitle);

  // The pane holds flood lines in the order they were sent, none twice,
  // none cut, and then the user's own.
  std::string pane;
  for (const std::string &line : split(tree, "\n"))
    if (contains(line, "text: flood")) pane = line.substr(line.find("text: ") + 6);
  std::vector<std::string> shown_lines = split(pane, "\\n");
  ASSERT_GE(shown_lines.size(), 3u) << tree;
  EXPECT_EQ(shown_lines.back(), "");
  shown_lines.pop_back();
  EXPECT_EQ(shown_lines.back(), "alice: still here");
  shown_lines.pop_back();
  size_t next = 0;
  for (const std::string &line : shown_lines) {
    while (next < sent_lines.size() && sent_lines[next] != line) ++next;
    ASSERT_LT(next, sent_lines.size()) << "not sent, or out of order: " << line;
    ++next;
  }
  EXPECT_EQ(shown_lines.front(), sent_lines.front()) << "the first of the flood waited in the socket";
  std::vector<std::string> users = table_rows(tree, "||User|Ping||Console");
  EXPECT_FALSE(users.empty());
  for (const std::string &row : users) EXPECT_EQ(row.rfind("||flood", 0), 0u) << row;

  program_->signal(SIGTERM);
  expect_clean_end();
  expect_no_complaint(program_->stderr_text());
}

// A question that an engine event asks keeps the receive thread in the
// event until it is answered; the user who asks the program to end has
// answered it.
TEST_F(E2EFaultSigterm, EndsAtOnceWhileAnEngineEventWaitsForAnAnswer) {
  const std::string refuse = "WEX_CLIENT_VECTOR_DISALLOWED;Arena/Secret;closed;";
  struct Case {
    const char *what;
    bool logged_in;
    std::function<void(E2EFaultSigterm &, std::string *)> open;  // the dialog's window
  };
  const Case cases[] = {
      {"the wrong-password warning", false,
       [](E2EFaultSigterm &t, std::string *window) {
         ASSERT_NO_FATAL_FAILURE(t.answer_login(titled(kLoginTitle), "alice", "wrong"));
         *window = warning_box();
       }},
      {"the notice of another UI", false,
       [](E2EFaultSigterm &t, std::string *window) {
         ASSERT_FALSE(titled(kLoginTitle).empty());
         t.sim().control("WEX_CLIENT_DETACH;");
         *window = warning_box();
       }},
      {"the password question", true,
       [&](E2EFaultSigterm &t, std::string *window) {
         ASSERT_NO_FATAL_FAILURE(t.log_in());
         t.sim().control(refuse);
         *window = titled(kPasswordTitle);
       }},
      {"the refusal", true,
       [&](E2EFaultSigterm &t, std::string *window) {
         ASSERT_NO_FATAL_FAILURE(t.log_in());
         t.sim().control(refuse);
         std::string question = titled(kPasswordTitle);
         ASSERT_FALSE(question.empty());
         ASSERT_NO_FATAL_FAILURE(key(question, "Escape"));
         t.sim().control(refuse);
         *window = warning_box();
       }},
  };
  int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    home_ = dir_ + "/home" + std::to_string(run++);
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    start();
    std::string window;
    ASSERT_NO_FATAL_FAILURE(c.open(*this, &window));
    ASSERT_FALSE(window.empty()) << "no dialog";
    ASSERT_TRUE(program_->running());
    program_->signal(SIGTERM);
    expect_clean_end();
    // Detached only when logged in; the datagram may still be on its way.
    if (c.logged_in) {
      EXPECT_TRUE(sim_->got("WEX_CLIENT_DETACH;"));
    }
    EXPECT_EQ(sim_->count('<', "WEX_CLIENT_DETACH;"), c.logged_in ? 1u : 0u);
    expect_no_complaint(program_->stderr_text());
    if (HasFailure()) return;
  }
}

TEST_F(E2EFaultDetach, BeforeTheLoginTheUserIsToldOnceAndTheProgramEnds) {
  std::string login = titled(kLoginTitle);
  ASSERT_FALSE(login.empty());
  // The second would ask again, and the end would wait for that answer.
  sim_->control("WEX_CLIENT_DETACH;");
  sim_->control("WEX_CLIENT_DETACH;");
  std::string box = warning_box();
  ASSERT_FALSE(box.empty()) << "no notice";
  EXPECT_TRUE(shows("Warning", "label: Another UI has taken over..."));
  EXPECT_TRUE(visible(kLoginTitle));
  EXPECT_TRUE(program_->running()) << "the program ended before the notice was answered";
  screenshot(box, "e2e_detached_at_login.png");
  ASSERT_NO_FATAL_FAILURE(key(box, "Return"));

  expect_clean_end();
  std::vector<std::string> after_state;
  for (const std::string &d : sim_->received())
    if (d != "WEX_CLIENT_DISCOVER;") after_state.push_back(d);
  // Not logged in: no login and no detach of its own.
  EXPECT_EQ(after_state, (std::vector<std::string>{"WEX_CLIENT_ATTACH;", "WEX_CLIENT_GETSTATE;"}));
  expect_no_complaint(program_->stderr_text());
}

// Markup, conversions, bytes that are no UTF-8 and a line as long as a
// datagram allows, through the engine's messages to the windows.
TEST_F(E2EFaultText, AwkwardTextsShowAsTheyCameWithNothingLost) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  const std::string name = "<b>m\\xffx</b>%s%n";
  const std::string name_shown = "<b>m\xef\xbf\xbdx</b>%s%n";
  const std::string bad = "\xef\xbf\xbd";
  const std::string long_line(16000, 'y');
  sim_->control("WEX_CLIENT_JOINS_CHAT;General Chat;" + name + ";");
  sim_->control("WEX_CLIENT_ADD_CONTACT;" + name + ";");
  sim_->control("WEX_CLIENT_CHAT;General Chat;" + name + ";<i>hi</i> & %s%n \\xfe;");
  sim_->control("WEX_CLIENT_PM;" + name + ";<i>psst</i> & %n\\xc3;");
  sim_->control("WEX_CLIENT_CHAT;General Chat;bob;" + long_line + ";");
  sim_->control("WEX_CLIENT_STATUS;<u>up</u> %s \\xff;");
  ASSERT_TRUE(handled_all(*sim_, *program_));

  EXPECT_TRUE(shows(kMainTitle, "text: " + name_shown + ": <i>hi</i> & %s%n " + bad + "\\n" + "PVT[" + name_shown +
                                    "]: <i>psst</i> & %n" + bad + "\\n" + "bob: " + long_line + "\\n" +
                                    "*** <u>up</u> %s " + bad + "\\n"));
  EXPECT_TRUE(shows(kMainTitle, "label: Status: <u>up</u> %s " + bad));
  std::string tree = shown(kMainTitle);
  EXPECT_EQ(table_rows(tree, "|Nick|"), (std::vector<std::string>{"|" + name_shown + "|", "|alice|"}));
  EXPECT_EQ(table_rows(tree, "Avatar|Nick|Ping|Arena"),
            (std::vector<std::string>{"|" + name_shown + "|0|", "|carol|120|Full House", "|dave|0|"}));
  settle(main_);
  screenshot(main_, "e2e_awkward_texts.png");

  // The refusal is asked about first and reported the second time.
  const std::string refuse = "WEX_CLIENT_VECTOR_DISALLOWED;" + name + ";<b>no</b> %s%n \\xff;";
  sim_->control(refuse);
  std::string question = titled(kPasswordTitle);
  ASSERT_FALSE(question.empty()) << "no password question";
  EXPECT_TRUE(shows(kPasswordTitle, "label: You can't join " + name_shown + ".\\nReason: <b>no</b> %s%n " + bad));
  ASSERT_NO_FATAL_FAILURE(key(question, "Escape"));
  sim_->control(refuse);
  std::string box = warning_box();
  ASSERT_FALSE(box.empty()) << "no refusal";
  EXPECT_TRUE(shows("Error", "label: You can't join " + name_shown + ".\\nReason: <b>no</b> %s%n " + bad));
  screenshot(box, "e2e_awkward_refusal.png");
  ASSERT_NO_FATAL_FAILURE(key(box, "Return"));
  ASSERT_TRUE(gone(box)) << "Return did not answer the refusal";

  ASSERT_NO_FATAL_FAILURE(say("done"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_CHAT;done;"));
  program_->signal(SIGTERM);
  expect_clean_end();
  expect_no_complaint(program_->stderr_text());
}

// The kernel drops what a stopped program cannot read.  Once it runs again
// the user is told how many were lost, within a second and without waiting
// for the engine's next datagram, and the arena is asked for once, for the
// rows those may have carried.
class E2EFaultDrops : public EndToEnd {
 protected:
  E2EFaultDrops() { manual_start_ = true; }
  ShortLiveness liveness_{"1000,1000"};
};

TEST_F(E2EFaultDrops, DatagramsTheKernelDroppedWhileTheProgramWasStoppedAreToldAndTheArenaAskedForOnce) {
  // Far more than the program's receive buffer holds of these.
  constexpr int kFlood = 60000;
  ASSERT_NO_FATAL_FAILURE(start({"--flood", "hold=1,count=" + std::to_string(kFlood) + ",rate=0,mix=chat:1"}));
  ASSERT_NO_FATAL_FAILURE(log_in());
  ASSERT_NO_FATAL_FAILURE(click(main_, kArenaTab));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_SUB_VECTOR;Arena/Xbox;2;0;0;0;"));
  // The rows must be in before a click aims at them.
  ASSERT_TRUE(shows(kMainTitle, "row: |Xbox|2|0"));
  ASSERT_NO_FATAL_FAILURE(double_click(main_, arena_row(1)));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;Arena/Xbox;bob;"));
  const std::string refresh = "WEX_CLIENT_GET_VECTORS;Arena/Xbox;";
  const size_t refreshes = sim_->count('<', refresh);

  program_->signal(SIGSTOP);
  sim_->signal(SIGUSR1);
  const bool flooded = sim_->sent("WEX_CLIENT_CHAT;Arena/Xbox;flood" + std::to_string((kFlood - 1) % 500) +
                                  ";flood line " + std::to_string(kFlood - 1) + ";");
  program_->signal(SIGCONT);
  ASSERT_TRUE(flooded) << "the flood did not end";

  // Told by the status bar and the pane, by the core's timer, while the
  // lines read after the stop still go in: so many may follow that the
  // pane lets the notice go before it is read, but the room's log keeps it.
  const std::regex told("label: ([0-9,.]+) datagrams from the engine were lost in the last [0-9]+ s");
  std::string told_count;
  ASSERT_TRUE(eventually([&] {
    const std::string tree = shown(kMainTitle);
    std::smatch lost;
    if (!std::regex_search(tree, lost, told)) return false;
    told_count = lost[1].str();
    return true;
  })) << "the loss was not told";
  const std::string log = home_ + "/.ziruza/logs/Arena%2FXbox.log";
  EXPECT_TRUE(eventually([&] {
    return slurp(log).find("] *** " + told_count + " datagrams from the engine were lost in the last ") !=
           std::string::npos;
  })) << "the loss is not in the pane";
  const long count = std::stol(std::regex_replace(told_count, std::regex("[,.]"), ""));
  EXPECT_GT(count, 0);
  EXPECT_LT(count, kFlood);
  EXPECT_TRUE(sim_->got(refresh, refreshes + 1));

  sim_->control("WEX_CLIENT_CHAT;Arena/Xbox;bob;after the flood;");
  ASSERT_TRUE(eventually([&] { return contains(shown(kMainTitle), "bob: after the flood"); }));
  EXPECT_EQ(sim_->count('<', refresh), refreshes + 1) << "asked for more than once";
  program_->signal(SIGTERM);
  expect_clean_end();
}

}  // namespace
