// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the chat-entry language with the library logged in to a
// recording engine on loopback and a host of plain lists in place of the
// windows, so no X server is needed: the first byte picks the view mode
// (messenger or arena), the rest is the typed line.
//
// Every line must send at most the requests its command sends, each at most
// 16383 bytes: a chat line exactly its one chat request, the text escaped
// once and otherwise intact; a join at most three (GoArena may first enter
// the top arena), "u" and "up" at most two, a refused or quitting line
// none, every other command at most one.  /help writes to the pane; any
// other line at most one line, a refused one exactly one, and one that sent
// a request none.  Any breach aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_language.h"
#include "recording_link.h"

namespace {

// The send handler hands on at most this many bytes.
constexpr size_t kMaxLine = 7999;

RecordingLink engine;

// The sub-arenas the host lists, by short name.
const std::pair<const char *, const char *> kArenas[] = {
    {"Lobby", "Arena/Lobby"},
    {"Big Room", "Arena/Big Room"},
    {"a,b", "Arena/a,b"},
    {"x;y", "Arena/x;y"},
};

int mode;
std::vector<std::string> shown;

const ChatHost host{
    [] { return mode; },
    [](const std::string &name) -> std::optional<std::string> {
      for (const auto &[short_name, path] : kArenas)
        if (name == short_name) return std::string(path);
      return std::nullopt;
    },
    [] { return std::vector<std::string>{}; },
    [](const std::string &line) { shown.push_back(line); },
};

[[noreturn]] void fail(const std::string &line, const char *what) {
  fprintf(stderr, "fuzz_chat_entry: line \"%s\": %s\n", line.c_str(), what);
  abort();
}

// The first word after the slash, as the interpreter splits words.
std::string_view command_word(std::string_view line) {
  std::string_view rest = line.substr(1);
  size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  rest.remove_prefix(start);
  return rest.substr(0, rest.find(' '));
}

size_t most_requests(std::string_view word) {
  if (word.empty()) return 0;
  char letter = static_cast<char>(word[0] | 0x20);
  if (letter == 'j') return 3;
  if (letter == 'q') return 0;
  if (word == "u" || word == "up") return 2;
  return 1;
}

std::string chat_request(std::string_view text) {
  std::string out = "WEX_CLIENT_CHAT;";
  for (char c : text) out += c == ';' ? '\x02' : c == '\x02' ? ';' : c;
  return out + ";";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The library's trace lines would bury libFuzzer's own output.
  if (!freopen("/dev/null", "w", stdout)) return 0;
  engine.log_in();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  mode = (data[0] & 1) ? 1 : 2;  // "1..." messenger, "2..." arena
  size_t length = size - 1 < kMaxLine ? size - 1 : kMaxLine;
  std::vector<char> typed(data + 1, data + 1 + length);
  typed.push_back('\0');
  const std::string line(typed.data());
  shown.clear();
  int result = parse_input_command(typed.data(), host);
  std::vector<std::string> sent = engine.take();

  if (result != 0 && result != -2 && result != -3 && result != -4) fail(line, "unknown result");
  for (const std::string &d : sent)
    if (d.size() > static_cast<size_t>(max_datagram)) fail(line, "a request over 16383 bytes");
  if (line.empty()) {
    if (!sent.empty()) fail(line, "an empty line sent a request");
  } else if (line[0] != '/' || line.compare(0, 4, "/orb") == 0) {
    if (sent != std::vector<std::string>{chat_request(line)}) fail(line, "not its chat request");
  } else if (sent.size() > (result == 0 ? most_requests(command_word(line)) : 0)) {
    fail(line, "more requests than its command sends");
  }
  const bool help = !line.empty() && line[0] == '/' && command_word(line) == "help";
  if (help && shown.empty()) fail(line, "/help showed nothing");
  if (!help && shown.size() > 1) fail(line, "more than one pane line for a line other than /help");
  if ((result == -3 || result == -4) && shown.size() != 1) fail(line, "a refusal not told in one pane line");
  if (!help && !sent.empty() && !shown.empty()) fail(line, "a pane line for a line that was sent");
  return 0;
}
