// SPDX-License-Identifier: LGPL-2.1-or-later
// text.h - small text helpers shared by the library's units.  Case is
// folded for ASCII letters only, whatever the locale: opcodes and user names
// compare the same everywhere.
#pragma once

#include <string_view>

inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}
