// SPDX-License-Identifier: GPL-2.0-or-later
// The user's side of a whole-program test: windows found by title on the
// test's X server, keys and clicks sent with xdotool, pictures kept with
// import.  Window ids are xdotool's decimal strings.  Every call of those
// tools is bounded in time, and a window is acted on or photographed only
// while it is still on screen: dialogs close while a test looks at them.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testing_support {

// The first visible window whose title matches `title` (a regular
// expression), or "" when none appears within the guard time.
std::string titled(const std::string &title);
bool visible(const std::string &title);
// A window made at some time, shown or not: a dialog that was only hidden
// still has its X window.
bool ever_made(const std::string &title);
// Waits until `window` is no longer on screen.
bool gone(const std::string &window);
// The program's warnings are message dialogs titled "zIruZA" (or, made
// elsewhere, without a title): the first visible window of the program
// whose name reads so, or "" when none comes.  A window whose name cannot be read is being destroyed, and is
// skipped.
std::string warning_box();
// Keeps a picture of `window` among the build's artifacts as `name`; a
// failure when the window is no longer on screen.
void screenshot(const std::string &window, const std::string &name);

// Keys go to whatever has the focus inside `window`.  Each action is a
// fatal failure when the window is no longer on screen.
void type(const std::string &window, const std::string &text);
void key(const std::string &window, const std::string &name);
void click(const std::string &window, int x, int y);
void double_click(const std::string &window, int x, int y);
// A point in a window's own coordinates.
struct Spot {
  int x, y;
};
inline void click(const std::string &window, Spot at) { click(window, at.x, at.y); }
inline void double_click(const std::string &window, Spot at) { double_click(window, at.x, at.y); }
// The third button, which opens a context menu.
void right_click(const std::string &window, Spot at);
// The program's windows on screen now.
std::vector<std::string> program_windows();
// What the program's windows whose titles match `title` show, read over the
// accessibility bus by tests/accessible-tree: one line an object, indented,
// as "role: text"; tables as their header line and then "row: a|b|c" lines.
// GTK keeps hidden widgets in the tree: Hidden::left_out drops them, with
// all they hold.  A table's picture cells read empty unless
// Pictures::sized, where one showing a picture reads as its size ("16x16").
// Extents::placed ends each line in where the object lies on screen and
// adds a line a column header after a table's rows (tests/accessible-tree
// --extents).  Read only while the engine is quiet.
enum class Hidden { kept, left_out };
enum class Pictures { unnamed, sized };
enum class Extents { unplaced, placed };
std::string shown(const std::string &title, Hidden hidden = Hidden::kept, Pictures pictures = Pictures::unnamed,
                  Extents extents = Extents::unplaced);
// The rows of the first table in `tree` whose column headers are `headers`
// ("Nick" or "Avatar|Nick|Ping|Arena"), each as "cell|cell".
std::vector<std::string> table_rows(const std::string &tree, const std::string &headers);
// The lines of `tree` that, without their indentation, begin with `prefix`
// ("label: "), each without the two.
std::vector<std::string> values_after(const std::string &tree, const std::string &prefix);
// Whether one of the lines of `tree`, without its indentation, is `line`.
bool has_line(const std::string &tree, const std::string &line);
// Waits until the windows titled `title` show a line that, without its
// indentation, is `line`; the failure shows the last tree read.
::testing::AssertionResult shows(const std::string &title, const std::string &line, Hidden hidden = Hidden::kept);

// Lets the program finish drawing what its receive thread drew: a round
// trip through the X server after a short pause (longer in a slower build).
void settle(const std::string &window);

}  // namespace testing_support
