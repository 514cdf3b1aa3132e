// The user's side of a whole-program test: windows found by title on the
// test's X server, keys and clicks sent with xdotool, pictures kept with
// import.  Window ids are xdotool's decimal strings.
#pragma once

#include <string>

namespace testing_support {

// The first visible window whose title matches `title` (a regular
// expression), or "" when none appears within the guard time.
std::string titled(const std::string &title);
bool visible(const std::string &title);
// The program's warnings are message dialogs without a title: the first
// visible window of the program with an empty name, or "" when none comes.
std::string warning_box();
// Keeps a picture of `window` among the build's artifacts as `name`.
void screenshot(const std::string &window, const std::string &name);

// Keys go to whatever has the focus inside `window`.
void type(const std::string &window, const std::string &text);
void key(const std::string &window, const std::string &name);
void click(const std::string &window, int x, int y);
void double_click(const std::string &window, int x, int y);
// Lets the program finish drawing what its receive thread drew: a round
// trip through the X server after a short pause.
void settle(const std::string &window);

}  // namespace testing_support
