// ui_state.h - what the windows remember between runs, kept in the key file
// ~/.ziruza/ui.ini: the main window's place, size and pane divisions, the
// engine last logged in to, and whether chat rooms are logged.  Plain GLib:
// the reader is fuzzed where no display is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Bounds that every value read is held to; anything outside them is a
// garbled or hostile file and gives the default instead.
constexpr int kMinWindowSide = 200;
constexpr int kMaxWindowSide = 16384;
// X keeps coordinates in 16 bits.
constexpr int kMaxWindowCoordinate = 32767;
// A host name of the resolver's longest form.
constexpr size_t kMaxEngineHost = 253;
// Larger than any file this program writes; a bigger one is not read.
constexpr size_t kMaxUiStateBytes = 64 * 1024;

struct UiState {
  int width = 720;
  int height = 500;
  // The window manager places the window unless a position was kept.
  bool has_position = false;
  int x = 0;
  int y = 0;
  bool maximised = false;
  // Pane divisions in pixels from the left; -1 leaves the window's own.
  int side_pane = -1;  // the notebook beside the chat
  int chat_pane = -1;  // the chat pane beside its user list
  // The engine last logged in to; empty host when none was.
  std::string engine_host;
  int engine_port = 0;
  // Chat rooms are written to log files.
  bool log = true;
};

// Parses key-file text.  Whatever the bytes, the result is a state within
// the bounds above: a value that is missing keeps its default silently, one
// that is present but unusable keeps its default and adds a line saying
// which to `problems`.
UiState ParseUiState(const char *data, size_t length, std::vector<std::string> *problems);

// The key-file text of `state`, which ParseUiState reads back as it is.
std::string FormatUiState(const UiState &state);

// ~/.ziruza/ui.ini.
std::string UiStatePath();

// Reads the file at `path`; the defaults when it is missing, is no regular
// file, is larger than kMaxUiStateBytes or cannot be read.  Every problem,
// a missing file included, is one GLib warning naming the file.
UiState ReadUiState(const std::string &path);

// Replaces the file at `path` with `state` through a temporary file, mode
// 0600, so that a failed write leaves the previous file whole.  False (and
// a warning) when it could not.
bool WriteUiState(const std::string &path, const UiState &state);

// The remembered state of this run: read at start, changed by the windows
// and written at exit.  Main thread.
extern UiState ui_state;

// The engine found by discovery in this run, empty until one answered.
struct EngineAddress {
  std::string host;
  int port = 0;
  bool operator==(const EngineAddress &other) const { return host == other.host && port == other.port; }
};
// Set from the engine's answer, on the thread that handles engine events
// (under the GDK lock); read on the main thread.
extern EngineAddress current_engine;
