#include "chat_log.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

// Below NAME_MAX (255) with room for the digest and the ending.
constexpr size_t kLongestName = 160;

bool logging = true;
std::string room_now;
int log_fd = -1;
// Set once opening the room's log failed: the warning is not repeated
// for every line.
bool room_failed = false;
// The lines of a pass, written with one write as it ends: a write per line
// was a fifteenth of the main thread's time in steady chat.
bool holding = false;
std::string held;

void close_log() {
  if (log_fd >= 0) close(log_fd);
  log_fd = -1;
}

bool needs_escape(unsigned char c) {
  return c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '.' || c == '%';
}

// An existing log keeps being appended to, but its mode is made 0600 again:
// chat lines are nobody else's to read.  A symbolic link in place of the
// file is refused, so that nobody can point the log at another file.
int open_log() {
  gchar *dir = g_build_filename(g_get_home_dir(), ".ziruza", "logs", nullptr);
  std::string name = ChatLogFileName(room_now);
  gchar *path = g_build_filename(dir, name.c_str(), nullptr);
  int fd = -1;
  if (g_mkdir_with_parents(dir, 0700) != 0) {
    g_warning("Cannot create the chat log directory %s: %s", dir, g_strerror(errno));
  } else {
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
      g_warning("Cannot open the chat log %s: %s", path, g_strerror(errno));
    else
      fchmod(fd, 0600);
  }
  g_free(path);
  g_free(dir);
  return fd;
}

bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// "[YYYY-MM-DD HH:MM:SS] ", made once a second rather than for each of
// the thousands of lines a second of steady chat may bring.
const std::string &stamp_now() {
  static std::string stamp;
  static gint64 second = -1;
  const gint64 now = g_get_real_time() / G_USEC_PER_SEC;
  if (now != second) {
    GDateTime *local = LocalTimeNow();
    gchar *text = g_date_time_format(local, "[%Y-%m-%d %H:%M:%S] ");
    g_date_time_unref(local);
    stamp = text ? text : "";
    g_free(text);
    second = now;
  }
  return stamp;
}

// Straight to the file, no buffer of stdio's: a crash loses no line of a
// pass that the pane showed.
void write_held() {
  if (held.empty()) return;
  std::string text;
  std::swap(text, held);
  if (log_fd < 0) return;
  if (!write_all(log_fd, text)) {
    g_warning("Cannot write the chat log of %s: %s", room_now.c_str(), g_strerror(errno));
    close_log();
    room_failed = true;
  }
}

}  // namespace

GDateTime *LocalTimeNow() {
  static GTimeZone *const local = g_time_zone_new_local();
  return g_date_time_new_now(local);
}

void SetChatLogging(bool on) {
  write_held();
  logging = on;
  if (!on) close_log();
  room_failed = false;
}

bool ChatLogging() { return logging; }

void SetChatLogRoom(const std::string &room) {
  if (room == room_now && (log_fd >= 0 || room_failed)) return;
  write_held();
  close_log();
  room_now = room;
  room_failed = false;
}

void LogChatLine(const std::string &line) {
  if (!logging || room_failed) return;
  if (log_fd < 0) {
    log_fd = open_log();
    if (log_fd < 0) {
      room_failed = true;
      return;
    }
  }
  std::string text = line;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // A control byte in an engine's text would act on the terminal of
  // whoever reads the log there.
  for (char &c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) c = ' ';
  held += stamp_now();
  held += text;
  held += '\n';
  if (!holding) write_held();
}

void HoldChatLog() { holding = true; }

void WriteChatLog() {
  holding = false;
  write_held();
}

std::string ChatLogFileName(const std::string &room) {
  std::string name;
  for (unsigned char c : room) {
    if (needs_escape(c)) {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      name += hex;
    } else {
      name += char(c);
    }
  }
  if (name.empty()) name = "%00";
  if (name.size() > kLongestName) {
    gchar *digest = g_compute_checksum_for_string(G_CHECKSUM_SHA1, room.data(), gssize(room.size()));
    // Cut before a %XX or a character, never inside one.
    size_t cut = kLongestName;
    auto inside = [&name](size_t at) {
      return name[at - 1] == '%' || (at > 1 && name[at - 2] == '%') ||
             (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80;
    };
    while (cut > 0 && inside(cut)) cut--;
    name = name.substr(0, cut) + "~" + digest;
    g_free(digest);
  }
  return name + ".log";
}
