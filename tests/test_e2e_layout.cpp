// SPDX-License-Identifier: GPL-2.0-or-later
// The main window at the desktop's font, seen from outside the program:
// the real ziruza against doru-sim, its font set as a GTK 2 desktop sets
// it (a gtkrc file named by GTK2_RC_FILES), and each of its pages measured
// from where the accessibility bus says every widget lies on screen.  The
// page tabs keep clear of the room's name, the tool buttons of each other
// and of the window's edge, every list's headers show their titles whole,
// and the tool pictures take the large toolbar size.
//
// A column header cut short does not end in an ellipsis: GTK draws the
// title from the header's left edge at its full width and clips it.  Where
// each of the title's characters is drawn is what the bus tells (the
// header's text extents), so a title is whole when all of it lies within
// its header, and the header within its list.
#include <cstdio>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using namespace testing_support;

// Where an object lies in the window; `shown` is false while it is not on
// screen.
struct Box {
  bool shown = false;
  int x = 0, y = 0, width = 0, height = 0;
};

std::ostream &operator<<(std::ostream &out, const Box &b) {
  if (!b.shown) return out << "(not shown)";
  return out << b.x << "," << b.y << " " << b.width << "x" << b.height;
}

bool overlap(const Box &a, const Box &b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool inside(const Box &inner, const Box &outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

bool across_inside(const Box &inner, const Box &outer) {
  return inner.x >= outer.x && inner.x + inner.width <= outer.x + outer.width;
}

Box box_of(const std::string &text) {
  Box b;
  b.shown = text != "-" && !text.empty() &&
            std::sscanf(text.c_str(), "%d,%d,%dx%d", &b.x, &b.y, &b.width, &b.height) == 4;
  return b;
}

// One line of tests/accessible-tree --extents.
struct Node {
  int depth = 0;
  std::string role, text;
  Box at, picture, title;
};

std::vector<Node> parse(const std::string &tree) {
  static const std::regex line(
      R"(^( *)([a-z ]+): (.*) @(-|-?\d+,-?\d+,\d+x\d+)(?: picture@(-?\d+,-?\d+,\d+x\d+))?(?: text@(-|-?\d+,-?\d+,\d+x\d+))?$)");
  std::vector<Node> nodes;
  size_t at = 0;
  while (at < tree.size()) {
    size_t end = tree.find('\n', at);
    if (end == std::string::npos) end = tree.size();
    std::smatch m;
    const std::string l = tree.substr(at, end - at);
    // Rows carry no extents.
    if (std::regex_match(l, m, line))
      nodes.push_back({int(m[1].length()) / 2, m[2], m[3], box_of(m[4]), box_of(m[5]), box_of(m[6])});
    at = end + 1;
  }
  return nodes;
}

// The nodes below nodes[i], up to the next one that is not.
template <typename Each>
void below(const std::vector<Node> &nodes, size_t i, Each each) {
  for (size_t j = i + 1; j < nodes.size() && nodes[j].depth > nodes[i].depth; ++j) each(nodes[j]);
}

// The pictures of a tool bar at GTK's own gtk-toolbar-icon-size.  The bus
// tells the size a picture is asked for, not the one drawn: at the small
// toolbar size it reads 18 while the 16-pixel drawing is shown, so the size
// itself is what tells the two apart.
constexpr int kLargeToolbar = 24;

// `title_height`: the least height of a header's title, which shows that
// the font reached the window.
void expect_laid_out(const std::vector<Node> &nodes, int title_height) {
  ASSERT_FALSE(nodes.empty());
  ASSERT_EQ(nodes[0].role, "frame");
  const Box window = nodes[0].at;
  ASSERT_TRUE(window.shown);

  const Node *room = nullptr;
  for (const Node &n : nodes)
    if (n.role == "label" && n.text.rfind("Current Arena:", 0) == 0 && n.at.shown) room = &n;
  ASSERT_NE(room, nullptr) << "no room name on screen";
  for (const Node &n : nodes) {
    if (n.role != "page tab" || !n.at.shown) continue;
    EXPECT_FALSE(overlap(n.at, room->at)) << "the tab " << n.text << " at " << n.at << " lies over \"" << room->text
                                          << "\" at " << room->at;
  }

  std::vector<const Node *> buttons;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].role != "tool bar" || !nodes[i].at.shown) continue;
    below(nodes, i, [&](const Node &n) {
      if ((n.role == "button" || n.role == "toggle button") && n.at.shown) buttons.push_back(&n);
    });
  }
  ASSERT_FALSE(buttons.empty()) << "no tool button on screen";
  for (size_t i = 0; i < buttons.size(); ++i) {
    const Node &b = *buttons[i];
    EXPECT_TRUE(inside(b.at, window)) << b.text << " at " << b.at << " runs past the window, " << window;
    EXPECT_TRUE(b.picture.shown) << b.text << " shows no picture";
    EXPECT_GE(b.picture.width, kLargeToolbar) << b.text;
    EXPECT_GE(b.picture.height, kLargeToolbar) << b.text;
    EXPECT_TRUE(inside(b.picture, b.at)) << b.text << ": its picture at " << b.picture << ", the button at " << b.at;
    for (size_t j = i + 1; j < buttons.size(); ++j)
      EXPECT_FALSE(overlap(b.at, buttons[j]->at))
          << b.text << " at " << b.at << " and " << buttons[j]->text << " at " << buttons[j]->at;
  }

  int lists = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node &table = nodes[i];
    if (table.role != "table" || !table.at.shown) continue;
    ++lists;
    int titles = 0;
    below(nodes, i, [&](const Node &header) {
      if (header.role != "header" || header.text.empty()) return;
      ++titles;
      SCOPED_TRACE("the header " + header.text + " of the list " + table.text);
      ASSERT_TRUE(header.at.shown);
      EXPECT_TRUE(across_inside(header.at, table.at)) << header.at << " runs past the list at " << table.at;
      EXPECT_TRUE(header.title.shown);
      EXPECT_GE(header.title.height, title_height) << "not in the font asked for";
      EXPECT_TRUE(inside(header.title, header.at)) << "the title is drawn at " << header.title << ", the header is "
                                                   << header.at;
    });
    EXPECT_GT(titles, 0) << "the list " << table.text << " shows no header";
  }
  EXPECT_GT(lists, 0) << "no list on screen";
}

// The chat entry: the text field on screen beside the Send button.
const Node *chat_entry(const std::vector<Node> &nodes) {
  for (size_t i = 0; i + 1 < nodes.size(); ++i)
    if (nodes[i].role == "text" && nodes[i].at.shown && nodes[i + 1].role == "button" &&
        nodes[i + 1].text == "Send" && nodes[i + 1].at.shown && nodes[i + 1].depth == nodes[i].depth)
      return &nodes[i];
  return nullptr;
}

void click_on(const std::string &window, const Box &b) { click(window, b.x + b.width / 2, b.y + b.height / 2); }

struct Font {
  const char *name;
  const char *font;  // empty: GTK's own
  // A line of it, at the 96 dpi of the test's X server, is at least its
  // size: 18 points are 24 pixels.
  int title_height;
};

void PrintTo(const Font &font, std::ostream *out) { *out << font.name; }

class E2ELayout : public EndToEnd, public ::testing::WithParamInterface<Font> {
 protected:
  E2ELayout() { manual_start_ = true; }

  // What the window shows once it has stopped changing and shows `table`:
  // two readings in a row alike.
  std::vector<Node> settled(const std::string &table) {
    std::string last, now;
    const bool steady = eventually([&] {
      last = now;
      now = shown(kMainTitle, Hidden::kept, Pictures::unnamed, Extents::placed);
      bool there = false;
      for (const Node &n : parse(now)) there = there || (n.role == "table" && n.text == table && n.at.shown);
      return there && now == last;
    });
    EXPECT_TRUE(steady) << "the list " << table << " did not come to rest on screen:\n" << now;
    return parse(now);
  }
};

TEST_P(E2ELayout, EveryPageShowsItsHeadersWholeAndNothingOverlaps) {
  const Font &font = GetParam();
  if (font.font[0]) {
    const std::string rc = home_ + "/gtkrc";
    std::ofstream(rc) << "gtk-font-name = \"" << font.font << "\"\n";
    program_env_ = {"GTK2_RC_FILES=" + rc};
  }
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(log_in());
  const std::string shot = std::string("e2e_") + font.name + "_";
  const bool pictures = font.font[0];

  {
    SCOPED_TRACE("Messenger");
    const std::vector<Node> messenger = settled("Avatar|Nick|Ping|Arena");
    ASSERT_NO_FATAL_FAILURE(expect_laid_out(messenger, font.title_height));
    if (pictures) screenshot(main_, shot + "messenger.png");
    // The page keys work from the chat entry, which moves with the font.
    const Node *entry = chat_entry(messenger);
    ASSERT_NE(entry, nullptr) << "no chat entry on screen";
    ASSERT_NO_FATAL_FAILURE(click_on(main_, entry->at));
  }
  const size_t metrics = sim_->count('<', "WEX_CLIENT_GET_METRICS;");
  ASSERT_NO_FATAL_FAILURE(key(main_, "alt+3"));
  ASSERT_TRUE(sim_->got("WEX_CLIENT_GET_METRICS;", metrics + 1));
  {
    SCOPED_TRACE("Diag");
    ASSERT_NO_FATAL_FAILURE(expect_laid_out(settled("MAC|State"), font.title_height));
    if (pictures) screenshot(main_, shot + "diag.png");
  }
  ASSERT_NO_FATAL_FAILURE(key(main_, "alt+2"));
  ASSERT_TRUE(sim_->sent("WEX_CLIENT_SUB_VECTOR;Arena/Xbox;2;0;0;0;"));
  std::vector<Node> arenas;
  {
    SCOPED_TRACE("Arena");
    arenas = settled("|Arena|Users|Pvt Arenas");
    ASSERT_NO_FATAL_FAILURE(expect_laid_out(arenas, font.title_height));
    if (pictures) screenshot(main_, shot + "arena.png");
  }
  const Node *users = nullptr;
  for (const Node &n : arenas)
    if (n.role == "page tab" && n.text == "Users" && n.at.shown) users = &n;
  ASSERT_NE(users, nullptr) << "no Users tab on the arena page";
  ASSERT_NO_FATAL_FAILURE(click_on(main_, users->at));
  {
    SCOPED_TRACE("Users");
    ASSERT_NO_FATAL_FAILURE(expect_laid_out(settled("||User|Ping||Console"), font.title_height));
    if (pictures) screenshot(main_, shot + "arena_users.png");
  }
}

INSTANTIATE_TEST_SUITE_P(Fonts, E2ELayout, ::testing::Values(Font{"default", "", 0}, Font{"18pt", "Sans 18", 24}),
                         [](const ::testing::TestParamInfo<Font> &param) { return std::string(param.param.name); });

}  // namespace
