// SPDX-License-Identifier: GPL-2.0-or-later
// ui_state.h - what the windows remember between runs, kept in the key file
// ~/.ziruza/ui.ini: the main window's place, size and pane divisions, the
// engine last logged in to, and the chat preferences.  Plain GLib:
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
// The words that highlight a chat line besides the user's own name: enough
// for nicknames and topics, and a bound on the work of each line.
constexpr size_t kMaxHighlightWords = 32;
constexpr size_t kMaxHighlightWordLength = 64;

// Every member but has_position and has_time_stamps is a key of the file; its default is the
// one in kUiStateKeys below, which the constructor gives it.
struct UiState {
  // Every key at its table default; a member the table has no row for
  // stays zero.
  UiState();
  // -1 until the window has been shown once.
  int width{};
  int height{};
  // The window manager places the window unless a position was kept.
  bool has_position = false;
  int x{};
  int y{};
  bool maximised{};
  // Pane divisions in pixels from the left; -1 leaves the window's own.
  int side_pane{};  // the notebook beside the chat
  int chat_pane{};  // the chat pane beside its user list
  // The engine last logged in to; empty host when none was.
  std::string engine_host;
  int engine_port{};
  // Chat rooms are written to log files.
  bool log{};
  // Each pane line begins with its time.  The settings file kept this
  // alone before ui.ini did; has_time_stamps says ui.ini had it.
  bool has_time_stamps = false;
  bool time_stamps{};
  // Words that highlight a chat line as the user's own name does.
  std::vector<std::string> highlight;
  // The pane writes a line when someone joins or leaves the room.
  bool joins{};
  // Each nick in the pane has a colour of its own.
  bool nick_colours{};
  // A desktop notification comes with what asks for attention while the
  // window is not focused.
  bool notifications{};
};

// The keys of ui.ini, one row each.  The reader, the writer and UiState's
// defaults go by this table alone: a key is added or changed here and
// nowhere else.
enum class UiStateType { kInt, kBool, kString, kWords };

// Keys that mean something only together.  They are taken from a file only
// when every one of them is there and usable, else all of them keep their
// defaults; they are written only when the state holds them.
struct UiStateJoint {
  // True in a state that holds the keys, and made true when they are
  // taken from a file.  Null where the joint's first key in the table says
  // it by being set: an address is held when it has a host.
  bool UiState::*held;
};

// A key whose default lies below its range is unset at any value below
// it: its default means "none" (a pane the window divides itself, no
// engine), which is not written.  A key standing alone is written unless
// it is unset, a key of a joint when its joint is held.
struct UiStateKey {
  const char *group;
  const char *name;
  UiStateType type;
  // The values taken: of an int, the least and the greatest; of a string
  // or of each word of a list, the fewest and the most characters.
  int low;
  int high;
  // Of a list, the most words.
  int most_words;
  // The default of the one member the row's type fills.
  int int_default;
  bool bool_default;
  const char *string_default;
  // The member the key fills; those of the other types are null.
  int UiState::*int_member;
  bool UiState::*bool_member;
  std::string UiState::*string_member;
  std::vector<std::string> UiState::*words_member;
  // Null for a key that stands alone.
  const UiStateJoint *joint;
};

// The makers of rows take the member by its type, so that a row naming a
// member of another type does not compile.
constexpr UiStateKey UiStateInt(const char *group, const char *name, int UiState::*member, int low,
                                int high, int fallback, const UiStateJoint *joint = nullptr) {
  UiStateKey key{};
  key.group = group;
  key.name = name;
  key.type = UiStateType::kInt;
  key.low = low;
  key.high = high;
  key.int_default = fallback;
  key.int_member = member;
  key.joint = joint;
  return key;
}
constexpr UiStateKey UiStateBool(const char *group, const char *name, bool UiState::*member,
                                 bool fallback, const UiStateJoint *joint = nullptr) {
  UiStateKey key{};
  key.group = group;
  key.name = name;
  key.type = UiStateType::kBool;
  key.bool_default = fallback;
  key.bool_member = member;
  key.joint = joint;
  return key;
}
// A string is one word of printable ASCII, as the resolver takes a host
// name, and never empty.
constexpr UiStateKey UiStateString(const char *group, const char *name,
                                   std::string UiState::*member, size_t longest,
                                   const char *fallback, const UiStateJoint *joint = nullptr) {
  UiStateKey key{};
  key.group = group;
  key.name = name;
  key.type = UiStateType::kString;
  key.low = 1;
  key.high = int(longest);
  key.string_default = fallback;
  key.string_member = member;
  key.joint = joint;
  return key;
}

// A list is of UTF-8 words without a space or a control character, by
// default none; the file separates them with ";".
constexpr UiStateKey UiStateWords(const char *group, const char *name,
                                  std::vector<std::string> UiState::*member, size_t most_words,
                                  size_t longest) {
  UiStateKey key{};
  key.group = group;
  key.name = name;
  key.type = UiStateType::kWords;
  key.low = 1;
  key.high = int(longest);
  key.most_words = int(most_words);
  key.words_member = member;
  return key;
}

// Whether `word` may stand in a list: valid UTF-8 of 1 to `longest`
// characters, none of them a space or a control character.
bool UsableWord(const std::string &word, size_t longest);

// A position counts only as a pair, an address only with its port.
inline constexpr UiStateJoint kUiStatePosition{&UiState::has_position};
inline constexpr UiStateJoint kUiStateAddress{nullptr};
// A joint of one key, to tell a file that has the key from one that
// predates it.
inline constexpr UiStateJoint kUiStateTimeStamps{&UiState::has_time_stamps};

// In the order the file is written.  An int row gives its group, key,
// member, least and greatest value and default; a string row the longest
// length in place of the bounds, a list row the most words and the longest
// word.
inline constexpr UiStateKey kUiStateKeys[] = {
    // Unset, the window takes the size its content asks for.
    UiStateInt("window", "width", &UiState::width, kMinWindowSide, kMaxWindowSide, -1),
    UiStateInt("window", "height", &UiState::height, kMinWindowSide, kMaxWindowSide, -1),
    UiStateInt("window", "x", &UiState::x, -kMaxWindowCoordinate, kMaxWindowCoordinate, 0,
               &kUiStatePosition),
    UiStateInt("window", "y", &UiState::y, -kMaxWindowCoordinate, kMaxWindowCoordinate, 0,
               &kUiStatePosition),
    UiStateBool("window", "maximised", &UiState::maximised, false),
    UiStateInt("window", "side_pane", &UiState::side_pane, 0, kMaxWindowSide, -1),
    UiStateInt("window", "chat_pane", &UiState::chat_pane, 0, kMaxWindowSide, -1),
    UiStateString("engine", "host", &UiState::engine_host, kMaxEngineHost, "", &kUiStateAddress),
    UiStateInt("engine", "port", &UiState::engine_port, 1, 65535, 0, &kUiStateAddress),
    UiStateBool("chat", "log", &UiState::log, true),
    UiStateBool("chat", "joins", &UiState::joins, true),
    UiStateBool("chat", "nick_colours", &UiState::nick_colours, true),
    UiStateBool("chat", "notifications", &UiState::notifications, true),
    UiStateBool("chat", "time_stamps", &UiState::time_stamps, false, &kUiStateTimeStamps),
    UiStateWords("chat", "highlight", &UiState::highlight, kMaxHighlightWords,
                 kMaxHighlightWordLength),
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

// Whether the file at `path` may be replaced.  A file without its owner's
// write permission, or in a folder without it, is the user's to keep as
// it is: the rename of a write would replace it even so, and root may
// write anywhere.
enum class UiStateWriting { kAllowed, kFileReadOnly, kFolderReadOnly };
UiStateWriting UiStateWritable(const std::string &path);

// Replaces the file at `path` with `state` through a temporary file, mode
// 0600, so that a failed write leaves the previous file whole.  False (and
// a warning) when it could not, or when the file is to stay as it is
// (UiStateWritable).
bool WriteUiState(const std::string &path, const UiState &state);

// The remembered state of this run: read at start, changed by the windows
// and written at exit.  Main thread.
extern UiState ui_state;

// An engine's address as the engine link reports it; empty host for none.
struct EngineAddress {
  std::string host;
  int port = 0;
  bool operator==(const EngineAddress &other) const { return host == other.host && port == other.port; }
};
