// SPDX-License-Identifier: GPL-2.0-or-later
#include "chat_log.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>


namespace {

struct Free {
  void operator()(gchar *text) const { g_free(text); }
};
using Text = std::unique_ptr<gchar, Free>;

// Below NAME_MAX (255) with room for the digest and the ending.
constexpr size_t kLongestName = 160;

bool logging = true;
void (*say_in_room)(const char *line) = nullptr;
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

// Said where the room's lines are shown, once for the room: they are
// shown but no longer kept.
void tell(const char *what, const char *path, const char *why) {
  g_warning("%s %s: %s", what, path, why);
  if (!say_in_room) return;
  Text text(g_strdup_printf(_("The chat log %s cannot be kept (%s): the lines of this room are not logged."),
                             path, why));
  say_in_room((std::string(text.get()) + "\n").c_str());
}

Text logs_dir() { return Text(g_build_filename(g_get_home_dir(), ".ziruza", "logs", nullptr)); }
Text log_path() { return Text(g_build_filename(logs_dir().get(), ChatLogFileName(room_now).c_str(), nullptr)); }

// An existing log of the user's keeps being appended to, but its mode is
// made 0600 again: chat lines are nobody else's to read.  A symbolic link in place of the
// file is refused, so that nobody can point the log at another file; so
// is anything but a regular file, and a pipe there does not hold the open
// (O_NONBLOCK) as it would hold the window.
int open_log() {
  Text dir = logs_dir();
  Text path = log_path();
  if (g_mkdir_with_parents(dir.get(), 0700) != 0) {
    tell("Cannot create the chat log directory", dir.get(), g_strerror(errno));
    return -1;
  }
  int fd = open(path.get(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    // ENXIO: a pipe nobody reads, or a device that is not there.
    const char *why = errno == ELOOP   ? _("it is a symbolic link")
                      : errno == ENXIO ? _("it is not a regular file")
                                       : g_strerror(errno);
    tell("Cannot open the chat log", path.get(), why);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    tell("Cannot open the chat log", path.get(), _("it is not a regular file"));
    return -1;
  }
  // Another user's file would stay theirs to read, whatever its mode.
  if (st.st_uid != geteuid()) {
    close(fd);
    tell("Cannot open the chat log", path.get(), _("it belongs to another user"));
    return -1;
  }
  if (fchmod(fd, 0600) != 0) {
    const int error = errno;
    close(fd);
    tell("Cannot open the chat log", path.get(), g_strerror(error));
    return -1;
  }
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
  // One write for the lines held, before the pass that showed them ends.
  // A write cut short (a full disk, a size limit) is taken back to where
  // the lines began: the log keeps whole lines only.
  const off_t start = lseek(log_fd, 0, SEEK_END);
  if (!write_all(log_fd, text)) {
    const int error = errno;
    const bool taken_back = start >= 0 && ftruncate(log_fd, start) == 0;
    close_log();
    room_failed = true;
    Text path = log_path();
    if (!taken_back) g_warning("Part of a line stays at the end of the chat log %s", path.get());
    tell("Cannot write the chat log", path.get(), g_strerror(error));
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

void SayChatLogProblemsWith(void (*say)(const char *line)) { say_in_room = say; }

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
