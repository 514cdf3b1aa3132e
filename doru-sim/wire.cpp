// SPDX-License-Identifier: GPL-2.0-or-later
#include "wire.h"

#include <glib.h>

#include <algorithm>

namespace {

constexpr std::string_view kPrefix = "WEX_CLIENT_";

std::string escape(std::string_view field) {
  std::string out(field);
  std::replace(out.begin(), out.end(), ';', kEscape);
  return out;
}

// Backs off from `at` to the start of a UTF-8 sequence, so a cut leaves
// whole characters.
size_t whole_characters(const std::string &text, size_t at) {
  size_t cut = at;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return at - cut < 4 ? cut : at;
}

template <class Fields>
std::string build(std::string_view opcode, const Fields &fields) {
  std::string out(kPrefix);
  out += opcode;
  out += ';';
  for (std::string_view f : fields) {
    out += escape(f);
    out += ';';
  }
  if (out.size() > kMaxDatagram) out.resize(whole_characters(out, kMaxDatagram));
  return out;
}

constexpr std::string_view kMask = "********";

// The datagrams that carry a password in a request's form, and the field
// (counted from 0 after the opcode, as parse_request counts) where it
// starts.  A password that came unescaped spans the fields after it (see
// on_vector), so those are masked too, each on its own: the log still
// shows how many fields came.
struct Secret {
  std::string_view opcode;
  size_t field;
  bool sent_too;  // also in what goes to the client, as a control line may
};
constexpr Secret kSecrets[] = {
    {"LOGIN", 1, true},
    {"NOT_LOGGED_IN", 1, false},
    {"VECTOR", 1, false},  // from the engine it carries a flag there
    {"CREATE_VECTOR", 2, false},
};

bool is_opcode(std::string_view piece, std::string_view opcode) {
  auto same = [](char a, char b) { return g_ascii_toupper(a) == g_ascii_toupper(b); };
  return piece.size() == kPrefix.size() + opcode.size() &&
         std::equal(kPrefix.begin(), kPrefix.end(), piece.begin(), same) &&
         std::equal(opcode.begin(), opcode.end(), piece.begin() + kPrefix.size(), same);
}

// The pieces between the ';'s, empty ones kept.
std::vector<std::string_view> pieces_of(std::string_view d) {
  std::vector<std::string_view> pieces;
  for (size_t at = 0;;) {
    size_t end = d.find(';', at);
    pieces.push_back(d.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return pieces;
    at = end + 1;
  }
}

void mask_from(std::vector<std::string_view> &pieces, size_t first) {
  for (size_t i = first; i < pieces.size(); ++i)
    if (!pieces[i].empty()) pieces[i] = kMask;
}

// The client reads a run of ';' as one separator: the password of a
// not-logged-in notice is the second non-empty field after the opcode.
void mask_notice(std::vector<std::string_view> &pieces, size_t opcode) {
  for (size_t i = opcode + 1, seen = 0; i < pieces.size(); ++i) {
    if (!pieces[i].empty() && ++seen == 2) {
      pieces[i] = kMask;
      return;
    }
  }
}

}  // namespace

const std::string &Request::field(size_t i) const {
  static const std::string empty;
  return i < fields.size() ? fields[i] : empty;
}

std::optional<Request> parse_request(std::string_view d) {
  if (d.size() < kPrefix.size() || d.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  d.remove_prefix(kPrefix.size());
  if (!d.empty() && d.back() == ';') d.remove_suffix(1);
  Request r;
  bool first = true;
  while (true) {
    size_t end = d.find(';');
    std::string part(d.substr(0, end));
    std::replace(part.begin(), part.end(), kEscape, ';');
    if (first) {
      for (char &c : part) c = g_ascii_toupper(c);
      r.opcode = std::move(part);
      first = false;
    } else {
      r.fields.push_back(std::move(part));
    }
    if (end == std::string_view::npos) break;
    d.remove_prefix(end + 1);
  }
  if (r.opcode.empty()) return std::nullopt;
  return r;
}

std::string datagram(std::string_view opcode, std::initializer_list<std::string_view> fields) {
  return build(opcode, fields);
}

std::string datagram(std::string_view opcode, const std::vector<std::string> &fields) {
  return build(opcode, fields);
}

std::string masked(std::string_view d, bool from_client) {
  std::vector<std::string_view> pieces = pieces_of(d);
  // Leading separators are skipped, as the client's reader skips them.
  size_t opcode = 0;
  while (opcode < pieces.size() && pieces[opcode].empty()) ++opcode;
  if (opcode == pieces.size()) return std::string(d);
  if (!from_client && is_opcode(pieces[opcode], "NOT_LOGGED_IN")) {
    mask_notice(pieces, opcode);
  } else {
    for (const Secret &s : kSecrets)
      if ((from_client || s.sent_too) && is_opcode(pieces[opcode], s.opcode)) mask_from(pieces, opcode + 1 + s.field);
  }
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += ';';
    out += pieces[i];
  }
  return out;
}

std::string printable(std::string_view bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> unprintable(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 3 >= text.size() || text[i + 1] != 'x') return std::nullopt;
    int high = g_ascii_xdigit_value(text[i + 2]);
    int low = g_ascii_xdigit_value(text[i + 3]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 3;
  }
  return out;
}

std::string num(long value) { return std::to_string(value); }

long to_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && g_ascii_isdigit(text[i]); ++i) {
    if (value > 100000000000L) break;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}
