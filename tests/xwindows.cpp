#include "xwindows.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "processes.h"

namespace testing_support {

std::string titled(const std::string &title) {
  std::string ids = run("timeout 20 xdotool search --sync --onlyvisible --name '" + title + "' 2>/dev/null");
  return ids.substr(0, ids.find('\n'));
}

bool visible(const std::string &title) {
  return !run("xdotool search --onlyvisible --name '" + title + "' 2>/dev/null").empty();
}

std::string warning_box() {
  std::string found;
  eventually([&] {
    std::string ids = run("xdotool search --onlyvisible --class Ziruza 2>/dev/null") + "\n";
    for (size_t at = 0, nl; (nl = ids.find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string id = ids.substr(at, nl - at);
      if (!id.empty() && run("xdotool getwindowname " + id + " 2>/dev/null").empty()) {
        found = id;
        return true;
      }
    }
    return false;
  });
  return found;
}

void screenshot(const std::string &window, const std::string &name) {
  std::string dir = ZIRUZA_ARTIFACTS;
  mkdir(dir.c_str(), 0755);
  std::string cmd = "/usr/bin/import -window " + window + " '" + dir + "/" + name + "' 2>/dev/null";
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
}

void type(const std::string &window, const std::string &text) {
  ASSERT_EQ(system(("xdotool windowfocus --sync " + window + " type --delay 20 '" + text + "'").c_str()), 0);
}

void key(const std::string &window, const std::string &name) {
  ASSERT_EQ(system(("xdotool windowfocus --sync " + window + " key " + name).c_str()), 0);
}

// No --sync on the move: it waits for a motion that never comes when the
// pointer is already there.  The server handles the warp before the click.
static void clicks(const std::string &window, int x, int y, int repeat) {
  ASSERT_EQ(system(("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                    " click --repeat " + std::to_string(repeat) + " 1")
                       .c_str()),
            0);
}
void click(const std::string &window, int x, int y) { clicks(window, x, y, 1); }
void double_click(const std::string &window, int x, int y) { clicks(window, x, y, 2); }

std::string shown(const std::string &title) {
  return run("timeout 20 " ACCESSIBLE_TREE " '" + title + "' 2>/dev/null");
}

static std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  for (size_t at = 0; at <= text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

static std::string unindented(const std::string &line) {
  size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? "" : line.substr(first);
}

std::vector<std::string> table_rows(const std::string &tree, const std::string &headers) {
  std::vector<std::string> lines = lines_of(tree), rows;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (unindented(lines[i]) != "table: " + headers) continue;
    for (size_t j = i + 1; j < lines.size() && unindented(lines[j]).rfind("row: ", 0) == 0; ++j)
      rows.push_back(unindented(lines[j]).substr(5));
    break;
  }
  return rows;
}

::testing::AssertionResult shows(const std::string &title, const std::string &line) {
  std::string tree;
  bool found = eventually([&] {
    tree = shown(title);
    for (const std::string &l : lines_of(tree))
      if (unindented(l) == line) return true;
    return false;
  });
  if (found) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no \"" << line << "\" in what the window shows:\n" << tree;
}

void settle(const std::string &window) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run("xdotool windowfocus --sync " + window);
}

}  // namespace testing_support
