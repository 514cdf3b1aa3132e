// SPDX-License-Identifier: GPL-2.0-or-later
// Which chat lines are highlighted: the user's own name or a chosen word,
// as a whole word in any case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "highlight.h"

namespace {

using Words = std::vector<std::string>;

TEST(Highlighted, NamesOrWordsAsWholeWordsInAnyCase) {
  const struct {
    const char *text;
    const char *name;
    Words words;
    bool highlighted;
  } cases[] = {
      // The own name.
      {"hi alice", "alice", {}, true},
      {"ALICE: look", "alice", {}, true},
      {"alice", "Alice", {}, true},
      {"bob.alice.carol", "alice", {}, true},
      {"alicealice alice", "alice", {}, true},
      {"hi Alice!", "alice", {}, true},
      {"(alice)", "alice", {}, true},
      {"alices", "alice", {}, false},
      {"not here", "alice", {}, false},
      {"malice aforethought", "alice", {}, false},
      {"alice_2 is here", "alice", {}, false},
      {"alice2", "alice", {}, false},
      {"anything", "", {}, false},
      {"", "alice", {}, false},
      // A chosen word, beside or without the name.
      {"dinner at bob's", "alice", {"carol", "bob"}, true},
      {"DINNER AT BOB'S", "alice", {"bob"}, true},
      {"bobby tables", "alice", {"bob"}, false},
      {"kebob", "alice", {"bob"}, false},
      {"hi bob", "", {"bob"}, true},
      {"hi bob", "alice", {""}, false},
      {"nothing here", "alice", {"bob", "carol"}, false},
      {"I write c++.", "alice", {"c++"}, true},
      {"I write c++x", "alice", {"c++"}, false},
      // Casefolding turns ß into ss, on either side.
      {"die STRASSE ist voll", "alice", {"Straße"}, true},
      {"die Straße ist voll", "alice", {"STRASSE"}, true},
      {"die Strassenbahn", "alice", {"Straße"}, false},
      {"größe GRÖSSE", "größe", {}, true},
      {"ÉLAN", "alice", {"élan"}, true},
      // Markup in a line is text: its brackets part words, nothing of it
      // is read as markup.
      {"<b>alice</b>", "alice", {}, true},
      {"<b>hello</b>", "alice", {"b"}, true},
      {"&amp;bob;", "alice", {"amp"}, true},
      // Invalid UTF-8 around a name does not hide it.
      {"\xff" "alice\xff", "alice", {}, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Highlighted(c.text, c.name, c.words), c.highlighted)
        << "\"" << c.text << "\" / " << c.name << " + " << c.words.size() << " words";
  }
}

}  // namespace
