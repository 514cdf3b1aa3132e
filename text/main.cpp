// ziruza-text: the line-mode front end.  It looks for an engine, prints
// each engine event as one line (readable, or JSON with --json) and runs
// each line of standard input through the chat-entry command language.
// The session (attaching, logging in, going back to where the user was
// after the engine was lost) is the core's; this program gives it a
// terminal (frontend.h).  Everything happens on the GLib main loop's
// thread but the copy of each event, which the core makes on the library's
// receive thread.
//
// Standard output carries this program's lines only: the library's trace
// lines, which it writes to standard output, go to standard error with
// --trace and are dropped otherwise.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "event_text.h"
#include "command_language.h"
#include "frontend.h"
#include "model.h"
#include "session.h"
#include "wexui.h"

namespace {

constexpr char kEnginePort[] = "34522";  // the only port the library probes

struct Options {
  gboolean json = FALSE;
  gboolean trace = FALSE;
  gboolean version = FALSE;
  gchar *engine = nullptr;
  gchar *user = nullptr;
  gchar *password_file = nullptr;
};

Options options;
std::string engine_host;  // empty: discovery
FILE *out = nullptr;
GMainLoop *loop = nullptr;
int exit_status = 0;
bool ending = false;

// --- output ----------------------------------------------------------------

std::string now_as(bool iso) {
  GDateTime *now = g_date_time_new_now_local();
  gchar *text = iso ? g_date_time_format_iso8601(now) : g_date_time_format(now, "%H:%M");
  std::string result(text ? text : "");
  g_free(text);
  g_date_time_unref(now);
  return result;
}

void print(const TextEvent &event) {
  std::string line = options.json ? JsonLine(event, now_as(true)) : ReadableLine(event, now_as(false));
  line += '\n';
  fputs(line.c_str(), out);
  fflush(out);
}

void notice(const std::string &text) { print(Notice("notice", text)); }
void refusal(const std::string &text) { print(Notice("error", text)); }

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

// End() detaches when logged in and joins the receive thread; the events
// still queued after it are dropped with the loop.
void end(int status) {
  if (ending) return;
  ending = true;
  exit_status = status;
  SessionStop();
  stop_discovery();
  End();
  g_main_loop_quit(loop);
}

gboolean on_signal(gpointer) {
  end(0);
  return G_SOURCE_REMOVE;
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
    fprintf(stderr, "ziruza-text: cannot look for an engine at %s (error %d)\n", engine_host.c_str(), result);
    discovery_source = 0;
    end(1);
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

// A line read from the terminal, not echoed when `secret`; nothing when
// there is no terminal or it ends.
std::optional<std::string> ask_terminal(const std::string &prompt, bool secret) {
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios before{};
  bool quiet = secret && tcgetattr(tty, &before) == 0;
  if (quiet) {
    termios hidden = before;
    hidden.c_lflag &= ~tcflag_t(ECHO);
    hidden.c_lflag |= ECHONL;
    tcsetattr(tty, TCSAFLUSH, &hidden);
  }
  std::string line;
  bool ended = true;
  if (write(tty, prompt.data(), prompt.size()) == static_cast<ssize_t>(prompt.size())) {
    char c;
    while (read(tty, &c, 1) == 1) {
      if (c == '\n') {
        ended = false;
        break;
      }
      line += c;
    }
  }
  // What was typed after the line is kept for the input.
  if (quiet) tcsetattr(tty, TCSANOW, &before);
  close(tty);
  if (ended && line.empty()) return std::nullopt;
  return line;
}

// The session asks for a login it may not give itself: the first, or one
// for an engine other than the one it kept the last for.
void ask_login(const std::string &offered) {
  if (login_user.empty()) login_user = offered;
  if (login_user.empty()) {
    std::optional<std::string> typed = ask_terminal("User: ", false);
    if (!typed || typed->empty()) {
      fprintf(stderr, "ziruza-text: the engine asks for a login: give --user\n");
      end(1);
      return;
    }
    login_user = *typed;
  }
  if (file_password_held) {
    SessionLogin(login_user, file_password);
    drop_file_password();
    return;
  }
  const std::string engine = EngineDescription(SessionEngine());
  std::optional<std::string> typed =
      ask_terminal("Logging in to the engine at " + engine + "\nPassword for " + login_user + ": ", true);
  if (!typed) {
    if (options.password_file) {
      fprintf(stderr,
              "ziruza-text: the engine at %s is not the one the password of %s went to, and there is no "
              "terminal to ask the password on\n",
              engine.c_str(), options.password_file);
    } else {
      fprintf(stderr, "ziruza-text: no terminal to ask the password on: give --password-file\n");
    }
    end(1);
    return;
  }
  SessionLogin(login_user, *typed);
}

// The same password from the file would only fail again.
void login_refused() {
  if (options.password_file) {
    fprintf(stderr, "ziruza-text: the engine refused the password of %s\n", options.password_file);
    end(1);
    return;
  }
  ask_login(login_user);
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
    case -2: end(0); break;
    case -3: refusal("Missing argument, or a user name over 16 characters"); break;
    case -4: refusal("No such arena is listed here"); break;
  }
}

void run_waiting() {
  while (CurrentModel().mode != 0 && !ending && !waiting_lines.empty()) {
    std::string line = std::move(waiting_lines.front());
    waiting_lines.pop_front();
    run_line(std::move(line));
  }
  if (input_ended && waiting_lines.empty()) end(0);
}

gboolean on_input(GIOChannel *channel, GIOCondition, gpointer) {
  gchar *raw = nullptr;
  gsize length = 0, ends_at = 0;
  GIOStatus status = g_io_channel_read_line(channel, &raw, &length, &ends_at, nullptr);
  if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  if (status == G_IO_STATUS_NORMAL) {
    std::string line(raw, ends_at);
    g_free(raw);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The lines would wait for an engine that may never come back; /quit
    // still ends at once.
    if (CurrentModel().lost) {
      if (IsCommand(line, "quit"))
        end(0);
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

void show_event(WEXEVENT id, const EventData &event) {
  if (std::optional<TextEvent> text = TextOf(id, event.data, event.data_size)) print(*text);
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
    t.taken_over = [] { end(0); };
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
    t.events_lost = [](const std::string &text) { notice(text); };
    t.ask_arena_password = no_arena_password;
    t.arena_refused = arena_refused;
    t.not_delivered = not_delivered;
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
      fprintf(stderr, "ziruza-text: the engine answers on port %s only\n", kEnginePort);
      return false;
    }
    value.resize(colon);
  }
  if (value.empty()) {
    fprintf(stderr, "ziruza-text: --engine needs a host\n");
    return false;
  }
  engine_host = value;
  return true;
}

// A file anyone else may read, or write, does not keep a password.
bool read_password_file(const char *path) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "ziruza-text: cannot open the password file %s: %s\n", path, strerror(errno));
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600 || st.st_uid != geteuid()) {
    fprintf(stderr, "ziruza-text: the password file %s must be a file of yours with mode 0600\n", path);
    close(fd);
    return false;
  }
  std::string password;
  char buffer[256];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) password.append(buffer, size_t(got));
  explicit_bzero(buffer, sizeof buffer);
  close(fd);
  size_t line_end = password.find('\n');
  if (line_end != std::string::npos) password.resize(line_end);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  file_password = password;
  file_password_held = true;
  explicit_bzero(&password[0], password.size());
  return true;
}

// The library's trace lines reach file descriptor 1; this program's own go
// to a copy of it taken first.
bool split_output() {
  int own = dup(STDOUT_FILENO);
  if (own < 0) return false;
  fcntl(own, F_SETFD, FD_CLOEXEC);
  out = fdopen(own, "w");
  if (!out) return false;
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
      {"trace", 0, 0, G_OPTION_ARG_NONE, &options.trace, "Write the engine link's trace to standard error", nullptr},
      {"version", 0, 0, G_OPTION_ARG_NONE, &options.version, "Print the version and exit", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  GOptionContext *context = g_option_context_new("- the zIruZA line-mode front end");
  g_option_context_add_main_entries(context, entries, nullptr);
  GError *error = nullptr;
  if (!g_option_context_parse(context, &argc, &argv, &error)) {
    fprintf(stderr, "ziruza-text: %s\n", error->message);
    g_error_free(error);
    g_option_context_free(context);
    return 2;
  }
  g_option_context_free(context);
  if (options.version) {
    printf("ziruza-text %s\n", ZIRUZA_VERSION);
    return 0;
  }
  if (argc > 1) {
    // The argument itself is not repeated: it may be a password.
    fprintf(stderr, "ziruza-text: takes no arguments but options (a password is never given on the command line)\n");
    return 2;
  }
  if (options.engine && !read_engine(options.engine)) return 2;
  if (options.password_file && !read_password_file(options.password_file)) return 2;
  if (!split_output()) {
    fprintf(stderr, "ziruza-text: cannot set up standard output\n");
    return 1;
  }

  loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGINT, on_signal, nullptr);
  g_unix_signal_add(SIGHUP, on_signal, nullptr);

  GIOChannel *input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_channel_set_encoding(input, nullptr, nullptr);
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
  fclose(out);
  return exit_status;
}
