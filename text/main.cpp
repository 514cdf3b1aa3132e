// ziruza-text: the line-mode front end.  It finds and attaches to an
// engine, logs in, prints each engine event as one line (readable, or JSON
// with --json) and runs each line of standard input through the chat-entry
// command language.  Everything happens on the GLib main loop's thread but
// the copy of each event, which the library's receive thread makes and
// hands over through a queue.  When the engine is lost the program looks
// for one again, logs in again and goes back to the arena, chat room and
// own status the user had.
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
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "event_text.h"
#include "command_language.h"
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

int mode = 0;  // 1 messenger mode, 2 arena mode, 0 before either
std::vector<std::string> listed;       // full paths of the listed sub-arenas
std::vector<std::string> room_users;   // the chat room's bare names

std::string current_arena() {
  std::string arena(16384, '\0');  // what GetCurrentArena may fill
  GetCurrentArena(&arena[0]);
  arena.resize(strlen(arena.c_str()));
  return arena;
}

std::string last_piece(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> listed_arena(const std::string &name) {
  for (const std::string &path : listed)
    if (last_piece(path) == name) return path;
  return std::nullopt;
}

void add_unique(std::vector<std::string> &names, const std::string &name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

void remove_name(std::vector<std::string> &names, const std::string &name) {
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

const ChatHost host{[] { return mode; },
                    listed_arena,
                    [] { return room_users; },
                    [](const std::string &line) { print(Notice("output", line)); },
                    nullptr,
                    "detach from the engine and end the program"};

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

// A password of this run, kept in memory only to log in again to an engine
// that comes back, and wiped in place, not just freed, when it is dropped
// and when the program ends.
class Secret {
 public:
  Secret() = default;
  Secret(const Secret &) = delete;
  Secret &operator=(const Secret &) = delete;
  ~Secret() { drop(); }

  // Keeps a copy of `text` and wipes the caller's.
  void take(std::string &text) {
    drop();
    value_ = text;
    explicit_bzero(&text[0], text.size());
  }
  void drop() {
    if (!value_) return;
    explicit_bzero(&(*value_)[0], value_->size());
    value_.reset();
  }
  const std::string *get() const { return value_ ? &*value_ : nullptr; }

 private:
  std::optional<std::string> value_;
};

// The file's password goes to any engine, as at the start; one typed on
// the terminal only to the engine it was typed for: another engine found
// after a loss asks for it again, since any host may answer a sweep.
Secret file_password;
Secret typed_password;
std::string typed_for;  // HOST:PORT
std::string login_user;  // --user, or the name typed at the first login
std::string engine_at;   // HOST:PORT of the engine that answered last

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

void log_in() {
  if (login_user.empty()) {
    std::optional<std::string> typed = ask_terminal("User: ", false);
    if (!typed || typed->empty()) {
      fprintf(stderr, "ziruza-text: the engine asks for a login: give --user\n");
      end(1);
      return;
    }
    login_user = *typed;
  }
  if (const std::string *password = file_password.get()) {
    Login(login_user.c_str(), password->c_str());
    return;
  }
  if (typed_password.get() && typed_for == engine_at) {
    Login(login_user.c_str(), typed_password.get()->c_str());
    return;
  }
  std::optional<std::string> typed = ask_terminal("Password for " + login_user + ": ", true);
  if (!typed) {
    fprintf(stderr, "ziruza-text: no terminal to ask the password on: give --password-file\n");
    end(1);
    return;
  }
  Login(login_user.c_str(), typed->c_str());
  typed_password.take(*typed);
  typed_for = engine_at;
}

// --- standard input ------------------------------------------------------------------

// Lines typed before the engine has put us in a mode would be refused by
// the library: they wait, and run in order once a mode is known.  The end
// of the input ends the program once every line before it has run.
std::deque<std::string> waiting_lines;
bool input_ended = false;

// From the loss of the engine until the user is back where they were.
bool lost = false;

void run_line(std::string line) {
  int result = parse_input_command(&line[0], host);
  switch (result) {
    case -2: end(0); break;
    case -3: refusal("Missing argument, or a user name over 16 characters"); break;
    case -4: refusal("No such arena is listed here"); break;
  }
}

void run_waiting() {
  while (mode != 0 && !ending && !waiting_lines.empty()) {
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
    if (lost) {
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

// --- engine events ---------------------------------------------------------------------

bool ignore_detach = false;

// Where the user was, to go back there after a loss: the arena (empty in
// messenger mode), the chat room and the own status.  Kept as it was while
// the engine is lost, so that what a new engine says of itself before the
// user is back does not count.
struct Place {
  std::string arena, room;
  int64_t status = 0;
};
Place place;

// Logged in again after a loss: the requests that took the user where they
// were.  `in_arena`: the engine put the user in an arena of its own accord.
void go_back(bool in_arena) {
  lost = false;
  if (!place.arena.empty())
    GoArena(("/" + place.arena).c_str(), "");
  else if (in_arena)
    Vector("", "");
  if (!place.room.empty())
    Chatmode(place.room.c_str());
  else
    Chatmode(place.arena.empty() ? "General Chat" : place.arena.c_str());
  if (place.status >= 1 && place.status <= 3) ArenaStatus(unsigned(place.status), 1);
  notice("Connected to the engine at " + engine_at + " again.");
}

void on_engine_event(const TextEvent &e) {
  switch (e.id) {
    case WEX_ENGINE_HERE:
      stop_discovery();
      engine_at = e.text("address") + ":" + std::to_string(e.number("port"));
      Attach();
      break;
    case WEX_ENGINE_IN_USE:
      ignore_detach = true;
      Takeover();
      break;
    case WEX_DETACH:
      if (ignore_detach) {
        ignore_detach = false;
        break;
      }
      end(0);
      break;
    case WEX_NOT_LOGGED_IN:
      log_in();
      break;
    case WEX_AUTHENTICATION_FAILED:
      // The same password from the file would only fail again.
      if (file_password.get()) {
        fprintf(stderr, "ziruza-text: the engine refused the password of %s\n", options.password_file);
        end(1);
      } else {
        typed_password.drop();
        log_in();
      }
      break;
    case WEX_USER_DATA:
      SendClientCapabilities(1, 0, 0, 1, 0);
      break;
    case WEX_CONNECTED_MESSENGER:
      mode = 1;
      if (lost)
        go_back(false);
      else if (GetChatmode() == 0)
        Chatmode("General Chat");
      break;
    case WEX_CONNECTED_ARENA:
      mode = 2;
      if (lost)
        go_back(true);
      else if (GetChatmode() == 0)
        Chatmode(current_arena().c_str());
      break;
    case WEX_VECTOR:
      listed.clear();
      mode = current_arena().empty() ? 1 : 2;
      if (!lost) place.arena = e.text("arena");
      break;
    case WEX_ARENA_STATUS:
      if (!lost) place.status = e.number("status");
      break;
    case WEX_SUB_VECTOR:
    case WEX_USER_SUB_VECTOR:
      add_unique(listed, e.text("arena"));
      break;
    case WEX_REMOVE_SUB_VECTOR:
      remove_name(listed, e.text("arena"));
      break;
    case WEX_CHATMODE:
      room_users.clear();
      if (!lost) place.room = e.text("room");
      break;
    case WEX_JOINS_CHAT:
      add_unique(room_users, e.text("user"));
      break;
    case WEX_LEAVES_CHAT:
      remove_name(room_users, e.text("user"));
      break;
    case WEX_ENGINE_LOST:
      // As at the start: nothing is known of the next engine.
      lost = true;
      mode = 0;
      listed.clear();
      room_users.clear();
      ignore_detach = false;
      start_discovery();
      break;
  }
}

std::mutex queue_mutex;
std::deque<TextEvent> queue;  // queue_mutex

gboolean apply_events(gpointer) {
  std::deque<TextEvent> taken;
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    taken.swap(queue);
  }
  for (TextEvent &e : taken) {
    if (ending) break;
    print(e);
    on_engine_event(e);
  }
  run_waiting();
  return G_SOURCE_REMOVE;
}

// On the receive thread: a copy, and the main loop woken when the queue was
// empty; a pass already due takes this event too.
void on_event(WEXEVENT id, void *data, int data_size) {
  std::optional<TextEvent> copy = CopyEvent(id, data, data_size);
  if (!copy) return;
  bool first;
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    first = queue.empty();
    queue.push_back(std::move(*copy));
  }
  if (first) g_idle_add(apply_events, nullptr);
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
  file_password.take(password);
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
  Init(on_event);
  notice(engine_host.empty() ? "Looking for an engine" : "Looking for an engine at " + engine_host);
  start_discovery();
  if (!ending) g_main_loop_run(loop);

  g_io_channel_unref(input);
  g_main_loop_unref(loop);
  fclose(out);
  return exit_status;
}
