// SPDX-License-Identifier: GPL-2.0-or-later
// The chat commands the manual page and the README list against the lines
// /help shows: each command the language knows is in the manual under the
// same synopsis, and the manual lists none that the language does not know;
// the README's list is the /help lines themselves, in their order.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "command_language.h"

namespace {

// The text of a manual line without its font changes (\fB, \fI, \fR,
// \fP) and with roff's escaped hyphens as they print.
std::string plain(const std::string &line) {
  std::string s;
  for (size_t i = 0; i < line.size(); i++) {
    if (line.compare(i, 2, "\\f") == 0 && i + 2 < line.size()) {
      i += 2;
    } else if (line.compare(i, 2, "\\-") == 0) {
      s += '-';
      i++;
    } else {
      s += line[i];
    }
  }
  return s;
}

// The synopses of the manual's chat commands: in the section CHAT
// COMMANDS, every tag (.TP, or .TQ for another tag of the same paragraph)
// that begins with a bold slash.
std::set<std::string> manual_commands(const std::string &path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::set<std::string> found;
  std::string line;
  bool in_section = false, tag_next = false;
  while (std::getline(in, line)) {
    if (line.rfind(".SH", 0) == 0) {
      in_section = line.find("CHAT COMMANDS") != std::string::npos;
      continue;
    }
    if (!in_section) continue;
    if (tag_next && line.rfind("\\fB/", 0) == 0) found.insert(plain(line));
    tag_next = line == ".TP" || line == ".TQ";
  }
  return found;
}

std::vector<std::string> help_lines() {
  std::vector<std::string> shown;
  ChatHost host{[] { return 1; }, [](const std::string &) { return std::nullopt; },
                [] { return std::vector<std::string>{}; },
                [&shown](const std::string &line) { shown.push_back(line); }};
  char input[] = "/help";
  EXPECT_EQ(parse_input_command(input, host), 0);
  return shown;
}

std::set<std::string> help_commands() {
  std::set<std::string> synopses;
  for (const std::string &line : help_lines()) {
    size_t gap = line.find("  ");
    EXPECT_NE(gap, std::string::npos) << "no two blanks between synopsis and text: " << line;
    synopses.insert(line.substr(0, gap));
  }
  return synopses;
}

TEST(ManualPage, ListsEveryChatCommandOfTheLanguage) {
  std::set<std::string> help = help_commands();
  ASSERT_FALSE(help.empty());
  std::set<std::string> manual = manual_commands(ZIRUZA_MANUAL);
  for (const std::string &synopsis : help)
    EXPECT_TRUE(manual.count(synopsis)) << "the manual page lacks " << synopsis;
  for (const std::string &synopsis : manual)
    EXPECT_TRUE(help.count(synopsis)) << "the manual page lists " << synopsis << ", which /help does not";
}

// The command lines of the README: in its section "## Chat commands", the
// lines of the indented block that begin with a slash.
std::vector<std::string> readme_commands(const std::string &path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::string> found;
  std::string line;
  bool in_section = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      in_section = line == "## Chat commands";
      continue;
    }
    if (in_section && line.rfind("    /", 0) == 0) found.push_back(line.substr(4));
  }
  return found;
}

TEST(ManualPage, TheReadmeListsTheHelpLinesOfEveryChatCommand) {
  std::vector<std::string> help = help_lines();
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(readme_commands(ZIRUZA_README), help);
}

}  // namespace
