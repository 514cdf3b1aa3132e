// SPDX-License-Identifier: GPL-2.0-or-later
// A strict reader of the flat JSON objects ziruza-text writes: string keys,
// and strings, integers and booleans as values.  Anything else fails.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <variant>

namespace testing_support {

using JsonValue = std::variant<std::string, long long, bool>;
using JsonObject = std::map<std::string, JsonValue>;

// Walks the text once with a single position that take(), string() and value() move forward.
// Nothing skips white space, so a blank between tokens fails, as do null, arrays and nested
// objects. The position is not reset, so a reader serves one call of object().
class JsonReader {
 public:
  // Only a reference is kept: the text must outlive the reader.
  explicit JsonReader(const std::string &text) : s_(text) {}

  // The object, or a failure naming where the text went wrong.
  ::testing::AssertionResult object(JsonObject *out) {
    if (!take('{')) return fail("no '{'");
    // The loop below demands a key first, so the empty object is settled here. For the same reason
    // {"a":1,} fails with "no key" after its comma.
    if (take('}')) return end();
    do {
      std::string key;
      if (!string(&key)) return fail("no key");
      if (!take(':')) return fail("no ':'");
      JsonValue value;
      if (!this->value(&value)) return fail("no value");
      // emplace() does not overwrite: a key that is already in *out, even from before the call, is
      // a failure.
      if (!out->emplace(key, value).second) return fail("key twice: " + key);
    } while (take(','));
    if (!take('}')) return fail("no '}'");
    return end();
  }

 private:
  ::testing::AssertionResult end() {
    if (pos_ != s_.size()) return fail("text after the object");
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult fail(const std::string &why) {
    return ::testing::AssertionFailure() << why << " at byte " << pos_ << " of " << s_;
  }
  // Moves on only when the byte matches, so a caller can try another one at the same place.
  bool take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Appends to *out, which the callers pass in empty, and leaves the position behind the closing
  // quote.
  bool string(std::string *out) {
    if (!take('"')) return false;
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;  // a raw control byte is no JSON
      if (c != '\\') {
        *out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          if (pos_ + 4 > s_.size()) return false;
          unsigned long code = strtoul(s_.substr(pos_, 4).c_str(), nullptr, 16);
          pos_ += 4;
          // The writer escapes control characters only: none is a surrogate.
          if (code >= 0xd800 && code <= 0xdfff) return false;
          char utf8[6];
          out->append(utf8, size_t(g_unichar_to_utf8(gunichar(code), utf8)));
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool value(JsonValue *out) {
    std::string text;
    if (pos_ < s_.size() && s_[pos_] == '"') {
      if (!string(&text)) return false;
      *out = text;
      return true;
    }
    for (const char *word : {"true", "false"})
      if (s_.compare(pos_, strlen(word), word) == 0) {
        pos_ += strlen(word);
        *out = word[0] == 't';
        return true;
      }
    size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    while (pos_ < s_.size() && isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    // No digit was read, or a lone minus sign. For 1.5 the digits stop at the point, and object()
    // then fails because neither a comma nor a brace follows.
    if (pos_ == start || (pos_ == start + 1 && s_[start] == '-')) return false;
    *out = std::stoll(s_.substr(start, pos_ - start));
    return true;
  }

  const std::string &s_;
  size_t pos_ = 0;
};

// A failed parse marks the test as failed but does not end it; the caller gets the pairs read up
// to that point.
inline JsonObject parsed(const std::string &line) {
  JsonObject object;
  EXPECT_TRUE(JsonReader(line).object(&object));
  return object;
}

}  // namespace testing_support
