// SPDX-License-Identifier: GPL-2.0-or-later
// The program's command line, run as a user runs it but with no display:
// its own options answer without one, GTK's options are still GTK's, and
// anything else is an error with exit status 2.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "processes.h"

namespace {

using namespace testing_support;

// The program with `args`, no display, a home of its own and the locale
// and language given.
Ran ziruza(const std::vector<std::string> &args, const std::string &home, const std::string &language = "") {
  std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "LANGUAGE", "HOME=" + home};
  if (language.empty()) {
    argv.push_back("LC_ALL=C");
  } else {
    // Debian 13's C library ignores LANGUAGE in C.UTF-8 as in C: the
    // messages' own locale is a real one.
    argv.insert(argv.end(), {"LC_ALL=", "LANG=C.UTF-8", "LC_MESSAGES=de_DE.UTF-8", "LANGUAGE=" + language});
  }
  argv.push_back(ZIRUZA_BIN);
  argv.insert(argv.end(), args.begin(), args.end());
  return run_bounded(argv);
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(Options, EachIsAnsweredWithItsTextAndExitStatus) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out, err;  // parts each stream holds
  } cases[] = {
      {{"--help"}, 0, {"Usage:", "--version", "--help-gtk"}, {}},
      {{"-h"}, 0, {"Usage:", "--version"}, {}},
      {{"--version"}, 0, {"ziruza " ZIRUZA_VERSION "\n"}, {}},
      {{"--help-gtk"}, 0, {"--display=DISPLAY"}, {}},
      // GTK's options are taken beside the program's own.
      {{"--class=zz", "--g-fatal-warnings", "--version"}, 0, {"ziruza " ZIRUZA_VERSION "\n"}, {}},
      {{"--bogus"}, 2, {}, {"--bogus", "Try \"ziruza --help\" for the options."}},
      {{"--version", "--bogus"}, 2, {}, {"--bogus"}},
      {{"-x"}, 2, {}, {"-x", "ziruza --help"}},
      {{"stray"}, 2, {}, {"unexpected argument \"stray\"", "ziruza --help"}},
      // GTK reads its --display itself, and tells when that display is not there.
      {{"--display=:4242"}, 1, {}, {"cannot open display: :4242"}},
  };
  TempFolder home;
  for (const auto &c : cases) {
    std::string shown;
    for (const std::string &a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    Ran ran = ziruza(c.args, home.path());
    EXPECT_EQ(ran.status, c.status) << ran.err;
    for (const std::string &part : c.out) EXPECT_TRUE(has(ran.out, part)) << ran.out;
    for (const std::string &part : c.err) EXPECT_TRUE(has(ran.err, part)) << ran.err;
    if (c.status == 2) {
      EXPECT_EQ(ran.out, "");
    }
  }
}

// The binary the build made reads the catalogues the build compiled.
TEST(Options, AreToldInGermanFromTheBuildTreesCatalogue) {
  TempFolder home;
  Ran help = ziruza({"--help"}, home.path(), "de");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(has(help.out, "Die Version ausgeben und beenden")) << help.out;
  Ran wrong = ziruza({"stray"}, home.path(), "de");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_TRUE(has(wrong.err, "ziruza: unerwartetes Argument „stray“\n„ziruza --help“ zeigt die Optionen.")) << wrong.err;
}

}  // namespace
