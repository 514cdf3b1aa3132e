// fields.h - how a datagram from the engine is read into fields.  The
// decoder reads every message through Fields, and the trace reads the
// credentials of a datagram through read_credentials(), the decoder's own
// reading: so the field the trace masks is always the field the decoder
// takes as the password.
#pragma once

#include <cstdint>
#include <cstring>

#include "wexui.h"

// A number field, read as strtoll() reads base 10 (leading blanks, a sign,
// digits up to the first other character, saturating at 64 bits) and wrapped
// to 32 bits: what atoi() gives on this platform, without its undefined
// behaviour on overflow.  Written out because strtoll() dominated the cost
// of number-heavy messages.
inline uint32_t wire_number(const char *field) {
  const char *c = field;
  while (*c == ' ' || (*c >= '\t' && *c <= '\r')) ++c;
  bool negative = *c == '-';
  if (*c == '-' || *c == '+') ++c;
  constexpr unsigned long long limit = 1ULL << 63;  // |LLONG_MIN|
  unsigned long long value = 0;
  for (; *c >= '0' && *c <= '9'; ++c) {
    unsigned digit = static_cast<unsigned>(*c - '0');
    value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
  }
  if (!negative && value == limit) value = limit - 1;  // LLONG_MAX
  return static_cast<uint32_t>(negative ? 0 - value : value);
}

// Reads the fields of one NUL-terminated datagram, left to right, cutting
// each in place.  Fields are separated by ';'; a run of separators counts as
// one, so an empty field never yields a value.
class Fields {
 public:
  explicit Fields(char *datagram) : p_(datagram) {}
  Fields(const Fields &) = delete;
  Fields &operator=(const Fields &) = delete;

  // The next field, NUL-terminated in place, or null when there is none.
  char *text() {
    while (*p_ == ';') ++p_;
    if (*p_ == '\0') return nullptr;
    char *field = p_;
    p_ = strchrnul(p_, ';');
    if (*p_ != '\0') *p_++ = '\0';
    return field;
  }

  // The next field with its escape bytes turned back into ';'.
  char *unescaped() {
    char *field = text();
    if (field) EscapeUIMsg(field);
    return field;
  }

  // An optional field: the empty text, which is not part of the datagram,
  // when absent.
  char *text_or_empty() {
    char *field = text();
    return field ? field : empty_;
  }
  char *empty() { return empty_; }
  char *unescaped_or_empty() {
    char *field = unescaped();
    return field ? field : empty_;
  }

  // The next field as a number.
  bool number(uint32_t &out) {
    char *field = text();
    if (!field) return false;
    out = wire_number(field);
    return true;
  }
  bool number(int32_t &out) {
    uint32_t value;
    if (!number(value)) return false;
    out = static_cast<int32_t>(value);
    return true;
  }

  // True when the next field is empty on the wire: the separator just read
  // is followed directly by another.
  bool next_is_empty_on_wire() const { return *p_ == ';'; }

 private:
  char *p_;
  char empty_[1] = {'\0'};
};

// The user and the password that follow the opcode of a not-logged-in
// notice, both optional and in wire form.  A present one points into the
// datagram; an absent one is the empty text.
inline NOT_LOGGED_IN read_credentials(Fields &f) {
  char *user = f.text_or_empty();
  char *pass = f.text_or_empty();
  return {user, pass};
}
