// SPDX-License-Identifier: LGPL-2.1-or-later
// Trace lines.  Datagrams that carry a secret are printed with that field
// masked.
//
// From the engine only the not-logged-in notice carries a password, and the
// field masked is the one the decoder takes as the password, found by the
// decoder's own reading of the fields (fields.h): a reading of our own could
// disagree with it about empty fields and show the password it logs in with.
//
// A request (or anything in a request's form) holds its secret as its last
// field, and everything from the raw start of that field is masked: a text
// holding the escape byte goes out as ';' and so splits into further
// fields, which only ever moves that start towards the opcode.
#include "trace.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fields.h"
#include "text.h"
#include "wexui_priv.h"

namespace {

struct request_secret {
  std::string_view opcode;
  int field;     // raw position after the opcode, from 1
  bool inbound;  // also masked when it comes from the engine
};

constexpr request_secret request_secrets[] = {
    {"WEX_CLIENT_LOGIN", 2, true},
    {"WEX_CLIENT_NOT_LOGGED_IN", 2, false},
    // Inbound VECTOR carries the creation flag there, not a password.
    {"WEX_CLIENT_VECTOR", 2, false},
    {"WEX_CLIENT_CREATE_VECTOR", 3, false},
};

constexpr std::string_view mask = "********";

// The bytes of a datagram that the mask replaces.
struct secret {
  size_t begin = 0, end = 0;
  bool found = false;
};

// The secret of a request: its field `field` after the opcode, which ends
// at `after_opcode`, up to the end but for a final ';'.
secret request_field(std::string_view all, size_t after_opcode, int field) {
  size_t sep = after_opcode;  // the ';' that ends the opcode, if any
  for (int i = 1; i < field && sep < all.size(); ++i) sep = all.find(';', sep + 1);
  if (sep >= all.size() || sep + 1 == all.size()) return {};  // no such field
  size_t end = all.back() == ';' ? all.size() - 1 : all.size();
  return {sep + 1, end, true};
}

// The opcode as the decoder reads it: the first field, past any leading
// separators.
std::string_view first_field(const char *text) {
  const char *start = text + strspn(text, ";");
  return std::string_view(start, strcspn(start, ";"));
}

// Whether a datagram with this opcode can hold a secret at all.  Most do
// not, and they are told apart without copying the datagram to cut it into
// fields.
bool may_hold_secret(std::string_view opcode, trace_direction dir) {
  if (dir == inbound && ascii_iequal(opcode, "WEX_CLIENT_NOT_LOGGED_IN")) return true;
  for (const request_secret &s : request_secrets)
    if ((dir == outbound || s.inbound) && ascii_iequal(opcode, s.opcode)) return true;
  return false;
}

secret find_secret(const char *text, trace_direction dir) {
  if (!may_hold_secret(first_field(text), dir)) return {};
  std::string copy(text);
  Fields fields(copy.data());
  const char *opcode = fields.text();
  if (!*opcode) return {};
  if (dir == inbound && parseopcode(opcode) == WEX_NOT_LOGGED_IN) {
    const char *pass = read_credentials(fields).pass;
    if (*pass == '\0') return {};
    size_t begin = static_cast<size_t>(pass - copy.data());
    return {begin, begin + strlen(pass), true};
  }
  for (const request_secret &s : request_secrets) {
    if ((dir == inbound && !s.inbound) || !ascii_iequal(opcode, s.opcode)) continue;
    size_t after_opcode = static_cast<size_t>(opcode - copy.data()) + s.opcode.size();
    return request_field(text, after_opcode, s.field);
  }
  return {};
}

bool is_control(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

// Appends `bytes` with each control byte written as "\xNN"; the runs
// between them go in whole, since most datagrams hold none.
void append_shown(std::string &out, std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  size_t run = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (!is_control(bytes[i])) continue;
    out.append(bytes.data() + run, i - run);
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    const char shown[] = {'\\', 'x', hex[b >> 4], hex[b & 0xf]};
    out.append(shown, sizeof shown);
    run = i + 1;
  }
  out.append(bytes.data() + run, bytes.size() - run);
}

// Where the lines go: standard output unless the front end said otherwise
// (TraceTo), and nowhere when it said null.
std::atomic<FILE *> &stream() {
  static std::atomic<FILE *> to{stdout};
  return to;
}

// A flush per line costs a write per datagram; only someone watching a
// terminal needs each line as it comes.  Elsewhere the lines go out when the
// receive loop has read all that waited and after each request (trace_flush).
// Looked at with the first line, not before: a front end may move the file
// descriptor of standard output first.  -1 until then.
std::atomic<int> to_terminal{-1};

// `line` ends in its newline: one write to the stream a line.
void print_line(const std::string &line) {
  FILE *to = stream();
  if (!to) return;
  if (to_terminal < 0) to_terminal = isatty(fileno(to)) == 1;
  fwrite(line.data(), 1, line.size(), to);
  if (to_terminal == 1) fflush(to);
}

// Made into `line`, with room for its newline and a few "\xNN" at once.
void make_line(std::string &line, const char *prefix, const char *where, const char *text, trace_direction dir) {
  line.clear();
  line.reserve(strlen(prefix) + (where ? strlen(where) + 2 : 0) + strlen(text) + mask.size() + 16);
  line += prefix;
  if (where) {
    line += where;
    line += "):";
  }
  std::string_view all(text);
  secret s = find_secret(text, dir);
  if (!s.found) {
    append_shown(line, all);
    return;
  }
  append_shown(line, all.substr(0, s.begin));
  line += mask;
  append_shown(line, all.substr(s.end));
}

}  // namespace

std::string trace_line(const char *prefix, const char *where, const char *text, trace_direction dir) {
  std::string line;
  make_line(line, prefix, where, text, dir);
  return line;
}

// Each thread keeps its line's room from one datagram to the next: a
// datagram's line then costs no allocation on the receive thread.
void trace_datagram(const char *prefix, const char *where, const char *text, trace_direction dir) {
  if (!tracing()) return;
  thread_local std::string line;
  make_line(line, prefix, where, text, dir);
  line += '\n';
  print_line(line);
  if (dir == outbound) trace_flush();
}

void trace_flush() {
  if (FILE *to = stream()) fflush(to);
}

bool tracing() { return stream() != nullptr; }

void trace_own(const std::string &lines) {
  if (lines.empty()) return;
  print_line(lines);
  trace_flush();
}

void trace_text(const char *prefix, const char *text) {
  if (!tracing()) return;
  std::string line(prefix);
  append_shown(line, text);
  line += '\n';
  print_line(line);
}

void TraceTo(FILE *to) {
  if (FILE *was = stream().exchange(to)) fflush(was);
  to_terminal = -1;
}
