// Fuzzes the chat-entry interpreter: the first byte picks the view mode
// (messenger or arena), the rest is the typed line.  No engine link is
// started, so every command's guard drops its request: what is exercised is
// the splitting, the argument checks and the arena lookup.
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gui_helper.h"
#include "helper_func.h"

namespace {

// The send handler hands on at most this many bytes.
constexpr size_t kMaxLine = 7999;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The library's trace lines would bury libFuzzer's own output.
  if (!freopen("/dev/null", "w", stdout)) return 0;
  // A list store needs no display.
  create_list_stores();
  const struct {
    const char *path;
    const char *name;
  } rows[] = {
      {"Arena/Lobby", "Lobby"},
      {"Arena/Big Room", "Big Room"},
      {"Arena/a,b", "a,b"},
      {"Arena/x;y", "x;y"},
  };
  for (const auto &r : rows)
    gtk_list_store_insert_with_values(arenas, nullptr, -1, ARENA_PATH, r.path, ARENA_NAME, r.name,
                                      ARENA_LOCKED, 0u, -1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  mode = (data[0] & 1) ? 1 : 2;  // "1..." messenger, "2..." arena
  size_t length = size - 1 < kMaxLine ? size - 1 : kMaxLine;
  std::vector<char> line(data + 1, data + 1 + length);
  line.push_back('\0');
  int result = parse_input_command(line.data());
  if (result != 0 && result != -2 && result != -3 && result != -4) __builtin_trap();
  return 0;
}
