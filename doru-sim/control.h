// SPDX-License-Identifier: GPL-2.0-or-later
// Test control on standard input, one line each: a raw datagram for the
// attached UI ("WEX_CLIENT_..." with \xNN for any byte) or a named action.
// The program ends when standard input closes.
#pragma once

#include <string>

void control_start();
void control_stop();
// Runs one line; false when it is not understood (reported on stderr).
bool control_line(const std::string &line);
