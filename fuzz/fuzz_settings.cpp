// Fuzzes the settings file: whatever bytes ~/.ziruza/ziruza.config holds,
// reading it must not fault, must mark a file shorter than a record as a
// first run, and the file written back must hold exactly what was read (the
// first-run mark cleared), so a user's settings survive a start and an exit
// byte for byte.
#include <glib.h>
#include <glib/gstdio.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "files.h"

namespace {

gchar *settings_file;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gchar *home = g_dir_make_tmp("fuzz-settings-XXXXXX", nullptr);
  if (!home) abort();
  setenv("HOME", home, 1);
  gchar *top = g_build_filename(home, ".ziruza", nullptr);
  if (g_mkdir(top, 0700) != 0) abort();
  settings_file = g_build_filename(top, "ziruza.config", nullptr);
  g_free(top);
  g_free(home);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!g_file_set_contents(settings_file, reinterpret_cast<const gchar *>(data), gssize(size), nullptr)) abort();
  // As in a new process, where the record starts zeroed.
  options_file = config_struct{};
  readConfig();
  if (options_file.first_time != (size < sizeof(config_struct) ? 1 : 0)) abort();
  // A first word that is not zero asks for the file to be left alone.
  uint8_t expected[sizeof(config_struct)] = {};
  memcpy(expected, data, size < sizeof expected ? size : sizeof expected);
  int32_t keep;
  memcpy(&keep, expected, sizeof keep);
  if (keep != 0) return 0;
  memset(expected + offsetof(config_struct, first_time), 0, sizeof(int32_t));

  if (writeConfig() != 0) abort();
  gchar *written = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(settings_file, &written, &length, nullptr)) abort();
  if (length != sizeof expected || memcmp(written, expected, length) != 0) abort();
  g_free(written);
  return 0;
}
