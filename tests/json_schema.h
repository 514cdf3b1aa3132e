// SPDX-License-Identifier: GPL-2.0-or-later
// The JSON lines of ziruza-text held to data/ziruza-text.schema.json, the
// schema its manual page gives users.  tests/validate-json checks them with
// python3-jsonschema, a validator of the whole standard, so a mistake in
// the schema fails as it would for any user of it, and the schema and the
// program cannot drift apart unseen.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "processes.h"

namespace testing_support {

// Success when every line is one object the schema allows; otherwise the
// validator's word on each line that is not.
inline ::testing::AssertionResult MatchesTheSchema(const std::vector<std::string> &lines) {
  if (lines.empty()) return ::testing::AssertionFailure() << "no line to check";
  TempFolder folder;
  const std::string file = folder.path() + "/lines.jsonl";
  {
    std::ofstream out(file, std::ios::binary);
    for (const std::string &line : lines) out << line << '\n';
    if (!out) return ::testing::AssertionFailure() << "could not write " << file;
  }
  Ran ran = run_bounded({VALIDATE_JSON, ZIRUZA_TEXT_SCHEMA, file});
  if (ran.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "validate-json exited with " << ran.status << ":\n" << ran.out << ran.err;
}

// The event names the schema describes.
inline std::set<std::string> SchemaEvents() {
  Ran ran = run_bounded({VALIDATE_JSON, "--events", ZIRUZA_TEXT_SCHEMA});
  EXPECT_TRUE(ran.ok()) << ran.err;
  std::set<std::string> names;
  std::istringstream in(ran.out);
  for (std::string name; std::getline(in, name);) names.insert(name);
  return names;
}

}  // namespace testing_support
