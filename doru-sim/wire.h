// SPDX-License-Identifier: GPL-2.0-or-later
// The datagram form both sides speak: "WEX_CLIENT_" opcode, then fields each
// followed by ';'.  A ';' inside a field travels as the byte 0x02.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kMaxDatagram = 16383;
constexpr char kEscape = '\x02';

// A request split into its opcode (without the prefix, upper case) and its
// fields, with 0x02 turned back into ';'.  Empty fields are kept, since a
// request such as VECTOR;Arena;; carries an empty password; the ';' after
// the last field does not start another one.
struct Request {
  std::string opcode;
  std::vector<std::string> fields;
  // The field at `i`, or empty when the request is shorter.
  const std::string &field(size_t i) const;
};
std::optional<Request> parse_request(std::string_view datagram);

// One outbound datagram: each field escaped, the whole cut at kMaxDatagram
// bytes without splitting a UTF-8 sequence.
std::string datagram(std::string_view opcode, std::initializer_list<std::string_view> fields);
std::string datagram(std::string_view opcode, const std::vector<std::string> &fields);

// The datagram with every password it carries shown as "********", as the
// client's trace shows it: `from_client` for one received, else one sent.
// Only non-empty fields are masked: an empty password hides nothing.
std::string masked(std::string_view datagram, bool from_client);

// Non-printable bytes (and '\') as \xNN, for one log line.
std::string printable(std::string_view bytes);
// The inverse of printable(): \xNN becomes that byte.  Nothing for a bad
// escape.
std::optional<std::string> unprintable(std::string_view text);

// A decimal field.
std::string num(long value);
// The text's leading decimal number, 0 when it has none (like atoi, without
// its undefined overflow).
long to_number(std::string_view text);
