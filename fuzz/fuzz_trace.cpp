// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the trace lines: one datagram per input, read as coming from the
// engine (first byte even) or as a request going to it (odd).
//
// From the engine: the decoder runs on a copy and the password it takes is
// noted where it lies in the datagram; the trace line must then be the
// datagram exactly, with that field and nothing else replaced by the mask
// and every control byte written as "\xNN".  The harness reads the fields
// itself, and that reading is checked against the decoder's wherever the
// decoder hands its password out; when it logs in with it instead, the
// reply's own trace line must show the mask.  A request must show the mask
// from the start of its secret field to its end.  Any breach aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "trace.h"
#include "wexui_priv.h"

namespace {

constexpr std::string_view kMask = "********";
const char *const kWhere = "127.0.0.1:34522";

[[noreturn]] void fail(const char *what, const std::string &line) {
  fprintf(stderr, "fuzz_trace: %s\n  line: %s\n", what, line.c_str());
  abort();
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

std::string shown(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x20 || c == 0x7f) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string with_mask(std::string_view raw, size_t begin, size_t end) {
  return shown(raw.substr(0, begin)) + std::string(kMask) + shown(raw.substr(end));
}

// A non-empty field: where it starts and ends.
struct piece {
  size_t begin, end;
};

// The non-empty fields, separated by runs of ';'.
std::vector<piece> pieces(std::string_view raw) {
  std::vector<piece> out;
  size_t at = 0;
  while ((at = raw.find_first_not_of(';', at)) != std::string_view::npos) {
    size_t end = raw.find(';', at);
    if (end == std::string_view::npos) end = raw.size();
    out.push_back({at, end});
    at = end;
  }
  return out;
}

// The password the decoder handed out, and where it was.
struct handed {
  bool came = false;
  const char *base = nullptr;
  std::optional<size_t> at;
  size_t length = 0;
};
handed got;

void on_event(WEXEVENT id, void *data, int) {
  if (id != WEX_NOT_LOGGED_IN) return;
  got.came = true;
  const char *pass = static_cast<NOT_LOGGED_IN *>(data)->pass;
  if (*pass == '\0') return;
  got.at = static_cast<size_t>(pass - got.base);
  got.length = strlen(pass);
}

// A request keeps its secret in field `field` after the opcode, up to its
// end but for a final ';'.
std::string request_line(std::string_view raw, std::optional<piece> opcode) {
  struct secret {
    std::string_view opcode;
    int field;
  };
  const secret secrets[] = {
      {"WEX_CLIENT_LOGIN", 2}, {"WEX_CLIENT_NOT_LOGGED_IN", 2}, {"WEX_CLIENT_VECTOR", 2}, {"WEX_CLIENT_CREATE_VECTOR", 3}};
  for (const secret &s : secrets) {
    if (!opcode || !same_letters(raw.substr(opcode->begin, opcode->end - opcode->begin), s.opcode)) continue;
    size_t sep = opcode->end;
    for (int i = 1; i < s.field && sep < raw.size(); ++i) sep = raw.find(';', sep + 1);
    if (sep >= raw.size() || sep + 1 == raw.size()) break;
    return with_mask(raw, sep + 1, raw.back() == ';' ? raw.size() - 1 : raw.size());
  }
  return shown(raw);
}

void check(const std::string &line, const std::string &prefix, const std::string &datagram) {
  if (line != prefix + datagram) fail(("expected " + prefix + datagram).c_str(), line);
  for (unsigned char c : line)
    if (c < 0x20 || c == 0x7f) fail("control byte in the line", line);
}

void inbound_datagram(const std::string &raw) {
  const std::string prefix = std::string("Receiving(") + kWhere + "):";
  std::vector<piece> p = pieces(raw);
  const bool notice = !p.empty() && same_letters(std::string_view(raw).substr(p[0].begin, p[0].end - p[0].begin),
                                                 "WEX_CLIENT_NOT_LOGGED_IN");

  std::vector<char> copy(raw.begin(), raw.end());
  copy.push_back('\0');
  got = handed{};
  got.base = copy.data();
  parsePackets(copy.data());

  std::string line = trace_line("Receiving(", kWhere, raw.c_str(), inbound);
  if (!notice) {
    if (got.came) fail("a not-logged-in event from another opcode", line);
    bool login = !p.empty() && same_letters(std::string_view(raw).substr(p[0].begin, p[0].end - p[0].begin),
                                            "WEX_CLIENT_LOGIN");
    check(line, prefix, login ? request_line(raw, p[0]) : shown(raw));
    return;
  }
  std::optional<piece> pass;
  if (p.size() > 2) pass = p[2];
  if (got.came) {
    // The harness reads the fields as the decoder does.
    if (got.at.has_value() != pass.has_value() ||
        (pass && (*got.at != pass->begin || got.length != pass->end - pass->begin)))
      fail("the decoder's password is not the third field", line);
  }
  check(line, prefix, pass ? with_mask(raw, pass->begin, pass->end) : shown(raw));
  if (got.came) return;

  // Logged in at once: the reply carries the user and the password.
  std::string user = p.size() > 1 ? raw.substr(p[1].begin, p[1].end - p[1].begin) : "";
  std::string password = pass ? raw.substr(pass->begin, pass->end - pass->begin) : "";
  std::string reply = "WEX_CLIENT_LOGIN;" + user + ";" + password + ";";
  check(trace_line("SendingToServer(", kWhere, reply.c_str(), outbound), std::string("SendingToServer(") + kWhere + "):",
        "WEX_CLIENT_LOGIN;" + shown(user) + ";" + std::string(kMask) + ";");
}

void outbound_datagram(const std::string &raw) {
  std::string line = trace_line("SendingToServer(", kWhere, raw.c_str(), outbound);
  std::vector<piece> p = pieces(raw);
  std::optional<piece> opcode;
  if (!p.empty()) opcode = p[0];
  check(line, std::string("SendingToServer(") + kWhere + "):", request_line(raw, opcode));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quiet_stdout();
  ReInit(on_event);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string raw = input_datagram(data, size);
  if (data[0] & 1)
    outbound_datagram(raw);
  else
    inbound_datagram(raw);
  // The decoder keeps lists and names between datagrams; each input starts
  // from none, so that it reproduces alone.
  clear_admin();
  clear_mods();
  return 0;
}
