// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the reader of the remembered layout's key file.  Whatever the
// bytes, the state read must lie within the reader's bounds (so no window
// is made larger than X allows or placed beyond its coordinates), and the
// file written from it must read back as the same state with nothing to
// report.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui_state.h"

namespace {

bool within(int value, int low, int high) { return value >= low && value <= high; }

// -1 stands for "the window's own division".
bool pane_ok(int pane) { return pane == -1 || within(pane, 0, kMaxWindowSide); }

bool host_ok(const std::string &host, int port) {
  if (host.empty()) return port == 0;
  if (host.size() > kMaxEngineHost || !within(port, 1, 65535)) return false;
  for (char c : host)
    if (c <= ' ' || c >= 0x7f) return false;
  return true;
}

bool words_ok(const std::vector<std::string> &words) {
  if (words.size() > kMaxHighlightWords) return false;
  for (const std::string &word : words)
    if (!UsableWord(word, kMaxHighlightWordLength)) return false;
  return true;
}

// -1: not kept yet, and the window measures its first size itself.
bool side_ok(int side) { return side == -1 || within(side, kMinWindowSide, kMaxWindowSide); }

void check_bounds(const UiState &s) {
  if (!side_ok(s.width) || !side_ok(s.height)) abort();
  if (s.has_position && (!within(s.x, -kMaxWindowCoordinate, kMaxWindowCoordinate) ||
                         !within(s.y, -kMaxWindowCoordinate, kMaxWindowCoordinate)))
    abort();
  if (!pane_ok(s.side_pane) || !pane_ok(s.chat_pane)) abort();
  if (!host_ok(s.engine_host, s.engine_port)) abort();
  if (!words_ok(s.highlight)) abort();
}

bool same(const UiState &a, const UiState &b) {
  return a.width == b.width && a.height == b.height && a.has_position == b.has_position &&
         (!a.has_position || (a.x == b.x && a.y == b.y)) && a.maximised == b.maximised &&
         a.side_pane == b.side_pane && a.chat_pane == b.chat_pane &&
         a.engine_host == b.engine_host && a.engine_port == b.engine_port && a.log == b.log &&
         a.joins == b.joins && a.nick_colours == b.nick_colours &&
         a.notifications == b.notifications && a.has_time_stamps == b.has_time_stamps &&
         a.time_stamps == b.time_stamps && a.highlight == b.highlight;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> problems;
  UiState read = ParseUiState(reinterpret_cast<const char *>(data), size, &problems);
  check_bounds(read);
  const std::string written = FormatUiState(read);
  std::vector<std::string> again_problems;
  UiState again = ParseUiState(written.data(), written.size(), &again_problems);
  if (!again_problems.empty() || !same(read, again)) abort();
  return 0;
}
