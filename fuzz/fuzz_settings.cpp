// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the settings file and what stands in its place.  The first byte of
// an input picks what ~/.ziruza/ziruza.config is (a file of some mode, no
// file, a directory, a pipe); the rest is the file's bytes.  Whatever it
// is, reading must not fault or block and must take in exactly the bytes a
// readable file holds.  At exit a file that asks to be left alone, or one
// this user may not both read and write (said once on standard error),
// must stay as it was to the inode; anything else must end up holding
// exactly what was read with the first-run mark cleared, mode 0600; and no
// temporary file may stay behind.
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "files.h"

namespace {

gchar *settings_dir;
gchar *settings_file;
int left_alone_notes;

enum Kind { kFile, kNoFile, kDirectory, kPipe };
const mode_t kModes[] = {0600, 0400, 0200, 0000};

// The code's log lines are counted, not printed: one a run would flood the
// fuzzer's own log.
void count_notes(const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
  if (strstr(message, "it is left as it is")) left_alone_notes++;
}

void clear_place() {
  if (g_unlink(settings_file) != 0 && errno != ENOENT && g_rmdir(settings_file) != 0) abort();
}

struct Made {
  bool readable = false;
  bool writable = false;
  struct stat st {};
};

// Puts the picked thing in the file's place.
Made make_place(Kind kind, mode_t mode, const uint8_t *data, size_t size) {
  Made made;
  bool root = geteuid() == 0;
  switch (kind) {
    case kFile: {
      int fd = open(settings_file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) abort();
      for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) abort();
        done += size_t(n);
      }
      if (fchmod(fd, mode) != 0 || close(fd) != 0) abort();
      made.readable = root || (mode & S_IRUSR);
      made.writable = root || (mode & S_IWUSR);
      break;
    }
    case kNoFile:
      break;
    case kDirectory:
      if (g_mkdir(settings_file, 0700) != 0) abort();
      break;
    case kPipe:
      if (mkfifo(settings_file, 0600) != 0) abort();
      break;
  }
  if (kind != kNoFile && stat(settings_file, &made.st) != 0) abort();
  return made;
}

void expect_only_the_file_in_its_directory() {
  GDir *dir = g_dir_open(settings_dir, 0, nullptr);
  if (!dir) abort();
  int count = 0;
  while (const gchar *name = g_dir_read_name(dir)) {
    if (strcmp(name, "ziruza.config") != 0) abort();
    count++;
  }
  g_dir_close(dir);
  if (count != 1) abort();
}

void expect_file(const uint8_t *bytes, size_t size) {
  gchar *written = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(settings_file, &written, &length, nullptr)) abort();
  if (length != size || memcmp(written, bytes, length) != 0) abort();
  g_free(written);
}

gchar *home;

// On a memory file system, where there is one, the save's fsync costs
// nothing: a run is then some thirty times faster.
gchar *make_home() {
  if (g_access("/dev/shm", W_OK) == 0) {
    gchar *dir = g_build_filename("/dev/shm", "fuzz-settings-XXXXXX", nullptr);
    if (g_mkdtemp(dir)) return dir;
    g_free(dir);
  }
  return g_dir_make_tmp("fuzz-settings-XXXXXX", nullptr);
}

void remove_home() {
  clear_place();
  g_rmdir(settings_dir);
  g_rmdir(home);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  home = make_home();
  if (!home) abort();
  setenv("HOME", home, 1);
  settings_dir = g_build_filename(home, ".ziruza", nullptr);
  if (g_mkdir(settings_dir, 0700) != 0) abort();
  settings_file = g_build_filename(settings_dir, "ziruza.config", nullptr);
  atexit(remove_home);
  g_log_set_default_handler(count_notes, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t input_size) {
  if (input_size == 0) return 0;
  const Kind kind = Kind(input[0] & 3);
  const mode_t mode = kModes[(input[0] >> 2) & 3];
  const uint8_t *data = input + 1;
  const size_t size = input_size - 1;

  clear_place();
  const Made made = make_place(kind, mode, data, size);

  // As in a new process, where the record starts zeroed.
  options_file = config_struct{};
  left_alone_notes = 0;
  readConfig();

  const bool read_file = kind == kFile && made.readable;
  uint8_t expected[sizeof(config_struct)] = {};
  if (read_file) memcpy(expected, data, size < sizeof expected ? size : sizeof expected);
  const int32_t first_time = read_file && size >= sizeof expected ? 0 : 1;
  memcpy(expected + offsetof(config_struct, first_time), &first_time, sizeof first_time);
  if (memcmp(&options_file, expected, sizeof expected) != 0) abort();

  int32_t keep;
  memcpy(&keep, expected, sizeof keep);
  const int result = writeConfig();
  if (options_file.first_time != 0) abort();
  expect_only_the_file_in_its_directory();

  if (kind == kDirectory) {
    struct stat now {};
    if (result != -1 || stat(settings_file, &now) != 0 || !S_ISDIR(now.st_mode)) abort();
    return 0;
  }
  if (result != 0) abort();

  const bool mine = kind == kFile && made.readable && made.writable;
  const bool untouched = keep != 0 || (kind == kFile && !mine);
  if (left_alone_notes != (keep == 0 && untouched ? 1 : 0)) abort();
  struct stat now {};
  if (stat(settings_file, &now) != 0) abort();
  if (untouched) {
    if (now.st_ino != made.st.st_ino || now.st_mode != made.st.st_mode) abort();
    // Only the mode and inode tell of a file this user may not read.
    if (made.readable) expect_file(data, size);
    return 0;
  }
  memset(expected + offsetof(config_struct, first_time), 0, sizeof(int32_t));
  if ((now.st_mode & 07777) != 0600 || !S_ISREG(now.st_mode)) abort();
  expect_file(expected, sizeof expected);
  return 0;
}
