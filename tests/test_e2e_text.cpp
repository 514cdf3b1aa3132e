// ziruza-text against a whole doru-sim in the quiet world: each test has its
// own network namespace (tests/netns-run), typed lines go to the program's
// standard input, and what it printed and what the engine logged are read
// back.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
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

// One run of ziruza-text: its standard input a pipe or a terminal the test
// writes to, its outputs kept in files.
class TextProcess {
 public:
  TextProcess(const std::string &dir, const std::vector<std::string> &args, Input input = Input::pipe)
      : out_(dir + "/text.stdout"), err_(dir + "/text.stderr"), terminal_(input == Input::terminal) {
    int in[2] = {-1, -1};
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
      dup2(out, 1);
      dup2(err, 2);
      setenv("LC_ALL", "C", 1);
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
  }
  ~TextProcess() {
    close_input();
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  TextProcess(const TextProcess &) = delete;
  TextProcess &operator=(const TextProcess &) = delete;

  void type(const std::string &line) {
    std::string l = line + "\n";
    ASSERT_EQ(write(input_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  void signal(int sig) { kill(pid_, sig); }
  // The exit status (128 + the signal when killed), or -1 when it still
  // runs after the guard time.
  int wait() {
    eventually([&] { return poll(); });
    return status_;
  }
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
  // Waits until the terminal showed `question` `times` times.
  bool asks(const std::string &question, size_t times = 1) {
    return eventually([&] { return asked(question) >= times; });
  }

 private:
  bool poll() {
    int st;
    if (status_ < 0 && waitpid(pid_, &st, WNOHANG) == pid_)
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_ >= 0;
  }
  std::string out_, err_;
  bool terminal_;
  std::string seen_;
  pid_t pid_ = -1;
  int input_ = -1;
  int status_ = -1;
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

// The same password from the file would fail again: the program ends.
TEST_F(TextFrontEnd, WrongPasswordFromTheFileEnds) {
  password_file_ = write_password("not-the-one", 0600);
  start();
  EXPECT_EQ(text_->wait(), 1);
  EXPECT_NE(text_->out().find("-- Your password is wrong"), std::string::npos);
  EXPECT_EQ(sim_->count('<', "WEX_CLIENT_LOGIN;alice;********;"), 1u);
  EXPECT_EQ(text_->out().find("not-the-one"), std::string::npos);
  EXPECT_EQ(text_->err().find("not-the-one"), std::string::npos);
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

// Another engine where the lost one was: whoever answers a sweep or a
// probe is the engine to the library, at the address it answered from.
// This one hears them on the engine's address but answers from a socket of
// its own at `address`:`port` (0: any free port), attaches the client and
// asks it to log in, as an engine that has never seen it would.
class Impostor {
 public:
  // `owner`: the user whose socket answers.  The sweeps and probes to the
  // engine port of 127.0.0.1 are caught by a socket of their own unless the
  // answering one is there.
  Impostor(const char *address, uint16_t port, uid_t owner) : address_(address), answering_(address, port, owner) {
    if (address_ != "127.0.0.1" || port != 34522) {
      listening_ = std::make_unique<TestEngine>("127.0.0.1", 34522);
      threads_.emplace_back([this] { serve(*listening_, false); });
    }
    threads_.emplace_back([this] { serve(answering_, true); });
  }
  ~Impostor() {
    stop_ = true;
    for (std::thread &t : threads_) t.join();
  }
  Impostor(const Impostor &) = delete;
  Impostor &operator=(const Impostor &) = delete;

  // Where the client is told the engine is, as ziruza-text shows it.
  std::string where() const { return address_ + ":" + std::to_string(answering_.port()); }
  // Every datagram either socket got, in order.
  std::vector<std::string> received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  bool got(const std::string &datagram) const {
    return eventually([&] {
      std::vector<std::string> all = received();
      return std::find(all.begin(), all.end(), datagram) != all.end();
    });
  }

 private:
  // `engine`: the socket the client takes for its engine.
  void serve(TestEngine &socket, bool engine) {
    static const std::pair<const char *, const char *> kAnswers[] = {
        {"WEX_CLIENT_ATTACH;", "WEX_CLIENT_ATTACH;"},
        {"WEX_CLIENT_GETSTATE;", "WEX_CLIENT_NOT_LOGGED_IN;;;"},
    };
    while (!stop_) {
      std::optional<std::string> datagram = socket.receive(50);
      if (!datagram) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(*datagram);
      }
      // A sweep or a probe comes to either socket, by whether the client
      // has taken this one for its engine yet.
      if (*datagram == "WEX_CLIENT_DISCOVER;") answering_.send_to(socket.client, "WEX_CLIENT_ENGINE_HERE;");
      if (!engine) continue;
      for (const auto &[request, answer] : kAnswers)
        if (*datagram == request) socket.reply(answer);
    }
  }

  std::string address_;
  TestEngine answering_;
  std::unique_ptr<TestEngine> listening_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::vector<std::thread> threads_;
};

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
  ASSERT_TRUE(impostor.got("WEX_CLIENT_GETSTATE;"));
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
      EXPECT_TRUE(impostor.got(std::string("WEX_CLIENT_LOGIN;alice;") + kAnotherPassword + ";"));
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
