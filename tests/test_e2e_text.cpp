// SPDX-License-Identifier: GPL-2.0-or-later
// ziruza-text against a whole doru-sim in the quiet world: each test has its
// own network namespace (tests/netns-run), typed lines go to the program's
// standard input, and what it printed and what the engine logged are read
// back.
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "command_language.h"
#include "engine_fixture.h"
#include "json_reader.h"
#include "json_schema.h"
#include "picture_server.h"
#include "processes.h"

namespace testing_support {
namespace {

// Where ziruza-text reads its lines: a pipe, in a session with no
// terminal, so that a password can only come from the file; or a terminal
// (a pty) of its own, on which it asks for one.
enum class Input { pipe, terminal };
// Where it writes its lines: a file the test reads, or a pipe whose reader
// the test can make go away.
enum class Output { file, pipe };

// One run of ziruza-text: its standard input a pipe or a terminal the test
// writes to, its outputs kept in files (or standard output a pipe), in the
// time zone `tz` when one is given.
class TextProcess {
 public:
  TextProcess(const std::string &dir, const std::vector<std::string> &args, Input input = Input::pipe,
              Output output = Output::file, const std::string &tz = "")
      : out_(dir + "/text.stdout"), err_(dir + "/text.stderr"), terminal_(input == Input::terminal) {
    int in[2] = {-1, -1};
    int piped[2] = {-1, -1};
    if (output == Output::pipe && pipe2(piped, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe: " << strerror(errno);
      return;
    }
    if (terminal_) {
      pid_ = forkpty(&in[1], nullptr, nullptr, nullptr);
    } else if (pipe2(in, O_CLOEXEC) == 0) {
      pid_ = fork();
    }
    if (pid_ < 0) {
      ADD_FAILURE() << "cannot start ziruza-text: " << strerror(errno);
      return;
    }
    if (pid_ == 0) {
      int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (!terminal_) {
        dup2(in[0], 0);
        setsid();
      }
      dup2(piped[1] >= 0 ? piped[1] : out, 1);
      dup2(err, 2);
      // As a shell starts it, whatever the test ignores.
      ::signal(SIGPIPE, SIG_DFL);
      setenv("LC_ALL", "C", 1);
      if (!tz.empty()) setenv("TZ", tz.c_str(), 1);
      std::vector<std::string> all = {ZIRUZA_TEXT_BIN};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char *> argv;
      for (std::string &a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ZIRUZA_TEXT_BIN, argv.data());
      _exit(127);
    }
    if (terminal_) {
      // A program started later must not hold the terminal open: closing
      // it is how the test hangs it up.
      fcntl(in[1], F_SETFD, FD_CLOEXEC);
      fcntl(in[1], F_SETFL, O_NONBLOCK);
    } else {
      close(in[0]);
    }
    input_ = in[1];
    if (piped[1] >= 0) close(piped[1]);
    output_ = piped[0];
    if (output_ >= 0) fcntl(output_, F_SETFL, O_NONBLOCK);
  }
  ~TextProcess() {
    close_input();
    close_output();
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  TextProcess(const TextProcess &) = delete;
  TextProcess &operator=(const TextProcess &) = delete;

  void type(const std::string &line) { type_bytes(line + "\n"); }
  // Bytes as they are, with whatever line ends they hold.
  void type_bytes(const std::string &bytes) {
    ASSERT_EQ(write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // With Output::pipe: what came down it so far, read as it waits, and
  // its reader gone.
  bool pipe_shows(const std::string &part) {
    return eventually([&] {
      drain();
      return piped_.find(part) != std::string::npos;
    });
  }
  const std::string &piped() const { return piped_; }
  // Its resident memory now, from /proc; 0 once it has ended.
  size_t resident_bytes() const {
    std::istringstream status(slurp("/proc/" + std::to_string(pid_) + "/status"));
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return size_t(std::stoull(line.substr(6))) * 1024;
    return 0;
  }
  void close_output() {
    if (output_ >= 0) close(output_);
    output_ = -1;
  }
  void signal(int sig) { kill(pid_, sig); }
  // The exit status (128 + the signal when killed), or -1 when it still
  // runs after the guard time.  A pipe still read is read on: the program
  // writes out what it holds before it ends.
  int wait() {
    eventually([&] {
      drain();
      return poll();
    });
    return status_;
  }
  // Ended by a signal, not by exiting.
  bool killed() const { return killed_; }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    std::istringstream in(out());
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }
  // Waits until a line holding `part` was printed.
  bool shows(const std::string &part) const {
    return eventually([&] { return out().find(part) != std::string::npos; });
  }
  // All the terminal showed so far: the program's questions and the echo
  // of what was typed.
  const std::string &terminal() {
    char buffer[256];
    ssize_t got;
    while (terminal_ && input_ >= 0 && (got = read(input_, buffer, sizeof buffer)) > 0)
      seen_.append(buffer, size_t(got));
    return seen_;
  }
  size_t asked(const std::string &question) {
    const std::string &seen = terminal();
    size_t times = 0;
    for (size_t at = seen.find(question); at != std::string::npos; at = seen.find(question, at + 1)) times++;
    return times;
  }
  // The terminal shows what is typed; asked of its master side, which
  // outlives the program.
  bool echoes() const {
    termios now{};
    return terminal_ && tcgetattr(input_, &now) == 0 && (now.c_lflag & ECHO);
  }
  // Waits until the terminal showed `question` `times` times.
  bool asks(const std::string &question, size_t times = 1) {
    return eventually([&] { return asked(question) >= times; });
  }

 private:
  void drain() {
    char buffer[65536];
    ssize_t got;
    while (output_ >= 0 && (got = read(output_, buffer, sizeof buffer)) > 0) piped_.append(buffer, size_t(got));
  }
  bool poll() {
    int st;
    if (status_ < 0 && waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      killed_ = !WIFEXITED(st);
    }
    return status_ >= 0;
  }
  std::string out_, err_;
  bool terminal_;
  std::string seen_, piped_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int status_ = -1;
  bool killed_ = false;
};

// What /quit does here, where typing it ends the program.
const char kQuitHelp[] = "detach from the engine and end the program";

// The lines /help prints: the command language's own table.
std::vector<std::string> help_lines() {
  std::vector<std::string> lines;
  ChatHost host{[] { return 1; },
                [](const std::string &) { return std::optional<std::string>(); },
                [] { return std::vector<std::string>(); },
                [&](const std::string &line) { lines.push_back(line); },
                nullptr,
                kQuitHelp};
  char help[] = "/help";
  parse_input_command(help, host);
  return lines;
}

const char kPassword[] = "secret";

class TextFrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A line typed after the program ended fails the test; it must not
    // end it.
    ::signal(SIGPIPE, SIG_IGN);
    folder_ = std::make_unique<TempFolder>();
    dir_ = folder_->path();
    ASSERT_FALSE(dir_.empty());
    sim_ = std::make_unique<SimProcess>(dir_, QUIET_SCENARIO);
    password_file_ = write_password(kPassword, 0600);
  }
  void TearDown() override {
    if (HasFailure()) {
      if (sim_) std::cerr << "doru-sim log:\n" << sim_->text();
      if (text_)
        std::cerr << "ziruza-text stdout:\n"
                  << text_->out() << "ziruza-text stderr:\n"
                  << text_->err() << "its terminal:\n"
                  << text_->terminal() << "\n";
    }
    text_.reset();
    sim_.reset();
    folder_.reset();
  }

  // A run after another: a folder, an engine and a password file of its
  // own, the engine held by nobody.
  void next_run() {
    text_.reset();
    sim_.reset();
    dir_ = folder_->path() + "/run" + std::to_string(++runs_);
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    sim_ = std::make_unique<SimProcess>(dir_, QUIET_SCENARIO);
    password_file_ = write_password(kPassword, 0600);
  }

  std::string write_password(const std::string &password, mode_t mode) {
    std::string path = dir_ + "/password-" + std::to_string(files_++);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    std::string line = password + "\n";
    EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(fd);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }

  void start(std::vector<std::string> extra = {}, Input input = Input::pipe) {
    std::vector<std::string> args = {"--user", "alice", "--password-file", password_file_};
    args.insert(args.end(), extra.begin(), extra.end());
    text_ = std::make_unique<TextProcess>(dir_, args, input);
  }

  // With no password file: the password is asked on the terminal.
  void start_on_terminal() {
    text_ = std::make_unique<TextProcess>(dir_, std::vector<std::string>{"--user", "alice"}, Input::terminal);
  }

  // Joining General Chat is the last step of the login.
  void log_in(std::vector<std::string> extra = {}) {
    start(extra);
    ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;"));
  }

  void expect_orderly_end() {
    EXPECT_EQ(text_->wait(), 0);
    EXPECT_TRUE(sim_->got("WEX_CLIENT_DETACH;"));
    for (const std::string &shown : {text_->out(), text_->err()})
      EXPECT_EQ(shown.find(kPassword), std::string::npos) << "the password was printed";
  }

  std::unique_ptr<TempFolder> folder_;
  std::string dir_, password_file_;
  int files_ = 0;
  int runs_ = 0;
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<TextProcess> text_;
};

// What one output mode prints at each step of a session and of a loss of
// the engine, and what it checks of all it printed once the program ended.
struct OutputMode {
  const char *name;
  std::vector<std::string> args;
  // What a session adds to find the engine: nothing to look for it, or its
  // address; the runs that lose the engine always look for it.
  std::vector<std::string> session_engine;
  std::vector<std::string> logged_in;
  std::string arena;                 // after /arena
  std::vector<std::string> listed;   // after /refresh, Arena/Xbox first
  std::vector<std::string> joined;   // after /join Xbox
  std::string chat, pm;              // bob's chat line and private message
  std::string not_listed, missing;   // the language's refusals
  // After /status 2, the engine's loss, a line typed meanwhile, its return.
  std::string hosting, lost, not_sent, back;
  void (*leave)(TextProcess &);  // how the session ends
  void (*check_session)(const TextProcess &);
  void (*check_loss)(const TextProcess &);
};

void check_readable_session(const TextProcess &text) {
  std::vector<std::string> help = help_lines();
  std::string out = text.out();
  std::string block;
  for (const std::string &line : help) block += line + "\n";
  EXPECT_NE(out.find(block), std::string::npos) << "the help is not the table's, in its order";
  EXPECT_NE(out.find(std::string("\n/quit  ") + kQuitHelp + "\n"), std::string::npos);
  EXPECT_EQ(out.find("quit button"), std::string::npos) << "there is no quit button here";
  std::vector<std::string> lines = text.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "+ Arena/Xbox/Halo 2  users: 0/16"), 1);
}

void check_readable_loss(const TextProcess &text) {
  std::vector<std::string> lines = text.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "-- Chat room: Arena/Xbox"), 2);
}

// Every line of a --json run, each held to the schema and parsed.
std::vector<JsonObject> json_lines(const TextProcess &text) {
  const std::vector<std::string> lines = text.lines();
  EXPECT_TRUE(MatchesTheSchema(lines));
  std::vector<JsonObject> objects;
  for (const std::string &line : lines) {
    SCOPED_TRACE(line);
    objects.push_back(parsed(line));
  }
  return objects;
}

// The session's events are among the lines with their fields.
void check_json_session(const TextProcess &text) {
  std::map<std::string, std::vector<JsonObject>> by_event;
  for (JsonObject &json : json_lines(text)) {
    ASSERT_TRUE(std::holds_alternative<std::string>(json["event"]));
    ASSERT_TRUE(std::holds_alternative<std::string>(json["time"]));
    by_event[std::get<std::string>(json["event"])].push_back(json);
  }
  for (const char *event : {"notice", "engine_here", "attach", "not_logged_in", "user_data", "logged_in",
                            "connected_messenger", "chatmode", "joins_chat", "arena", "sub_arena", "chat", "pm",
                            "output"})
    EXPECT_TRUE(by_event.count(event)) << "no " << event;
  ASSERT_FALSE(by_event["engine_here"].empty());
  EXPECT_EQ(by_event["engine_here"][0]["address"], JsonValue(std::string("127.0.0.1")));
  EXPECT_EQ(by_event["engine_here"][0]["id"], JsonValue(20LL));
  ASSERT_FALSE(by_event["chat"].empty());
  EXPECT_EQ(by_event["chat"].back()["user"], JsonValue(std::string("bob")));
  EXPECT_EQ(by_event["chat"].back()["text"], JsonValue(std::string("hello alice")));
  EXPECT_EQ(by_event["chat"].back()["room"], JsonValue(std::string("Arena/Xbox")));
  ASSERT_FALSE(by_event["pm"].empty());
  EXPECT_EQ(by_event["pm"].back()["text"], JsonValue(std::string("later, alice")));
  // The help's lines are the last the language wrote, in the table's order.
  const std::vector<std::string> help = help_lines();
  const std::vector<JsonObject> &output = by_event["output"];
  ASSERT_GE(output.size(), help.size());
  for (size_t i = 0; i < help.size(); i++)
    EXPECT_EQ(output[output.size() - help.size() + i].at("text"), JsonValue(help[i])) << i;
}

// Each object of the loss and the return once, in this order.
void check_json_loss(const TextProcess &text) {
  std::vector<JsonObject> seen;
  for (JsonObject &json : json_lines(text)) {
    auto said = json.find("text");
    const bool told = said != json.end() &&
                      (said->second == JsonValue(std::string("Not connected to the engine; the line was not sent.")) ||
                       said->second == JsonValue(std::string("Connected to the engine at 127.0.0.1:34522 again.")));
    if (json["event"] == JsonValue(std::string("engine_lost")) || told) seen.push_back(json);
  }
  const std::vector<JsonObject> expected = {
      {{"event", std::string("engine_lost")}, {"id", 101LL}, {"address", std::string("127.0.0.1")}, {"port", 34522LL}},
      {{"event", std::string("error")}, {"text", std::string("Not connected to the engine; the line was not sent.")}},
      {{"event", std::string("notice")}, {"text", std::string("Connected to the engine at 127.0.0.1:34522 again.")}},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); i++) {
    seen[i].erase("time");
    EXPECT_EQ(seen[i], expected[i]) << i;
  }
}

const OutputMode kOutputModes[] = {
    {"readable",
     {},
     {},
     {"-- Logged in as alice", "-- Chat room: General Chat"},
     "\n-- Arena: Arena\n",
     {"\n+ Arena/Xbox  users:", "\n+ Arena/Lounge  users:"},
     {"-- Arena: Arena/Xbox\n", "+ Arena/Xbox/Locked Room  users: 0/8, locked", "-- Chat room: Arena/Xbox"},
     "] <bob> hello alice",
     "] PVT[bob]: later, alice",
     "-- No such arena is listed here",
     "-- Missing argument, or a user name over 16 characters",
     "\n-- Your status: hosting",
     "\n-- Lost contact with the engine at 127.0.0.1:34522; looking for it again...\n",
     "\n-- Not connected to the engine; the line was not sent.\n",
     "\n-- Connected to the engine at 127.0.0.1:34522 again.\n",
     [](TextProcess &p) { p.type("/quit"); },
     check_readable_session,
     check_readable_loss},
    {"json",
     {"--json"},
     {"--engine", "127.0.0.1:34522"},
     {"\"event\":\"user_data\",\"id\":40,\"user\":\"alice\"",
      "\"event\":\"chatmode\",\"id\":12,\"room\":\"General Chat\""},
     "\"event\":\"arena\",\"id\":43,\"arena\":\"Arena\"",
     {"\"event\":\"sub_arena\",\"id\":38,\"arena\":\"Arena/Xbox\"",
      "\"event\":\"sub_arena\",\"id\":38,\"arena\":\"Arena/Lounge\""},
     {"\"event\":\"arena\",\"id\":43,\"arena\":\"Arena/Xbox\"",
      "\"event\":\"sub_arena\",\"id\":38,\"arena\":\"Arena/Xbox/Locked Room\"",
      "\"event\":\"chatmode\",\"id\":12,\"room\":\"Arena/Xbox\""},
     "\"text\":\"hello alice\"",
     "\"text\":\"later, alice\"",
     "\"event\":\"error\",\"text\":\"No such arena is listed here\"",
     "\"event\":\"error\",\"text\":\"Missing argument, or a user name over 16 characters\"",
     "\"event\":\"arena_status\",\"id\":7,\"status\":2",
     "\"event\":\"engine_lost\"",
     "\"Not connected to the engine;",
     "\"Connected to the engine at 127.0.0.1:34522 again.\"",
     [](TextProcess &p) { p.close_input(); },
     check_json_session,
     check_json_loss},
};

std::string mode_name(const ::testing::TestParamInfo<OutputMode> &info) { return info.param.name; }
void PrintTo(const OutputMode &mode, std::ostream *out) { *out << mode.name; }

class TextSession : public TextFrontEnd, public ::testing::WithParamInterface<OutputMode> {};

TEST_P(TextSession, ArenasChatMessagesAndHelp) {
  const OutputMode &mode = GetParam();
  std::vector<std::string> args = mode.args;
  args.insert(args.end(), mode.session_engine.begin(), mode.session_engine.end());
  ASSERT_NO_FATAL_FAILURE(log_in(args));
  for (const std::string &shown : mode.logged_in) ASSERT_TRUE(text_->shows(shown));

  // Entering the top arena lists nothing; /refresh does.
  text_->type("/arena");
  ASSERT_TRUE(text_->shows(mode.arena));
  text_->type("/refresh");
  for (const std::string &shown : mode.listed) ASSERT_TRUE(text_->shows(shown));

  // A listed short name is entered by its full path, which lists what lies
  // below it, once.
  text_->type("/join Xbox");
  for (const std::string &shown : mode.joined) ASSERT_TRUE(text_->shows(shown));

  text_->type("gg all");
  ASSERT_TRUE(sim_->got("WEX_CLIENT_CHAT;gg all;"));
  sim_->control("say bob Arena/Xbox 'hello alice'");
  ASSERT_TRUE(text_->shows(mode.chat));

  text_->type("/pm bob see you");
  ASSERT_TRUE(sim_->got("WEX_CLIENT_PM;bob;see you;"));
  sim_->control("pm bob 'later, alice'");
  ASSERT_TRUE(text_->shows(mode.pm));

  // The language's refusals are told, and send nothing.
  text_->type("/join Nowhere");
  ASSERT_TRUE(text_->shows(mode.not_listed));
  text_->type("/pm bob");
  ASSERT_TRUE(text_->shows(mode.missing));

  // Printed lines cannot be taken back: /clear says so, and clears nothing.
  text_->type("/clear");
  ASSERT_TRUE(text_->shows("There is no chat pane here to clear: the lines printed stay."));

  text_->type("/help");
  std::vector<std::string> help = help_lines();
  ASSERT_FALSE(help.empty());
  ASSERT_TRUE(text_->shows(help.back()));

  mode.leave(*text_);
  expect_orderly_end();
  mode.check_session(*text_);
}

INSTANTIATE_TEST_SUITE_P(OutputModes, TextSession, ::testing::ValuesIn(kOutputModes), mode_name);

// How one output mode prints an invitation, the arena it enters and the
// refusal of an /accept with none to take.
struct InvitationMode {
  const char *name;
  std::vector<std::string> args;
  std::string invited;  // part of the invitation's line, to wait for
  void (*check_invitation)(const TextProcess &);
  std::string entered, none;
};

const char kInvitedArena[] = "Arena/Xbox/Halo 2";

void check_readable_invitation(const TextProcess &text) {
  const std::regex line(R"(\[[0-2][0-9]:[0-5][0-9]\] bob invites you to Arena/Xbox/Halo 2: come play)");
  const std::vector<std::string> lines = text.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return std::regex_match(l, line); }),
            1)
      << text.out();
}

void check_json_invitation(const TextProcess &text) {
  std::vector<JsonObject> invitations;
  for (JsonObject &json : json_lines(text))
    if (json["event"] == JsonValue(std::string("invite"))) invitations.push_back(json);
  ASSERT_EQ(invitations.size(), 1u) << text.out();
  EXPECT_TRUE(std::holds_alternative<std::string>(invitations[0]["time"]));
  invitations[0].erase("time");
  const JsonObject expected = {{"event", std::string("invite")}, {"id", 22LL},
                               {"user", std::string("bob")},     {"arena", std::string(kInvitedArena)},
                               {"when", std::string("now")},     {"text", std::string("come play")}};
  EXPECT_EQ(invitations[0], expected);
}

const InvitationMode kInvitationModes[] = {
    {"readable", {}, "bob invites you to", check_readable_invitation, "\n-- Arena: Arena/Xbox/Halo 2\n",
     "\nThere is no invitation to accept.\n"},
    {"json",
     {"--json"},
     "\"event\":\"invite\"",
     check_json_invitation,
     "\"event\":\"arena\",\"id\":43,\"arena\":\"Arena/Xbox/Halo 2\"",
     "\"event\":\"output\",\"text\":\"There is no invitation to accept.\""},
};

std::string invitation_mode_name(const ::testing::TestParamInfo<InvitationMode> &info) { return info.param.name; }
void PrintTo(const InvitationMode &mode, std::ostream *out) { *out << mode.name; }

class TextInvitation : public TextFrontEnd, public ::testing::WithParamInterface<InvitationMode> {};

// The invitation is printed, and /accept takes it once: the second finds
// none and sends nothing, which the chat line typed after it shows.
TEST_P(TextInvitation, IsPrintedAndAcceptedOnce) {
  const InvitationMode &mode = GetParam();
  ASSERT_NO_FATAL_FAILURE(log_in(mode.args));
  sim_->control(std::string("invite bob '") + kInvitedArena + "' come play");
  ASSERT_TRUE(text_->shows(mode.invited));
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_VECTOR;"), std::vector<std::string>{});

  text_->type("/accept");
  ASSERT_TRUE(sim_->got("WEX_CLIENT_VECTOR;Arena/Xbox/Halo 2;;"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_VECTOR;Arena/Xbox/Halo 2;1;"));
  ASSERT_TRUE(text_->shows(mode.entered));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;Arena/Xbox/Halo 2;alice;"));

  text_->type("/accept");
  ASSERT_TRUE(text_->shows(mode.none));
  text_->type("gg");
  ASSERT_TRUE(sim_->got("WEX_CLIENT_CHAT;gg;"));
  // From the messenger the top arena is entered first, on the way.
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_VECTOR;"),
            (std::vector<std::string>{"WEX_CLIENT_VECTOR;Arena;;", "WEX_CLIENT_VECTOR;Arena/Xbox/Halo 2;;"}));

  text_->type("/quit");
  expect_orderly_end();
  mode.check_invitation(*text_);
}

INSTANTIATE_TEST_SUITE_P(OutputModes, TextInvitation, ::testing::ValuesIn(kInvitationModes), invitation_mode_name);


// The engine's voice signalling, sent by doru-sim's control actions,
// prints the lines the window shows too.
TEST_F(TextFrontEnd, VoiceSignallingIsPrinted) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  const struct {
    const char *action;
    const char *sent;
    const char *shown;
  } steps[] = {
      {"voice-start", "WEX_CLIENT_SPEEX_START;", "-- Voice is on"},
      {"voice-on bob", "WEX_CLIENT_SPEEX_ON;bob;", "* bob starts talking"},
      {"ring 'carol <b>'", "WEX_CLIENT_SPEEX_RING;carol <b>;", "* carol <b> is calling you"},
      {"voice-off bob", "WEX_CLIENT_SPEEX_OFF;bob;", "* bob stops talking"},
      {"voice-stop", "WEX_CLIENT_SPEEX_STOP;", "-- Voice is off"},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.action);
    sim_->control(s.action);
    ASSERT_TRUE(sim_->sent(s.sent));
    ASSERT_TRUE(text_->shows(s.shown));
  }
}

// A user's picture is reported by its address, and nothing is fetched: the
// picture server of the test's own hears no request, not even by the end.
TEST_F(TextFrontEnd, AnAvatarIsReportedByItsAddressAndNeverFetched) {
  PictureServer pictures;
  pictures.serve("/carol.png", HttpOk("image/png", SolidPng(4, 4, 0x3366cc)));
  const std::string url = pictures.url("/carol.png");
  ASSERT_NO_FATAL_FAILURE(log_in());
  sim_->control("avatar carol " + url);
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_AVATAR;carol;" + url + ";"));
  ASSERT_TRUE(text_->shows("-- Avatar of carol: " + url));
  text_->type("/quit");
  expect_orderly_end();
  EXPECT_EQ(pictures.all_requests(), 0);
}

// The ways a user ends ziruza-text.
struct WayOut {
  const char *name;
  void (*leave)(TextProcess &);
};
const WayOut kWaysOut[] = {
    {"/quit", [](TextProcess &p) { p.type("/quit"); }},
    {"end of input", [](TextProcess &p) { p.close_input(); }},
    {"SIGTERM", [](TextProcess &p) { p.signal(SIGTERM); }},
    {"SIGINT", [](TextProcess &p) { p.signal(SIGINT); }},
};

// /quit, the end of the input, SIGTERM and SIGINT each detach before the end.
TEST_F(TextFrontEnd, EachWayOutDetaches) {
  for (const WayOut &way : kWaysOut) {
    SCOPED_TRACE(way.name);
    size_t detaches = sim_->count('<', "WEX_CLIENT_DETACH;");
    size_t logins = sim_->count('>', "WEX_CLIENT_JOINS_CHAT;General Chat;alice;");
    start();
    ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;", logins + 1));
    ASSERT_TRUE(text_->shows("-- Chat room: General Chat"));
    way.leave(*text_);
    EXPECT_EQ(text_->wait(), 0);
    EXPECT_TRUE(sim_->got("WEX_CLIENT_DETACH;", detaches + 1));
  }
}

// Lines that come before the login wait for it, and an input that ends
// ends the program only once they have run.
TEST_F(TextFrontEnd, LinesBeforeTheLoginWaitForIt) {
  start();
  text_->type("early bird");
  text_->type("/pm bob first");
  text_->close_input();
  EXPECT_EQ(text_->wait(), 0);
  std::vector<std::string> sent = sim_->received();
  auto at = [&](const std::string &d) { return std::find(sent.begin(), sent.end(), d) - sent.begin(); };
  ASSERT_LT(at("WEX_CLIENT_CHAT;early bird;"), at("WEX_CLIENT_PM;bob;first;"));
  ASSERT_LT(at("WEX_CLIENT_PM;bob;first;"), at("WEX_CLIENT_DETACH;"));
  EXPECT_LT(at("WEX_CLIENT_DETACH;"), static_cast<long>(sent.size()));
}

// Without a file the password is asked for on the terminal, which does not
// show it as it is typed.
TEST_F(TextFrontEnd, PasswordFromTheTerminalIsNotEchoed) {
  start_on_terminal();
  EXPECT_TRUE(text_->asks("Password for alice: "));
  text_->type(kPassword);
  EXPECT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;"));
  text_->type("/quit");
  EXPECT_EQ(text_->wait(), 0);
  EXPECT_EQ(text_->terminal().find(kPassword), std::string::npos) << "the terminal showed: " << text_->terminal();
  EXPECT_EQ(text_->out().find(kPassword), std::string::npos);
}

// A password file others may read, or one that is not a file of the user's,
// is refused before anything reaches the engine; so is a password on the
// command line and an engine port the library cannot speak to.
TEST_F(TextFrontEnd, RefusesWhatMightLeakOrCannotWork) {
  const struct {
    const char *name;
    mode_t mode;  // of the password file; 0 keeps the good one
    std::vector<std::string> extra;
    const char *told;
  } cases[] = {
      {"readable by the group", 0640, {}, "mode 0600"},
      {"readable by all", 0644, {}, "mode 0600"},
      {"read-only", 0400, {}, "mode 0600"},
      {"the password as an argument", 0, {"secret"}, "never given on the command line"},
      {"another port", 0, {"--engine", "127.0.0.1:4000"}, "port 34522 only"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = c.mode ? write_password(kPassword, c.mode) : password_file_;
    std::vector<std::string> args = {"--user", "alice", "--password-file", file};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    text_ = std::make_unique<TextProcess>(dir_, args);
    EXPECT_EQ(text_->wait(), 2);
    EXPECT_NE(text_->err().find(c.told), std::string::npos) << text_->err();
    EXPECT_EQ(text_->err().find(kPassword), std::string::npos);
  }
  EXPECT_TRUE(sim_->received().empty()) << "a refused start reached the engine";
}

// Another user interface, holding the engine before the program looks for
// it.
class OtherUi {
 public:
  // doru-sim may not listen yet: the request goes again until it answers.
  bool attach() {
    return eventually([&] {
      socket_.send_to(loopback(34522), "WEX_CLIENT_ATTACH;");
      return socket_.receive(200) == std::optional<std::string>("WEX_CLIENT_ATTACH;");
    });
  }
  // An answer to a sweep: doru-sim has read all that came before it.
  bool engine_answers() {
    return eventually([&] {
      socket_.send_to(loopback(34522), "WEX_CLIENT_DISCOVER;");
      return socket_.receive(200) == std::optional<std::string>("WEX_CLIENT_ENGINE_HERE;");
    });
  }
  // Whether doru-sim told it that it lost the engine, among what came.
  bool heard_detach() {
    std::vector<std::string> came = socket_.drain(300);
    return std::find(came.begin(), came.end(), "WEX_CLIENT_DETACH;") != came.end();
  }

 private:
  TestEngine socket_{"127.0.0.1", 0};
};

// The EXIT STATUS section of the manual: each status with the text of its
// entry.
std::map<int, std::string> documented_statuses() {
  std::map<int, std::string> statuses;
  const std::string manual = slurp(ZIRUZA_SOURCE_DIR "/data/ziruza-text.1");
  size_t from = manual.find("\n.SH EXIT STATUS\n");
  if (from == std::string::npos) return statuses;
  const size_t to = manual.find("\n.SH ", from + 1);
  const std::string section = manual.substr(from, to - from);
  const std::string entry = "\n.TP\n.B ";
  for (size_t at = section.find(entry); at != std::string::npos;) {
    const size_t next = section.find(entry, at + 1);
    std::string text = section.substr(at + entry.size(), next - at - entry.size());
    statuses[std::stoi(text)] = text;
    at = next;
  }
  return statuses;
}

class TextExit : public TextFrontEnd {
 protected:
  // With the login's options, and its output as JSON.
  void launch(std::vector<std::string> extra, Input input = Input::pipe, Output output = Output::file) {
    std::vector<std::string> args = {"--json", "--user", "alice", "--password-file", password_file_};
    args.insert(args.end(), extra.begin(), extra.end());
    text_ = std::make_unique<TextProcess>(dir_, args, input, output);
  }
  void logged_in_with_output_to_a_pipe() {
    launch({}, Input::pipe, Output::pipe);
    ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;"));
    ASSERT_TRUE(text_->pipe_shows("\"event\":\"login\""));
  }

  std::unique_ptr<OtherUi> other_;
};

// Each way the program ends, the status it ends with and what the manual
// says of that status; the engine hears DETACH whenever this program had
// it attached, logged in or not.  An error that ends a --json run is its
// last line on standard output too, as standard error words it.
TEST_F(TextExit, EachEndHasTheStatusTheManualGives) {
  const struct {
    const char *name;
    int status;
    const char *manual;  // words of the manual's entry for `status`
    const char *told;    // on standard error; nullptr: nothing
    bool detaches;       // the engine hears DETACH from this run
    std::function<void()> run;
    bool json = true;    // a run of --json
  } cases[] = {
      {"/quit", 0, "ended as asked", nullptr, true,
       [this] {
         launch({});
         ASSERT_TRUE(text_->shows("\"event\":\"login\""));
         text_->type("/quit");
       }},
      {"no user name and no terminal to ask it on", 1, "no login can be given", "the engine asks for a login: give --user", true,
       [this] { text_ = std::make_unique<TextProcess>(dir_, std::vector<std::string>{"--password-file", password_file_}); },
       false},
      {"a wrong option", 2, "wrong option", "Unknown option --no-such-option", false,
       [this] { launch({"--no-such-option"}); }},
      {"a password the engine refuses", 3, "refused the password", "the engine refused the password of", true,
       [this] {
         password_file_ = write_password("not-the-one", 0600);
         launch({});
         ASSERT_TRUE(text_->shows("\"event\":\"authentication_failed\""));
       }},
      {"the engine held by another front end", 4, "another front end holds the engine",
       "another front end holds the engine: give --takeover", false,
       [this] {
         other_ = std::make_unique<OtherUi>();
         ASSERT_TRUE(other_->attach()) << "doru-sim never accepted the other UI";
         launch({});
       }},
      {"taken over by another front end", 5, "took the engine over", nullptr, false,
       [this] {
         launch({});
         ASSERT_TRUE(text_->shows("\"event\":\"login\""));
         sim_->control("takeover");
       }},
      {"the reader of standard output gone", 141, "reader of standard output", nullptr, true,
       [this] {
         ASSERT_NO_FATAL_FAILURE(logged_in_with_output_to_a_pipe());
         text_->close_output();
         sim_->control("say bob 'General Chat' 'anyone?'");
       }},
      {"SIGPIPE sent", 141, "SIGPIPE", nullptr, true,
       [this] {
         ASSERT_NO_FATAL_FAILURE(logged_in_with_output_to_a_pipe());
         text_->signal(SIGPIPE);
       }},
  };
  const std::map<int, std::string> manual = documented_statuses();
  std::set<int> seen;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    seen.insert(c.status);
    other_.reset();
    if (text_) {
      ASSERT_NO_FATAL_FAILURE(next_run());
    }
    ASSERT_NO_FATAL_FAILURE(c.run());
    EXPECT_EQ(text_->wait(), c.status);
    EXPECT_FALSE(text_->killed()) << "a signal ended it";
    ASSERT_TRUE(manual.count(c.status)) << "the manual gives no status " << c.status;
    EXPECT_NE(manual.at(c.status).find(c.manual), std::string::npos) << manual.at(c.status);
    if (c.told) {
      EXPECT_NE(text_->err().find(std::string("ziruza-text: ") + c.told), std::string::npos) << text_->err();
    }
    if (c.told && c.json) {
      std::vector<std::string> lines = text_->lines();
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(MatchesTheSchema(lines));
      JsonObject last = parsed(lines.back());
      ASSERT_TRUE(std::holds_alternative<std::string>(last["text"])) << lines.back();
      EXPECT_EQ(last["event"], JsonValue(std::string("error")));
      EXPECT_NE(text_->err().find("ziruza-text: " + std::get<std::string>(last["text"]) + "\n"), std::string::npos)
          << lines.back() << "\n" << text_->err();
    }
    if (c.status == 2) {
      EXPECT_TRUE(sim_->received().empty()) << "a refused start reached the engine";
      continue;
    }
    if (c.detaches) {
      EXPECT_TRUE(sim_->got("WEX_CLIENT_DETACH;"));
    } else {
      // Any DETACH would have come before the sweep's answer; one from
      // here would leave the other front end's engine held by nobody.
      OtherUi late;
      ASSERT_TRUE(late.engine_answers());
      EXPECT_EQ(sim_->count('<', "WEX_CLIENT_DETACH;"), 0u);
      EXPECT_EQ(sim_->count('<', "WEX_CLIENT_TAKEOVER;"), 0u);
    }
    for (const std::string &shown : {text_->out(), text_->err()}) {
      EXPECT_EQ(shown.find(kPassword), std::string::npos) << "the password was printed";
      EXPECT_EQ(shown.find("not-the-one"), std::string::npos) << "the password was printed";
    }
  }
  // The manual gives no status that no end here brings.
  for (const auto &[status, text] : manual) EXPECT_TRUE(seen.count(status)) << "no case for status " << status;
}

// Another front end holds the engine: it is taken over only with
// --takeover, or with a yes typed on the terminal when one is asked.
TEST_F(TextExit, AnEngineHeldElsewhereIsTakenOverOnlyWhenAllowed) {
  const struct {
    const char *name;
    std::vector<std::string> extra;
    Input input;
    const char *answer;  // typed on the terminal; nullptr: nothing is asked
    bool takes_over;
  } cases[] = {
      {"--takeover", {"--takeover"}, Input::pipe, nullptr, true},
      {"a yes on the terminal", {}, Input::terminal, "y", true},
      {"a no on the terminal", {}, Input::terminal, "n", false},
      {"nothing typed on the terminal", {}, Input::terminal, "", false},
  };
  const char kQuestion[] = "Another front end holds the engine. Take it over? [y/N] ";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    other_.reset();
    if (text_) {
      ASSERT_NO_FATAL_FAILURE(next_run());
    }
    other_ = std::make_unique<OtherUi>();
    ASSERT_TRUE(other_->attach()) << "doru-sim never accepted the other UI";
    launch(c.extra, c.input);
    if (c.answer) {
      ASSERT_TRUE(text_->asks(kQuestion));
      text_->type(c.answer);
    }
    if (c.takes_over) {
      EXPECT_TRUE(sim_->got("WEX_CLIENT_TAKEOVER;"));
      ASSERT_TRUE(text_->shows("\"event\":\"login\""));
      EXPECT_TRUE(other_->heard_detach()) << "the other front end was not told";
      text_->type("/quit");
      EXPECT_EQ(text_->wait(), 0);
    } else {
      EXPECT_EQ(text_->wait(), 4);
      EXPECT_EQ(sim_->count('<', "WEX_CLIENT_TAKEOVER;"), 0u);
    }
  }
}

// Standard input ends a line at LF only: what another program's text holds
// (a CR, a NUL, U+2029, a byte that is no UTF-8) never becomes a line of
// its own, and the line that holds it is refused whole.  Were any split,
// the /quit after it would end the program.
TEST_F(TextFrontEnd, OnlyLfEndsALineAndControlCharactersRefuseIt) {
  ASSERT_NO_FATAL_FAILURE(log_in({"--json"}));
  ASSERT_TRUE(text_->shows("\"event\":\"login\""));
  const struct {
    const char *name;
    std::string typed;
    const char *refusal;  // nullptr: sent
  } lines[] = {
      {"CR", "cr\r/quit\n", "control character"},
      {"NUL", std::string("nul\0/quit\n", 10), "control character"},
      {"U+2029", "ps\xe2\x80\xa9/quit\n", "control character"},
      {"U+2028", "ls\xe2\x80\xa8/quit\n", "control character"},
      {"DEL", "del\x7f\n", "control character"},
      {"C1", "c1\xc2\x85/quit\n", "control character"},
      {"no UTF-8", "bad \xff\n", "not valid UTF-8"},
      {"CR LF", "sent\r\n", nullptr},
  };
  size_t refused = 0;
  for (const auto &l : lines) {
    SCOPED_TRACE(l.name);
    text_->type_bytes(l.typed);
    if (l.refusal) {
      ++refused;
      EXPECT_TRUE(eventually([&] {
        const std::string out = text_->out();
        size_t times = 0;
        for (size_t at = out.find("\"event\":\"error\""); at != std::string::npos;
             at = out.find("\"event\":\"error\"", at + 1))
          times++;
        return times >= refused;
      }));
      EXPECT_NE(text_->out().find(l.refusal), std::string::npos);
    }
  }
  ASSERT_TRUE(sim_->got("WEX_CLIENT_CHAT;sent;"));
  text_->type("/quit");
  expect_orderly_end();
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_CHAT;"), std::vector<std::string>{"WEX_CLIENT_CHAT;sent;"});
  EXPECT_TRUE(MatchesTheSchema(text_->lines()));
}

// A zone whose local time is now in the evening, between 18:00 and 20:00:
// its POSIX name, and its offset as RFC 3339 writes it.
std::pair<std::string, std::string> evening_zone() {
  GDateTime *now = g_date_time_new_now_utc();
  int offset = (18 - g_date_time_get_hour(now) + 24) % 24;
  g_date_time_unref(now);
  if (offset > 12) offset -= 24;
  // POSIX counts west of UTC as positive.
  char posix[16], rfc3339[8];
  snprintf(posix, sizeof posix, "ZZZ%+d", -offset);
  snprintf(rfc3339, sizeof rfc3339, "%c%02d:00", offset < 0 ? '-' : '+', offset < 0 ? -offset : offset);
  return {posix, rfc3339};
}

// In the evening of the program's zone the stamps read 18 or 19, not 6 or
// 7, and a JSON time carries the zone's offset; the session says when it
// is ready, and its own chat lines are marked.
TEST_F(TextFrontEnd, TimesLoginAndOwnLinesInEachOutput) {
  const auto [zone, offset] = evening_zone();
  const std::regex stamp(R"(\[(1[89]|20):[0-5][0-9]\] <bob> evening all)");
  const std::regex rfc3339("^[0-9]{4}-[0-9]{2}-[0-9]{2}T(1[89]|20):[0-5][0-9]:[0-5][0-9]\\" + offset + "$");
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "readable");
    if (text_) {
      ASSERT_NO_FATAL_FAILURE(next_run());
    }
    std::vector<std::string> args = {"--user", "alice", "--password-file", password_file_};
    if (json) args.push_back("--json");
    text_ = std::make_unique<TextProcess>(dir_, args, Input::pipe, Output::file, zone);
    ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;"));
    text_->type("hi there");
    ASSERT_TRUE(sim_->sent("WEX_CLIENT_CHAT;General Chat;alice;hi there;"));
    sim_->control("say bob 'General Chat' 'evening all'");
    ASSERT_TRUE(text_->shows("evening all"));
    text_->type("/quit");
    expect_orderly_end();
    if (!json) {
      const std::vector<std::string> lines = text_->lines();
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return std::regex_match(l, stamp); }),
                1)
          << text_->out();
      EXPECT_EQ(text_->out().find("\"event\":\"login\""), std::string::npos) << "JSON in the readable output";
      continue;
    }
    std::vector<JsonObject> chats, logins;
    size_t chatmode_at = 0, login_at = 0, index = 0;
    for (JsonObject &line : json_lines(*text_)) {
      ++index;
      ASSERT_TRUE(std::holds_alternative<std::string>(line["time"]));
      EXPECT_TRUE(std::regex_match(std::get<std::string>(line["time"]), rfc3339)) << std::get<std::string>(line["time"]);
      line.erase("time");
      if (line["event"] == JsonValue(std::string("chat"))) chats.push_back(line);
      if (line["event"] == JsonValue(std::string("login"))) {
        logins.push_back(line);
        login_at = index;
      }
      if (line["event"] == JsonValue(std::string("chatmode")) && !chatmode_at) chatmode_at = index;
    }
    EXPECT_EQ(logins, (std::vector<JsonObject>{{{"event", std::string("login")},
                                                {"user", std::string("alice")},
                                                {"room", std::string("General Chat")},
                                                {"mode", std::string("messenger")}}}));
    EXPECT_LT(chatmode_at, login_at) << "ready before the room was entered";
    const JsonObject own = {{"event", std::string("chat")}, {"id", 11LL},          {"room", std::string("General Chat")},
                            {"user", std::string("alice")}, {"text", std::string("hi there")}, {"me", true}};
    const JsonObject bobs = {{"event", std::string("chat")}, {"id", 11LL},          {"room", std::string("General Chat")},
                             {"user", std::string("bob")},   {"text", std::string("evening all")}, {"me", false}};
    EXPECT_EQ(chats, (std::vector<JsonObject>{own, bobs}));
  }
}

// Nothing in the password file's place holds the start: a pipe nobody
// writes to would block an ordinary open, and a link may lead anywhere.
TEST_F(TextFrontEnd, APipeOrALinkAsThePasswordFileIsRefusedAtOnce) {
  const std::string pipe = dir_ + "/password-pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string link = dir_ + "/password-link";
  ASSERT_EQ(symlink(password_file_.c_str(), link.c_str()), 0);
  const struct {
    const std::string &file;
    const char *told;
  } cases[] = {{pipe, "is not a regular file"}, {link, "is a symbolic link"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    text_ = std::make_unique<TextProcess>(dir_, std::vector<std::string>{"--user", "alice", "--password-file", c.file});
    EXPECT_EQ(text_->wait(), 2);
    EXPECT_NE(text_->err().find(c.told), std::string::npos) << text_->err();
  }
  EXPECT_TRUE(sim_->received().empty()) << "a refused start reached the engine";
}

// A signal while the password is asked for ends the program as anywhere
// else and gives the terminal its echo back.
TEST_F(TextFrontEnd, EachEndingSignalAtThePasswordPromptEndsInOrderWithTheEchoBack) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    start_on_terminal();
    ASSERT_TRUE(text_->asks("Password for alice: "));
    EXPECT_FALSE(text_->echoes()) << "the password would show as it is typed";
    text_->signal(sig);
    EXPECT_EQ(text_->wait(), 0);
    EXPECT_TRUE(text_->echoes()) << "the terminal was left without its echo";
  }
  EXPECT_EQ(starting_with(sim_->received(), "WEX_CLIENT_LOGIN;"), std::vector<std::string>{});
}

// The engine killed mid-session and started again.  The silence and probe
// times are shortened through the environment, so a loss takes seconds.
class TextLiveness : public TextFrontEnd {
 protected:
  ShortLiveness liveness_{"1500,1500"};

  // A doru-sim started again in the same world, with a log of its own.
  void restart_engine() {
    std::string again = dir_ + "/again" + std::to_string(++restarts_);
    ASSERT_EQ(mkdir(again.c_str(), 0755), 0);
    sim_ = std::make_unique<SimProcess>(again, QUIET_SCENARIO);
  }

  int restarts_ = 0;
};

class TextLossInEachMode : public TextLiveness, public ::testing::WithParamInterface<OutputMode> {};

// In Arena/Xbox as a host, the engine killed, a line typed while it is
// gone, the engine back: the program logs in again with the password of
// this run and goes back to the same arena, room and status.
TEST_P(TextLossInEachMode, EngineGoneAndBackTakesTheUserBackToTheSameArenaRoomAndStatus) {
  const OutputMode &mode = GetParam();
  ASSERT_NO_FATAL_FAILURE(log_in(mode.args));
  text_->type("/arena");
  ASSERT_TRUE(text_->shows(mode.arena));
  text_->type("/refresh");
  ASSERT_TRUE(text_->shows(mode.listed.front()));
  text_->type("/join Xbox");
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;Arena/Xbox;alice;"));
  text_->type("/status 2");
  ASSERT_TRUE(text_->shows(mode.hosting));

  sim_->kill_now();
  ASSERT_TRUE(text_->shows(mode.lost));
  text_->type("anyone there?");
  ASSERT_TRUE(text_->shows(mode.not_sent));

  ASSERT_NO_FATAL_FAILURE(restart_engine());
  EXPECT_TRUE(sim_->got("WEX_CLIENT_ATTACH;"));
  EXPECT_TRUE(sim_->got("WEX_CLIENT_LOGIN;alice;********;"));
  EXPECT_TRUE(sim_->got("WEX_CLIENT_VECTOR;Arena/Xbox;;"));
  EXPECT_TRUE(sim_->got("WEX_CLIENT_CHATMODE;Arena/Xbox;"));
  EXPECT_TRUE(sim_->got("WEX_CLIENT_ARENA_STATUS;2;1;"));
  EXPECT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;Arena/Xbox;alice;"));
  ASSERT_TRUE(text_->shows(mode.back));

  // Lines go out again; the one typed while the engine was gone never did.
  text_->type("back again");
  EXPECT_TRUE(sim_->got("WEX_CLIENT_CHAT;back again;"));
  EXPECT_EQ(sim_->count('<', "WEX_CLIENT_CHAT;anyone there?;"), 0u);
  text_->type("/quit");
  expect_orderly_end();
  mode.check_loss(*text_);
}

INSTANTIATE_TEST_SUITE_P(OutputModes, TextLossInEachMode, ::testing::ValuesIn(kOutputModes), mode_name);

// Stopped while the engine floods it, the program is told of the datagrams
// the kernel dropped once it runs again, by the core within a second, as a
// sum: the window's line, or in JSON the event of the schema for drops; no
// line for each gap the library found.
struct DropsMode {
  const char *name;
  std::vector<std::string> args;
  std::regex told;  // one line of the sum; its first group the count
};

class TextDrops : public TextLiveness, public ::testing::WithParamInterface<DropsMode> {};

TEST_P(TextDrops, DatagramsDroppedWhileStoppedAreToldAsASum) {
  const DropsMode &mode = GetParam();
  constexpr int kFlood = 60000;
  sim_.reset();
  const std::string flooding = dir_ + "/flood";
  ASSERT_EQ(mkdir(flooding.c_str(), 0755), 0);
  sim_ = std::make_unique<SimProcess>(
      flooding, QUIET_SCENARIO,
      std::vector<std::string>{"--flood", "hold=1,count=" + std::to_string(kFlood) + ",rate=0,mix=chat:1"});
  ASSERT_NO_FATAL_FAILURE(log_in(mode.args));
  text_->signal(SIGSTOP);
  sim_->signal(SIGUSR1);
  const bool flooded = sim_->sent("WEX_CLIENT_CHAT;General Chat;flood" + std::to_string((kFlood - 1) % 500) +
                                  ";flood line " + std::to_string(kFlood - 1) + ";");
  text_->signal(SIGCONT);
  ASSERT_TRUE(flooded) << "the flood did not end";
  ASSERT_TRUE(eventually([&] {
    for (const std::string &line : text_->lines())
      if (std::regex_search(line, mode.told)) return true;
    return false;
  })) << "the loss was not told";
  text_->type("/quit");
  expect_orderly_end();

  long told = 0;
  for (const std::string &line : text_->lines()) {
    std::smatch count;
    if (std::regex_search(line, count, mode.told)) told += std::stol(count[1].str());
    EXPECT_EQ(line.find("datagrams from the engine lost"), std::string::npos) << "a line for a gap: " << line;
  }
  EXPECT_GT(told, 0);
  EXPECT_LT(told, kFlood);
  if (mode.args.empty()) return;
  EXPECT_TRUE(MatchesTheSchema(text_->lines()));
}

const DropsMode kDropsModes[] = {
    {"readable", {}, std::regex("^-- ([0-9]+) datagrams? from the engine (?:were|was) lost in the last [0-9]+ s$")},
    {"json", {"--json"}, std::regex(R"("event":"datagrams_lost","id":100,"count":([0-9]+)\})")},
};

std::string drops_mode_name(const ::testing::TestParamInfo<DropsMode> &param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(OutputModes, TextDrops, ::testing::ValuesIn(kDropsModes), drops_mode_name);

// An engine that never comes back: every way out still ends in order.
TEST_F(TextLiveness, EachWayOutEndsWhileTheEngineIsGone) {
  for (const WayOut &way : kWaysOut) {
    SCOPED_TRACE(way.name);
    if (text_) {
      ASSERT_NO_FATAL_FAILURE(restart_engine());
    }
    ASSERT_NO_FATAL_FAILURE(log_in());
    sim_->kill_now();
    ASSERT_TRUE(text_->shows("-- Lost contact with the engine"));
    way.leave(*text_);
    EXPECT_EQ(text_->wait(), 0);
  }
}

// A line typed into an engine that has just died comes back, once the loss
// is known, as one the engine may never have had, in either output; one
// typed after that is refused.  The silence time is long, so that only the
// line can find the loss.
class TextLongSilence : public TextLiveness {
 protected:
  ShortLiveness long_silence_{"600000,1500"};
};

TEST_F(TextLongSilence, ALineTypedIntoADeadEngineComesBackAsNotDelivered) {
  const struct {
    const char *name;
    std::vector<std::string> args;
    std::string marked;
  } cases[] = {
      {"readable", {}, "] <alice> ok see you (not delivered)\n"},
      {"json", {"--json"}, R"("event":"not_delivered","kind":"chat","user":"alice","text":"ok see you"})"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (text_) {
      ASSERT_NO_FATAL_FAILURE(restart_engine());
    }
    ASSERT_NO_FATAL_FAILURE(log_in(c.args));
    sim_->kill_now();
    text_->type("ok see you");
    EXPECT_TRUE(text_->shows(c.marked));
    text_->type("hello?");
    EXPECT_TRUE(text_->shows("Not connected to the engine; the line was not sent."));
    EXPECT_EQ(text_->out().find("hello? (not delivered)"), std::string::npos);
    if (!c.args.empty()) {
      EXPECT_TRUE(MatchesTheSchema(text_->lines()));
    }
    text_->type("/quit");
    EXPECT_EQ(text_->wait(), 0);
  }
}

// A password typed on the terminal is kept for the run: the engine back at
// the same address gets it again without a second question.
TEST_F(TextLiveness, PasswordTypedThisRunLogsInAgain) {
  start_on_terminal();
  EXPECT_TRUE(text_->asks("Password for alice: "));
  text_->type(kPassword);
  EXPECT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;"));

  sim_->kill_now();
  EXPECT_TRUE(text_->shows("-- Lost contact with the engine"));
  ASSERT_NO_FATAL_FAILURE(restart_engine());
  EXPECT_TRUE(sim_->got("WEX_CLIENT_LOGIN;alice;********;"));
  EXPECT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;"));
  EXPECT_TRUE(text_->shows(" again.\n"));

  text_->type("/quit");
  EXPECT_EQ(text_->wait(), 0);
  EXPECT_TRUE(sim_->got("WEX_CLIENT_DETACH;"));
  EXPECT_EQ(text_->asked("Password for alice: "), 1u) << "asked again: " << text_->terminal();
  EXPECT_EQ(text_->terminal().find(kPassword), std::string::npos) << "the terminal showed: " << text_->terminal();
  EXPECT_EQ(text_->out().find(kPassword), std::string::npos);
}

// The engine restarted at once, long before the silence is over: the new
// one holds no session of the program's, which its probe finds out; being
// the same user's engine at the same address, it gets the password of this
// run again, and the program says it is the same engine.
TEST_F(TextLiveness, AnEngineRestartedAtOnceIsNoticedAndLoggedInAgain) {
  start_on_terminal();
  EXPECT_TRUE(text_->asks("Password for alice: "));
  text_->type(kPassword);
  EXPECT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;"));

  sim_->kill_now();
  ASSERT_NO_FATAL_FAILURE(restart_engine());
  EXPECT_TRUE(sim_->got("WEX_CLIENT_LOGIN;alice;********;"));
  EXPECT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;"));
  EXPECT_TRUE(text_->shows("-- Connected to the engine at 127.0.0.1:34522 again.\n"));
  EXPECT_EQ(text_->asked("Password for alice: "), 1u) << "asked again: " << text_->terminal();

  text_->type("/quit");
  EXPECT_EQ(text_->wait(), 0);
}

// Whether the impostor got `datagram`, waiting for it.
bool impostor_got(const Impostor &impostor, const std::string &datagram) {
  return eventually([&] {
    const std::vector<std::string> all = impostor.received();
    return std::find(all.begin(), all.end(), datagram) != all.end();
  });
}

// Where the password of the run came from, and whether there is a terminal
// to ask on once another engine asks for a login.
struct PasswordSource {
  const char *name;
  bool typed;     // on the terminal at the start, or else from the file
  Input input;
};
const PasswordSource kPasswordSources[] = {
    {"FileWithNoTerminal", false, Input::pipe},
    {"FileOnATerminal", false, Input::terminal},
    {"Typed", true, Input::terminal},
};

// Another engine than the lost one: another user's program on its address
// and port once it is gone, or another address at the engine port.  (One
// on another port is never taken for an engine at all.)
struct OtherEngine {
  const char *name;
  const char *address;
  uid_t owner;
  const char *named;  // as the user is told which engine asks
};
const OtherEngine kOtherEngines[] = {
    {"AnotherUser", "127.0.0.1", 65534, "127.0.0.1:34522, run by nobody"},
    {"AnotherAddress", "10.9.0.1", 0, "10.9.0.1:34522, run by root"},
};

using Stranger = std::tuple<PasswordSource, OtherEngine>;
std::string stranger_name(const ::testing::TestParamInfo<Stranger> &info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}
void PrintTo(const PasswordSource &source, std::ostream *out) { *out << source.name; }
void PrintTo(const OtherEngine &engine, std::ostream *out) { *out << engine.name; }

class TextLossToAnotherEngine : public TextLiveness, public ::testing::WithParamInterface<Stranger> {};

// Logged in, the engine lost, and another engine answers and asks for a
// login: the password of this run is never sent to it.  The user is asked
// for one on the terminal, and what they type goes to the new engine; with
// no terminal to ask on, the program says so and ends.
TEST_P(TextLossToAnotherEngine, NeverGetsThePasswordOfThisRun) {
  const PasswordSource &source = std::get<0>(GetParam());
  const OtherEngine &other = std::get<1>(GetParam());
  const char kAnotherPassword[] = "for-the-other";
  if (std::string(other.address) != "127.0.0.1") {
    Ran added = run_bounded({"ip", "addr", "add", std::string(other.address) + "/32", "dev", "lo"});
    ASSERT_TRUE(added.ok()) << added.err;
  }
  if (source.typed) {
    start_on_terminal();
    ASSERT_TRUE(text_->asks("Password for alice: "));
    text_->type(kPassword);
  } else {
    start({}, source.input);
  }
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;"));
  sim_->kill_now();
  ASSERT_TRUE(text_->shows("-- Lost contact with the engine at 127.0.0.1:34522;"));

  Impostor impostor(other.address, 34522, other.owner);
  ASSERT_TRUE(text_->shows("-- Engine at " + impostor.where() + "\n"));
  ASSERT_TRUE(impostor_got(impostor, "WEX_CLIENT_GETSTATE;"));
  const size_t asked_before = source.typed ? 1 : 0;
  if (source.input == Input::pipe) {
    EXPECT_EQ(text_->wait(), 1);
    EXPECT_NE(text_->err().find("no terminal to ask the password on"), std::string::npos) << text_->err();
    EXPECT_NE(text_->err().find(std::string("the engine at ") + other.named + " is not"), std::string::npos)
        << text_->err();
    EXPECT_TRUE(starting_with(impostor.received(), "WEX_CLIENT_LOGIN;").empty());
  } else {
    // Not asked, the program may well have sent the kept one: that is
    // looked for below all the same.
    const bool asked = text_->asks("Password for alice: ", asked_before + 1);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(text_->asks(std::string("Logging in to the engine at ") + other.named));
    if (asked) {
      text_->type(kAnotherPassword);
      EXPECT_TRUE(impostor_got(impostor, std::string("WEX_CLIENT_LOGIN;alice;") + kAnotherPassword + ";"));
    }
    text_->type("/quit");
    EXPECT_EQ(text_->wait(), 0);
    EXPECT_EQ(text_->asked("Password for alice: "), asked_before + 1) << text_->terminal();
  }
  for (const std::string &datagram : impostor.received())
    EXPECT_EQ(datagram.find(kPassword), std::string::npos) << "the other engine got " << datagram;
  for (const std::string &shown : {text_->out(), text_->err(), text_->terminal()})
    EXPECT_EQ(shown.find(kPassword), std::string::npos) << "the password was shown";
}

INSTANTIATE_TEST_SUITE_P(Strangers, TextLossToAnotherEngine,
                         ::testing::Combine(::testing::ValuesIn(kPasswordSources), ::testing::ValuesIn(kOtherEngines)),
                         stranger_name);

// Nothing of GTK reaches the binary, not even through another library.
// A flood of chat lines while nobody reads standard output: the program
// goes on applying events, its memory stays bounded, and once its output is
// read again it tells how many lines it dropped and still answers a command.
TEST_F(TextFrontEnd, AFloodWhileStandardOutputIsNotReadStaysBoundedAndIsToldOnceRead) {
  constexpr long kFlood = 400000;
  const struct {
    const char *what;
    std::vector<std::string> args;
    std::regex dropped;
  } cases[] = {
      {"readable", {}, std::regex("-- ([0-9]+) events? from the engine (was|were) lost")},
      {"json", {"--json"}, std::regex("\\{\"time\":\"[^\"]*\",\"event\":\"dropped\",\"count\":([0-9]+)\\}")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    next_run();
    sim_ = std::make_unique<SimProcess>(
        dir_, QUIET_SCENARIO, std::vector<std::string>{"--flood", "count=" + std::to_string(kFlood) + ",hold=1,mix=chat:4,ping:3,sub:2,join:1"});
    std::vector<std::string> args = {"--user", "alice", "--password-file", password_file_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    text_ = std::make_unique<TextProcess>(dir_, args, Input::pipe, Output::pipe);
    ASSERT_TRUE(sim_->sent("WEX_CLIENT_JOINS_CHAT;General Chat;alice;"));
    sim_->signal(SIGUSR1);
    // Every datagram of the flood names a flood user or a Flood arena.
    auto flood_sent = [&] {
      const std::string log = sim_->text();
      size_t n = 0;
      for (size_t at = log.find("lood"); at != std::string::npos; at = log.find('\n', at), at = log.find("lood", at)) n++;
      return n;
    };
    size_t most = 0;
    ASSERT_TRUE(eventually([&] {
      most = std::max(most, text_->resident_bytes());
      return flood_sent() >= size_t(kFlood);
    }));
    most = std::max(most, text_->resident_bytes());
    ASSERT_GT(most, 0u) << "the program ended during the flood";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer keeps freed memory aside, and its own beside it.
    constexpr size_t kMostResident = size_t(64) << 20;
    EXPECT_LT(most, kMostResident) << "resident at most " << most / 1024 << " KiB";
#endif
    std::cerr << c.what << ": resident at most " << most / 1024 << " KiB during the flood\n";
    text_->type("/help");
    ASSERT_TRUE(text_->pipe_shows(help_lines().front()));
    std::smatch told;
    const std::string piped = text_->piped();
    ASSERT_TRUE(std::regex_search(piped, told, c.dropped)) << piped.substr(0, 2000);
    EXPECT_GT(std::stoull(told[1].str()), 0u);
    EXPECT_LT(told.position(0), piped.find(help_lines().front())) << "the drops are told before the answer";
    text_->type("/quit");
    EXPECT_EQ(text_->wait(), 0);
  }
}

TEST(TextBinary, LinksNoGtk) {
  Ran ldd = run_bounded({"ldd", ZIRUZA_TEXT_BIN});
  ASSERT_TRUE(ldd.ok()) << ldd.err;
  EXPECT_NE(ldd.out.find("libglib-2.0"), std::string::npos) << ldd.out;
  for (const char *toolkit : {"libgtk", "libgdk", "libatk", "libpango", "libcairo", "libX11"})
    EXPECT_EQ(ldd.out.find(toolkit), std::string::npos) << ldd.out;
  Ran symbols = run_bounded({"nm", "-D", "--undefined-only", ZIRUZA_TEXT_BIN});
  ASSERT_TRUE(symbols.ok()) << symbols.err;
  for (const char *prefix : {" gtk_", " gdk_"}) EXPECT_EQ(symbols.out.find(prefix), std::string::npos);
}

}  // namespace
}  // namespace testing_support
