// SPDX-License-Identifier: GPL-2.0-or-later
#include "xwindows.h"

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <utility>
#include <thread>

#include <gtest/gtest.h>

#include "processes.h"

namespace testing_support {

namespace {

// Windows come and go while a test looks at them.  xdotool ends on the X
// error of a window that went away while it worked (BadWindow), which
// says nothing about the windows that are there: every call goes through
// these, which bound it in time and tell such an error from an answer.
Ran xdotool(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_bounded(argv);
}

bool x_error(const Ran &ran) { return ran.err.find("X Error") != std::string::npos; }

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  for (size_t at = 0; at <= text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

std::vector<std::string> ids_of(const std::string &text) {
  std::vector<std::string> ids;
  for (std::string &line : lines_of(text))
    if (!line.empty()) ids.push_back(std::move(line));
  return ids;
}

// The windows a search lists, asked again while an X error spoils it.
std::vector<std::string> search(const std::vector<std::string> &what) {
  std::vector<std::string> args = {"search"};
  args.insert(args.end(), what.begin(), what.end());
  Ran ran;
  eventually([&] {
    ran = xdotool(args);
    return !x_error(ran);
  });
  return ids_of(ran.out);
}

// A window's title, or nothing when it cannot be read: a window being
// destroyed is not an untitled one.
std::optional<std::string> name_of(const std::string &window) {
  Ran ran = xdotool({"getwindowname", window});
  if (!ran.ok() || x_error(ran)) return std::nullopt;
  if (!ran.out.empty() && ran.out.back() == '\n') ran.out.pop_back();
  return ran.out;
}

// Still there and on screen.  A window that is gone would make import fall
// back to asking for a click (grabbing the server until one comes) and a
// click land on whatever lies below.
bool viewable(const std::string &window) {
  Ran ran = run_bounded({"xwininfo", "-id", window});
  return ran.ok() && ran.out.find("Map State: IsViewable") != std::string::npos;
}

// Runs an xdotool action on `window`, which must still be on screen.
::testing::AssertionResult act_on(const std::string &window, const std::vector<std::string> &args) {
  if (!viewable(window)) return ::testing::AssertionFailure() << "window " << window << " is not on screen";
  Ran ran = xdotool(args);
  if (ran.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "xdotool " << ::testing::PrintToString(args) << " ended with " << ran.status
                                       << ": " << ran.err;
}

}  // namespace

std::string titled(const std::string &title) {
  std::vector<std::string> ids;
  eventually([&] { return !(ids = search({"--onlyvisible", "--name", title})).empty(); });
  return ids.empty() ? "" : ids.front();
}

bool visible(const std::string &title) { return !search({"--onlyvisible", "--name", title}).empty(); }

bool ever_made(const std::string &title) { return !search({"--name", title}).empty(); }

bool gone(const std::string &window) {
  return eventually([&] { return !viewable(window); });
}

std::string warning_box() {
  std::string found;
  eventually([&] {
    for (const std::string &id : program_windows()) {
      std::optional<std::string> name = name_of(id);
      if (name && (name->empty() || *name == "zIruZA") && viewable(id)) {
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
  ASSERT_TRUE(viewable(window)) << "no picture " << name << ": window " << window << " is not on screen";
  Ran ran = run_bounded({"/usr/bin/import", "-window", window, dir + "/" + name});
  EXPECT_TRUE(ran.ok()) << "import of " << name << " ended with " << ran.status << ": " << ran.err;
}

void type(const std::string &window, const std::string &text) {
  ASSERT_TRUE(act_on(window, {"windowfocus", "--sync", window, "type", "--delay", "20", text}));
}

void key(const std::string &window, const std::string &name) {
  ASSERT_TRUE(act_on(window, {"windowfocus", "--sync", window, "key", name}));
}

// No --sync on the move: it waits for a motion that never comes when the
// pointer is already there.  The server handles the warp before the click.
static void clicks(const std::string &window, int x, int y, int repeat, int button = 1) {
  ASSERT_TRUE(act_on(window, {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
                              "--repeat", std::to_string(repeat), std::to_string(button)}));
}
void click(const std::string &window, int x, int y) { clicks(window, x, y, 1); }
void double_click(const std::string &window, int x, int y) { clicks(window, x, y, 2); }
void right_click(const std::string &window, Spot at) { clicks(window, at.x, at.y, 1, 3); }

std::vector<std::string> program_windows() { return search({"--onlyvisible", "--class", "Ziruza"}); }

std::string shown(const std::string &title, Hidden hidden, Pictures pictures, Extents extents) {
  std::vector<std::string> argv = {ACCESSIBLE_TREE, title};
  if (hidden == Hidden::left_out) argv.insert(argv.begin() + 1, "--visible");
  if (pictures == Pictures::sized) argv.insert(argv.begin() + 1, "--pictures");
  if (extents == Extents::placed) argv.insert(argv.begin() + 1, "--extents");
  std::string out = run_bounded(argv).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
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

std::vector<std::string> values_after(const std::string &tree, const std::string &prefix) {
  std::vector<std::string> values;
  for (const std::string &line : lines_of(tree))
    if (unindented(line).rfind(prefix, 0) == 0) values.push_back(unindented(line).substr(prefix.size()));
  return values;
}

bool has_line(const std::string &tree, const std::string &line) {
  for (const std::string &l : lines_of(tree))
    if (unindented(l) == line) return true;
  return false;
}

::testing::AssertionResult shows(const std::string &title, const std::string &line, Hidden hidden) {
  std::string tree;
  bool found = eventually([&] { return has_line(tree = shown(title, hidden), line); });
  if (found) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no \"" << line << "\" in what the window shows:\n" << tree;
}

void settle(const std::string &window) {
  std::this_thread::sleep_for(scaled(std::chrono::milliseconds(300)));
  xdotool({"windowfocus", "--sync", window});
}

}  // namespace testing_support
