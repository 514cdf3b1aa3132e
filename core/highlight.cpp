// SPDX-License-Identifier: GPL-2.0-or-later
// The whole-word, casefolded match behind a highlighted chat line.
#include "highlight.h"

#include <glib.h>

#include <cstring>

namespace {

// Searches casefolded copies of the line and of each sought word byte by byte, then checks the
// characters beside each hit. The line is folded once for the whole search, each word as its turn
// comes.
struct Folded {
  explicit Folded(const char *raw) {
    gchar *valid = g_utf8_make_valid(raw, -1);
    text = g_utf8_casefold(valid, -1);
    g_free(valid);
  }
  ~Folded() { g_free(text); }
  Folded(const Folded &) = delete;
  Folded &operator=(const Folded &) = delete;
  gchar *text;
};

bool word_char(const char *at) {
  const gunichar c = g_utf8_get_char(at);
  return g_unichar_isalnum(c) || c == '_';
}

bool holds_word(const char *all, const char *raw_word) {
  if (!raw_word || !raw_word[0]) return false;
  const Folded word(raw_word);
  const size_t length = strlen(word.text);
  // A rejected hit moves the search on by one byte, so "cat" in "concat cat" fails at its first
  // place and matches at its second.
  for (const char *at = strstr(all, word.text); at; at = strstr(at + 1, word.text)) {
    // The test for the start comes first, as no character precedes it to step back to.
    const bool starts = at == all || !word_char(g_utf8_prev_char(at));
    const bool ends = at[length] == '\0' || !word_char(at + length);
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

bool Highlighted(const char *text, const char *name, const std::vector<std::string> &words) {
  if (!text) return false;
  const Folded all(text);
  if (holds_word(all.text, name)) return true;
  for (const std::string &word : words)
    if (holds_word(all.text, word.c_str())) return true;
  return false;
}
