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
