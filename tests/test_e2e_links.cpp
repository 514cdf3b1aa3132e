// SPDX-License-Identifier: GPL-2.0-or-later
// A link said in the room, clicked in the whole program, reaches the
// desktop's handler: the test's home registers a stand-in, a script that
// writes down each address it is given, as the handler of http and https
// and of every other scheme a line may hold, so an address of another
// scheme handed over would be written down too.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "e2e_fixture.h"

namespace {

using namespace testing_support;

// The middle of the chat pane's text at the window's default size.
constexpr Spot kPaneMiddle{610, 327};

class E2ELinks : public EndToEnd {
 protected:
  E2ELinks() { manual_start_ = true; }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EndToEnd::SetUp());
    opened_ = dir_ + "/opened";
    const std::string data = dir_ + "/xdg-data", config = dir_ + "/xdg-config";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((data + "/applications").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    write_text(dir_ + "/opener", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_ + "'\n", 0755);
    const char *schemes[] = {"http", "https", "file", "ftp", "javascript"};
    std::string types, defaults;
    for (const char *scheme : schemes) {
      types += std::string("x-scheme-handler/") + scheme + ";";
      defaults += std::string("x-scheme-handler/") + scheme + "=ziruza-test-opener.desktop\n";
    }
    write_text(data + "/applications/ziruza-test-opener.desktop",
          "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + dir_ + "/opener %u\nMimeType=" + types +
              "\nNoDisplay=true\n");
    write_text(config + "/mimeapps.list", "[Default Applications]\n" + defaults);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    start();
  }
  void TearDown() override {
    EndToEnd::TearDown();
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
  }

  // bob says `text` in General Chat.
  void bob_says(const std::string &text) {
    sim_->control("say bob \"General Chat\" " + text);
    ASSERT_TRUE(eventually([&] { return shown(kMainTitle).find(text) != std::string::npos; }))
        << "the line never showed";
    settle(main_);
  }

  std::string opened_;
};

TEST_F(E2ELinks, AClickedLinkReachesTheDesktopsHandlerAndNoOtherSchemeDoes) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  // Addresses that the pane wraps at their slashes into rows full of
  // them, each with a word of its own in the middle, which the find bar
  // brings to the middle of the pane.
  std::string path;
  for (int i = 0; i < 300; ++i) path += "part/";
  const std::string others[] = {"file:///etc/" + path + "findone/" + path,
                                "javascript:alert(1)//" + path + "findtwo/" + path,
                                "ftp://example.org/" + path + "findthree/" + path};
  const std::string link = "https://example.org/" + path + "findfour/" + path + "?said=in&the=room";
  const char *words[] = {"findone", "findtwo", "findthree", "findfour"};
  int word = 0;
  for (const std::string &text : {others[0], others[1], others[2], link}) {
    ASSERT_NO_FATAL_FAILURE(bob_says(text));
    ASSERT_NO_FATAL_FAILURE(key(main_, "ctrl+f"));
    ASSERT_NO_FATAL_FAILURE(type(main_, words[word++]));
    settle(main_);
    ASSERT_NO_FATAL_FAILURE(click(main_, kPaneMiddle));
  }
  // The clicks are handled in order: once the link's address is written
  // down, any handed over before it would be there too.
  EXPECT_TRUE(eventually([&] { return !slurp(opened_).empty(); })) << "the handler was never run";
  EXPECT_EQ(slurp(opened_), link + "\n");
  screenshot(main_, "links.png");
}

}  // namespace
