// The remembered window layout and engine address, read from and written
// to a GLib key file.
#include "ui_state.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

UiState ui_state;
EngineAddress current_engine;

namespace {

constexpr char kWindow[] = "window";
constexpr char kEngine[] = "engine";
constexpr char kChat[] = "chat";

// Reads the files it is given, never writes them: the parser's own
// diagnostics say which key of which group, the caller says which file.
class Reader {
 public:
  Reader(GKeyFile *file, std::vector<std::string> *problems) : file_(file), problems_(problems) {}

  // Keeps `*value` when the key is absent, or when it is no integer in
  // [low, high].
  void integer(const char *group, const char *key, int low, int high, int *value) {
    GError *error = nullptr;
    gchar *text = g_key_file_get_value(file_, group, key, &error);
    if (!text) {
      g_error_free(error);
      return;
    }
    gint64 read = 0;
    GError *number_error = nullptr;
    bool ok = g_ascii_string_to_signed(g_strstrip(text), 10, low, high, &read, &number_error);
    if (ok)
      *value = int(read);
    else
      note(group, key, "is no whole number in its range");
    if (number_error) g_error_free(number_error);
    g_free(text);
  }

  void boolean(const char *group, const char *key, bool *value) {
    if (!g_key_file_has_key(file_, group, key, nullptr)) return;
    GError *error = nullptr;
    gboolean read = g_key_file_get_boolean(file_, group, key, &error);
    if (error) {
      note(group, key, "is neither true nor false");
      g_error_free(error);
      return;
    }
    *value = read;
  }

  // A host is one name or address: printable ASCII with no space, as the
  // resolver takes it.
  void host(const char *group, const char *key, std::string *value) {
    gchar *text = g_key_file_get_value(file_, group, key, nullptr);
    if (!text) return;
    const size_t length = strlen(text);
    bool ok = length > 0 && length <= kMaxEngineHost;
    for (const char *c = text; ok && *c; ++c) ok = *c > ' ' && *c < 0x7f;
    if (ok)
      *value = text;
    else
      note(group, key, "is no host name");
    g_free(text);
  }

 private:
  void note(const char *group, const char *key, const char *what) {
    if (problems_) problems_->push_back(std::string("[") + group + "] " + key + " " + what);
  }

  GKeyFile *file_;
  std::vector<std::string> *problems_;
};

void warn_defaults(const std::string &path, const char *why) {
  g_warning("%s %s; the window layout starts from its defaults", path.c_str(), why);
}

}  // namespace

UiState ParseUiState(const char *data, size_t length, std::vector<std::string> *problems) {
  UiState state;
  GKeyFile *file = g_key_file_new();
  GError *error = nullptr;
  if (!g_key_file_load_from_data(file, data, length, G_KEY_FILE_NONE, &error)) {
    if (problems) problems->push_back(std::string("not a key file: ") + error->message);
    g_error_free(error);
    g_key_file_free(file);
    return state;
  }
  Reader read(file, problems);
  read.integer(kWindow, "width", kMinWindowSide, kMaxWindowSide, &state.width);
  read.integer(kWindow, "height", kMinWindowSide, kMaxWindowSide, &state.height);
  // A position counts only as a pair.
  int x = kMaxWindowCoordinate + 1, y = kMaxWindowCoordinate + 1;
  read.integer(kWindow, "x", -kMaxWindowCoordinate, kMaxWindowCoordinate, &x);
  read.integer(kWindow, "y", -kMaxWindowCoordinate, kMaxWindowCoordinate, &y);
  if (x <= kMaxWindowCoordinate && y <= kMaxWindowCoordinate) {
    state.has_position = true;
    state.x = x;
    state.y = y;
  }
  read.boolean(kWindow, "maximised", &state.maximised);
  read.integer(kWindow, "side_pane", 0, kMaxWindowSide, &state.side_pane);
  read.integer(kWindow, "chat_pane", 0, kMaxWindowSide, &state.chat_pane);
  // An address counts only with its port.
  std::string host;
  int port = 0;
  read.host(kEngine, "host", &host);
  read.integer(kEngine, "port", 1, 65535, &port);
  if (!host.empty() && port != 0) {
    state.engine_host = host;
    state.engine_port = port;
  }
  read.boolean(kChat, "log", &state.log);
  g_key_file_free(file);
  return state;
}

std::string FormatUiState(const UiState &state) {
  GKeyFile *file = g_key_file_new();
  g_key_file_set_integer(file, kWindow, "width", state.width);
  g_key_file_set_integer(file, kWindow, "height", state.height);
  if (state.has_position) {
    g_key_file_set_integer(file, kWindow, "x", state.x);
    g_key_file_set_integer(file, kWindow, "y", state.y);
  }
  g_key_file_set_boolean(file, kWindow, "maximised", state.maximised);
  if (state.side_pane >= 0) g_key_file_set_integer(file, kWindow, "side_pane", state.side_pane);
  if (state.chat_pane >= 0) g_key_file_set_integer(file, kWindow, "chat_pane", state.chat_pane);
  if (!state.engine_host.empty()) {
    g_key_file_set_value(file, kEngine, "host", state.engine_host.c_str());
    g_key_file_set_integer(file, kEngine, "port", state.engine_port);
  }
  g_key_file_set_boolean(file, kChat, "log", state.log);
  gsize length = 0;
  gchar *text = g_key_file_to_data(file, &length, nullptr);
  std::string result(text, length);
  g_free(text);
  g_key_file_free(file);
  return result;
}

std::string UiStatePath() {
  gchar *path = g_build_filename(g_get_home_dir(), ".ziruza", "ui.ini", nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

UiState ReadUiState(const std::string &path) {
  // A pipe in the file's place would block an ordinary open; a link is not
  // followed out of the per-user directory.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    warn_defaults(path, errno == ENOENT ? "does not exist yet" : g_strerror(errno));
    return UiState();
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    warn_defaults(path, "is no regular file");
    return UiState();
  }
  if (st.st_size < 0 || size_t(st.st_size) > kMaxUiStateBytes) {
    close(fd);
    warn_defaults(path, "is too large to be this program's");
    return UiState();
  }
  // One byte more than allowed shows a file that grew since fstat.
  std::string data(kMaxUiStateBytes + 1, '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = read(fd, &data[got], data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      warn_defaults(path, g_strerror(errno));
      return UiState();
    }
    if (n == 0) break;
    got += size_t(n);
  }
  close(fd);
  if (got > kMaxUiStateBytes) {
    warn_defaults(path, "is too large to be this program's");
    return UiState();
  }
  std::vector<std::string> problems;
  UiState state = ParseUiState(data.data(), got, &problems);
  for (const std::string &problem : problems)
    g_warning("%s: %s; its default is used", path.c_str(), problem.c_str());
  return state;
}

bool WriteUiState(const std::string &path, const UiState &state) {
  const std::string text = FormatUiState(state);
  GError *error = nullptr;
  if (!g_file_set_contents_full(path.c_str(), text.data(), gssize(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    g_warning("could not save the window layout: %s", error->message);
    g_error_free(error);
    return false;
  }
  return true;
}
