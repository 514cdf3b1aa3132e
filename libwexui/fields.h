// SPDX-License-Identifier: LGPL-2.1-or-later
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
// one, so an empty field never yields a value, and the empty text stands for
// a field that is not there: no reader returns null.
class Fields {
 public:
  // The most fields need() can hold ready at once.
  static constexpr unsigned max_needed = 16;

  explicit Fields(char *datagram) : start_(datagram), p_(datagram) {}
  Fields(const Fields &) = delete;
  Fields &operator=(const Fields &) = delete;

  // True when at least `count` more fields are there to read.  They are cut
  // now and handed out by the readers below as they come, so that checking
  // for them costs no second pass over the datagram.
  bool need(unsigned count) {
    if (count > max_needed) return false;
    const unsigned held = held_ - next_;
    if (held >= count) return true;
    if (next_ != 0) {
      memmove(ready_, ready_ + next_, held * sizeof *ready_);
      held_ = held;
      next_ = 0;
    }
    // Worked on in locals: every NUL written could alias the members.
    char *p = p_;
    unsigned ready = held_;
    while (ready < count && (ready_[ready] = cut(p))) ++ready;
    p_ = p;
    held_ = ready;
    return ready == count;
  }

  // The next field, NUL-terminated in place; the empty text when there is
  // none.
  char *text() {
    if (next_ < held_) return ready_[next_++];
    char *field = cut(p_);
    return field ? field : empty_;
  }

  // The next field with its escape bytes turned back into ';'.
  char *unescaped() {
    char *field = text();
    EscapeUIMsg(field);
    return field;
  }

  // The empty text, which is not part of the datagram.
  char *empty() { return empty_; }

  // The next field as a number; 0 when there is none.
  void number(uint32_t &out) { out = wire_number(text()); }
  void number(int32_t &out) { out = static_cast<int32_t>(wire_number(text())); }

  // True when the next field is empty on the wire: the separator just read
  // is followed directly by another.  Cutting a field turns the separator
  // after it into its NUL, so a field held ready shows an empty one before
  // it by the ';' left just in front of it.
  bool next_is_empty_on_wire() const {
    if (next_ < held_) return ready_[next_] != start_ && ready_[next_][-1] == ';';
    return *p_ == ';';
  }

 private:
  // The field at `p`, cut, with `p` moved past it; null when there is none.
  static char *cut(char *&p) {
    while (*p == ';') ++p;
    if (*p == '\0') return nullptr;
    char *field = p;
    p = strchrnul(p, ';');
    if (*p != '\0') *p++ = '\0';
    return field;
  }

  char *const start_;
  char *p_;
  char *ready_[max_needed];
  unsigned held_ = 0;
  unsigned next_ = 0;
  char empty_[1] = {'\0'};
};

// The user and the password that follow the opcode of a not-logged-in
// notice, both optional and in wire form.  A present one points into the
// datagram; an absent one is the empty text.
inline NOT_LOGGED_IN read_credentials(Fields &f) {
  char *user = f.text();
  char *pass = f.text();
  return {user, pass};
}
