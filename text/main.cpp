// SPDX-License-Identifier: GPL-2.0-or-later
// ziruza-text: the line-mode front end.  It looks for an engine, prints
// each engine event as one line (readable, or JSON with --json) and runs
// each line of standard input through the chat-entry command language.
// The session (attaching, logging in, going back to where the user was
// after the engine was lost) is the core's; this program gives it a
// terminal (frontend.h).  Everything happens on the GLib main loop's
// thread but the copy of each event, which the core makes on the library's
// receive thread.
//
// A reader of standard output that stops reading holds up only the lines
// (line_output.h): the chat lines and rows that come meanwhile are dropped
// and told with a "dropped" line once it reads again.
//
// Standard output carries this program's lines only: the library's trace
// lines, which it writes to standard output, go to standard error with
// --trace and are dropped otherwise.
//
// Each way the program ends has its exit status (ExitStatus below), as
// data/ziruza-text.1 gives them.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "event_text.h"
#include "command_language.h"
#include "event_queue.h"
#include "frontend.h"
#include "line_output.h"
#include "model.h"
#include "password_file.h"
#include "session.h"
#include "wexui.h"

namespace {

constexpr char kEnginePort[] = "34522";  // the only port the library probes

enum ExitStatus : int {
  kExitClean = 0,
  kExitFailed = 1,         // no login can be given, no engine can be looked for, no output
  kExitUsage = 2,          // a wrong option or argument, a refused password file
  kExitLoginRefused = 3,   // the engine refused the password of --password-file
  kExitEngineHeld = 4,     // another front end holds the engine, and it was not taken over
  kExitTakenOver = 5,      // another front end took the engine over
  // The reader of standard output went away: what a shell shows for a
  // program SIGPIPE killed, so that scripts that expect that still do.
  kExitOutputClosed = 128 + SIGPIPE,
};

struct Options {
  gboolean json = FALSE;
  gboolean trace = FALSE;
  gboolean version = FALSE;
  gboolean takeover = FALSE;
  gchar *engine = nullptr;
  gchar *user = nullptr;
  gchar *password_file = nullptr;
};

Options options;
std::string engine_host;  // empty: discovery
std::unique_ptr<LineOutput> output;
GMainLoop *loop = nullptr;
int exit_status = kExitClean;
bool ending = false;
// The engine has attached this program and not detached it since: the end
// detaches it, also before a login.
bool attached = false;

void end(int status);

// --- output ----------------------------------------------------------------

std::string line_of(const TextEvent &event) {
  GDateTime *now = g_date_time_new_now_local();
  std::string line = options.json ? JsonLine(event, Rfc3339Of(now)) : ReadableLine(event, ClockOf(now));
  g_date_time_unref(now);
  return line + '\n';
}

// The drops, where they happened: before the next line kept, or the next
// that may go once there is room for it.
void tell_dropped(bool keeping) {
  const uint64_t count = output->dropped();
  if (count == 0 || !(keeping || output->has_room())) return;
  const std::string line = line_of(Dropped(count));
  if (!output->fits(line.size(), false)) return;
  output->take_dropped();
  output->put(line, false);
}

// `may_drop`: a chat line or a row, which a reader that does not read
// loses.
void print(const TextEvent &event, bool may_drop = false) {
  if (!output || output->error()) return;
  tell_dropped(!may_drop);
  output->put(line_of(event), may_drop);
}

// A write that fails ends the program: its lines would be lost unseen.
void output_changed() {
  if (ending) return;
  if (const int error = output->error()) {
    if (error == EPIPE) {
      end(kExitOutputClosed);
      return;
    }
    fprintf(stderr, "ziruza-text: cannot write to standard output: %s\n", strerror(error));
    end(kExitFailed);
    return;
  }
  tell_dropped(false);
}

void notice(const std::string &text) { print(Notice("notice", text)); }
void refusal(const std::string &text) { print(Notice("error", text)); }

// An error that ends the program, on standard error, and with --json also
// as an "error" line on standard output; `out` may not be set up yet.
void report(const std::string &text) {
  fprintf(stderr, "ziruza-text: %s\n", text.c_str());
  if (!options.json) return;
  if (output) {
    refusal(text);
  } else {
    fputs(line_of(Notice("error", text)).c_str(), stdout);
    fflush(stdout);
  }
}

void fail(int status, const std::string &text) {
  report(text);
  end(status);
}

// --- the view the command language asks about --------------------------------

const ChatHost &host() {
  static const ChatHost chat_host = SessionChatHost([](const std::string &line) { print(Notice("output", line)); },
                                                    nullptr, "detach from the engine and end the program");
  return chat_host;
}

// --- the end -------------------------------------------------------------------

guint discovery_source = 0;

void stop_discovery() {
  if (discovery_source) g_source_remove(discovery_source);
  discovery_source = 0;
}

// End() detaches when logged in and joins the receive thread; an engine
// that attached this program and has not logged it in is told too, or it
// would stay held for nobody.  The events still queued after it are
// dropped with the loop.
void end(int status) {
  if (ending) return;
  ending = true;
  exit_status = status;
  SessionStop();
  stop_discovery();
  if (attached) Detach();
  End();
  g_main_loop_quit(loop);
}

gboolean on_signal(gpointer) {
  end(kExitClean);
  return G_SOURCE_REMOVE;
}

// SIGPIPE comes on whichever thread wrote: its handler only wakes the main
// loop through a pipe of its own, whose end is the same orderly one.
int sigpipe_wake[2] = {-1, -1};

void on_sigpipe(int) {
  const int saved = errno;
  const char byte = 0;
  if (write(sigpipe_wake[1], &byte, 1) < 0) {
    // Full: a wake is pending already.
  }
  errno = saved;
}

gboolean on_sigpipe_woken(gint, GIOCondition, gpointer) {
  end(kExitOutputClosed);
  return G_SOURCE_REMOVE;
}

bool catch_sigpipe() {
  GError *error = nullptr;
  if (!g_unix_open_pipe(sigpipe_wake, FD_CLOEXEC, &error)) {
    g_error_free(error);
    return false;
  }
  if (!g_unix_set_fd_nonblocking(sigpipe_wake[1], TRUE, nullptr)) return false;
  struct sigaction action {};
  action.sa_handler = on_sigpipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGPIPE, &action, nullptr) != 0) return false;
  g_unix_fd_add(sigpipe_wake[0], G_IO_IN, on_sigpipe_woken, nullptr);
  return true;
}

// --- discovery -----------------------------------------------------------------

// Connect failures that trying again cannot mend.
bool hopeless(int result) { return result == -2 || result == -3 || result == -4; }

gboolean sweep(gpointer) {
  if (engine_host.empty()) {
    Discover();
    return G_SOURCE_CONTINUE;
  }
  int result = Connect(engine_host.c_str());
  if (hopeless(result)) {
    discovery_source = 0;
    fail(kExitFailed, "cannot look for an engine at " + engine_host + " (error " + std::to_string(result) + ")");
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// One sweep at once, then one a second until an engine answers.
void start_discovery() {
  if (discovery_source || ending) return;
  if (sweep(nullptr) == G_SOURCE_REMOVE) return;
  discovery_source = g_timeout_add_seconds(1, sweep, nullptr);
}

// --- login ---------------------------------------------------------------------

// The password of --password-file until its first use, wiped in place, not
// just freed; the session keeps it from then on, for that engine only.
std::string file_password;
bool file_password_held = false;
std::string login_user;  // --user, or the name typed at the first login

void drop_file_password() {
  explicit_bzero(&file_password[0], file_password.size());
  file_password.clear();
  file_password_held = false;
}

// The session asks for a login it may not give itself: the first, or one
// for an engine other than the one it kept the last for.
void ask_login(const std::string &offered) {
  if (login_user.empty()) login_user = offered;
  if (login_user.empty()) {
    TerminalAnswer typed = AskTerminal("User: ", false);
    // The signal, raised again, ends the program from the main loop.
    if (typed.end == TerminalAnswer::kSignal) return;
    if (typed.line.empty()) {
      fail(kExitFailed, "the engine asks for a login: give --user");
      return;
    }
    login_user = typed.line;
  }
  if (file_password_held) {
    SessionLogin(login_user, file_password);
    drop_file_password();
    return;
  }
  const std::string engine = EngineDescription(SessionEngine());
  TerminalAnswer typed =
      AskTerminal("Logging in to the engine at " + engine + "\nPassword for " + login_user + ": ", true);
  if (typed.end == TerminalAnswer::kSignal) return;
  if (typed.end == TerminalAnswer::kNothing) {
    if (options.password_file) {
      fail(kExitFailed, "the engine at " + engine + " is not the one the password of " + options.password_file +
                            " went to, and there is no terminal to ask the password on");
    } else {
      fail(kExitFailed, "no terminal to ask the password on: give --password-file");
    }
    return;
  }
  SessionLogin(login_user, typed.line);
  explicit_bzero(&typed.line[0], typed.line.size());
}

// The same password from the file would only fail again.
void login_refused() {
  if (options.password_file) {
    fail(kExitLoginRefused, std::string("the engine refused the password of ") + options.password_file);
    return;
  }
  ask_login(login_user);
}

// --- another front end's engine ---------------------------------------------------

// Only --takeover, or a yes on the terminal, takes the engine from whoever
// holds it: a script started twice must not throw out the first run.
bool may_take_over() {
  bool yes = options.takeover;
  if (!yes && isatty(STDIN_FILENO)) {
    TerminalAnswer answer = AskTerminal("Another front end holds the engine. Take it over? [y/N] ", false);
    // The signal, raised again, ends the program from the main loop.
    if (answer.end == TerminalAnswer::kSignal) return false;
    yes = answer.end == TerminalAnswer::kLine && !answer.line.empty() && g_ascii_tolower(answer.line[0]) == 'y';
  }
  if (yes) {
    notice("Taking the engine over from the other front end.");
    return true;
  }
  fail(kExitEngineHeld, "another front end holds the engine: give --takeover to take it over");
  return false;
}

// --- standard input ------------------------------------------------------------------

// Lines typed before the engine has put us in a mode would be refused by
// the library: they wait, and run in order once a mode is known.  The end
// of the input ends the program once every line before it has run.
std::deque<std::string> waiting_lines;
bool input_ended = false;

void run_line(std::string line) {
  int result = parse_input_command(&line[0], host());
  switch (result) {
    case -2: end(kExitClean); break;
    case -3: refusal("Missing argument, or a user name over 16 characters"); break;
    case -4: refusal("No such arena is listed here"); break;
  }
}

// Once, when the session is first ready for lines: logged in, and in a
// mode and a chat room.  A script waits for it before it says anything.
bool ready_told = false;

void tell_ready() {
  const Model &m = CurrentModel();
  if (ready_told || m.lost || m.mode == 0 || m.room.empty()) return;
  ready_told = true;
  if (options.json) print(Ready(m.own_name, m.room, m.mode));
}

void run_waiting() {
  tell_ready();
  while (CurrentModel().mode != 0 && !ending && !waiting_lines.empty()) {
    std::string line = std::move(waiting_lines.front());
    waiting_lines.pop_front();
    run_line(std::move(line));
  }
  if (input_ended && waiting_lines.empty()) end(kExitClean);
}

gboolean on_input(GIOChannel *channel, GIOCondition, gpointer) {
  gchar *raw = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  if (status == G_IO_STATUS_NORMAL) {
    std::string line(raw, length);
    g_free(raw);
    if (const char *refused = TakeInputLine(&line)) {
      refusal(refused);
      return G_SOURCE_CONTINUE;
    }
    // The lines would wait for an engine that may never come back; /quit
    // still ends at once.
    if (CurrentModel().lost) {
      if (IsCommand(line, "quit"))
        end(kExitClean);
      else if (!line.empty())
        refusal("Not connected to the engine; the line was not sent.");
      return G_SOURCE_CONTINUE;
    }
    waiting_lines.push_back(std::move(line));
    run_waiting();
    return G_SOURCE_CONTINUE;
  }
  g_free(raw);
  input_ended = true;
  run_waiting();
  return G_SOURCE_REMOVE;
}

// --- what the core asks of the terminal ---------------------------------------------

// Each gap in the datagrams the library finds is summed by the core and
// told once a second, as datagrams_lost() below.
void show_event(WEXEVENT id, const EventData &event) {
  if (id == WEX_ATTACH) attached = true;
  if (id == WEX_DETACH || id == WEX_ENGINE_LOST) attached = false;
  if (id == WEX_DATAGRAMS_LOST) return;
  static const std::vector<WEXEVENT> printed = PrintedEvents();
  const bool may_drop = WhenFullOf(id) == WhenFull::kDrop;
  if (may_drop && output->full()) {
    if (std::binary_search(printed.begin(), printed.end(), id)) output->count_dropped(1);
    return;
  }
  if (std::optional<TextEvent> text = TextOf(id, event.data, event.data_size, CurrentModel().own_name))
    print(*text, may_drop);
}

// The window's line, or in JSON the event of a gap with the sum.
void datagrams_lost(uint64_t count, const std::string &text) {
  if (!options.json) {
    notice(text);
    return;
  }
  const DATAGRAMS_LOST lost{uint32_t(std::min<uint64_t>(count, UINT32_MAX))};
  if (std::optional<TextEvent> event = TextOf(WEX_DATAGRAMS_LOST, &lost, int(sizeof lost), CurrentModel().own_name)) print(*event);
}

void nothing() {}
bool never() { return false; }
void ignore_mode(int) {}
void ignore_moderation(bool) {}
std::optional<std::string> no_arena_password(const std::string &, const std::string &, bool) { return std::nullopt; }
void arena_refused(const std::string &, const std::string &) {}
void not_delivered(const std::vector<SentLine> &lines) {
  for (const SentLine &line : lines) print(NotDelivered(line));
}

const Frontend &terminal() {
  static const Frontend f = [] {
    Frontend t{};
    t.begin_pass = nothing;
    t.end_pass = run_waiting;
    t.pass_full = never;
    t.show_activity = nothing;
    t.show_event = show_event;
    t.switch_mode = ignore_mode;
    t.ask_login = ask_login;
    t.login_refused = login_refused;
    t.taken_over = [] { end(kExitTakenOver); };
    t.engine_back = [](const EngineAddress &engine, bool same) {
      if (same)
        notice("Connected to the engine at " + engine.host + ":" + std::to_string(engine.port) + " again.");
      else
        notice("Connected to another engine, at " + EngineDescription(SessionEngine()) +
               ": not the one that was lost.");
    };
    t.start_looking = start_discovery;
    t.stop_looking = stop_discovery;
    t.offer_moderation = ignore_moderation;
    t.events_lost = [](uint64_t count, const std::string &) {
      output->count_dropped(count);
      tell_dropped(false);
    };
    t.datagrams_lost = datagrams_lost;
    t.ask_arena_password = no_arena_password;
    t.arena_refused = arena_refused;
    t.not_delivered = not_delivered;
    t.may_take_over = may_take_over;
    return t;
  }();
  return f;
}

// --- start-up ----------------------------------------------------------------------

// HOST or HOST:PORT; the library speaks to the engine port only.
bool read_engine(const char *text) {
  std::string value(text);
  size_t colon = value.rfind(':');
  if (colon != std::string::npos) {
    if (value.substr(colon + 1) != kEnginePort) {
      report(std::string("the engine answers on port ") + kEnginePort + " only");
      return false;
    }
    value.resize(colon);
  }
  if (value.empty()) {
    report("--engine needs a host");
    return false;
  }
  engine_host = value;
  return true;
}

// A file anyone else may read, or write, does not keep a password.
bool read_password_file(const char *path) {
  std::string problem;
  std::optional<std::string> password = ReadPasswordFile(path, &problem);
  if (!password) {
    fprintf(stderr, "ziruza-text: %s\n", problem.c_str());
    return false;
  }
  file_password = *password;
  file_password_held = true;
  explicit_bzero(&(*password)[0], password->size());
  return true;
}

// The library's trace lines reach file descriptor 1; this program's own go
// to a copy of it taken first.
bool split_output() {
  int own = dup(STDOUT_FILENO);
  if (own < 0) return false;
  fcntl(own, F_SETFD, FD_CLOEXEC);
  output = std::make_unique<LineOutput>(own, output_changed);
  int trace = options.trace ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (trace < 0) return false;
  dup2(trace, STDOUT_FILENO);
  close(trace);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const GOptionEntry entries[] = {
      {"engine", 0, 0, G_OPTION_ARG_STRING, &options.engine, "Attach to the engine at HOST instead of looking for one",
       "HOST[:PORT]"},
      {"user", 0, 0, G_OPTION_ARG_STRING, &options.user, "Log in as USER when the engine asks", "USER"},
      {"password-file", 0, 0, G_OPTION_ARG_FILENAME, &options.password_file,
       "Read the password from FILE (mode 0600) instead of the terminal", "FILE"},
      {"json", 0, 0, G_OPTION_ARG_NONE, &options.json, "Print one JSON object a line", nullptr},
      {"takeover", 0, 0, G_OPTION_ARG_NONE, &options.takeover,
       "Take the engine over when another front end holds it", nullptr},
      {"trace", 0, 0, G_OPTION_ARG_NONE, &options.trace, "Write the engine link's trace to standard error", nullptr},
      {"version", 0, 0, G_OPTION_ARG_NONE, &options.version, "Print the version and exit", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  // A parse that fails undoes every option it set, but its error is a line
  // of JSON too when --json was asked for.
  gboolean json_asked = FALSE;
  for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; i++)
    if (strcmp(argv[i], "--json") == 0) json_asked = TRUE;
  GOptionContext *context = g_option_context_new("- the zIruZA line-mode front end");
  g_option_context_add_main_entries(context, entries, nullptr);
  GError *error = nullptr;
  if (!g_option_context_parse(context, &argc, &argv, &error)) {
    options.json = json_asked;
    report(error->message);
    g_error_free(error);
    g_option_context_free(context);
    return kExitUsage;
  }
  g_option_context_free(context);
  if (options.version) {
    printf("ziruza-text %s\n", ZIRUZA_VERSION);
    return 0;
  }
  if (argc > 1) {
    // The argument itself is not repeated: it may be a password.
    report("takes no arguments but options (a password is never given on the command line)");
    return kExitUsage;
  }
  if (options.engine && !read_engine(options.engine)) return kExitUsage;
  if (options.password_file && !read_password_file(options.password_file)) return kExitUsage;
  if (!split_output() || !catch_sigpipe()) {
    report("cannot set up standard output");
    return kExitFailed;
  }

  loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGINT, on_signal, nullptr);
  g_unix_signal_add(SIGHUP, on_signal, nullptr);

  GIOChannel *input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_channel_set_encoding(input, nullptr, nullptr);
  // Not GLib's guess, which ends a line at a CR, a NUL or U+2029 too.
  g_io_channel_set_line_term(input, "\n", 1);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);

  if (options.user) login_user = options.user;
  if (file_password_held && !login_user.empty()) {
    SessionKeepLogin(login_user, file_password);
    drop_file_password();
  }
  UseFrontend(terminal());
  Init(onEvent);
  notice(engine_host.empty() ? "Looking for an engine" : "Looking for an engine at " + engine_host);
  start_discovery();
  if (!ending) g_main_loop_run(loop);

  g_io_channel_unref(input);
  g_main_loop_unref(loop);
  drop_file_password();
  output.reset();
  return exit_status;
}
