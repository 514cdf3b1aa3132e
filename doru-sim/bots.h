// SPDX-License-Identifier: GPL-2.0-or-later
// The lively part of the world: bots that chat, move and change state, and
// contacts that come and go, driven by a timer.  In a quiet world nothing
// here sends anything.
#pragma once

#include <string>

void bots_start();
void bots_stop();
// The client said something in `room`, sent a message to `user`, or
// invited `user` to `arena`: a bot there may answer a little later.
void bots_heard(const std::string &room, const std::string &text);
void bots_pm(const std::string &user, const std::string &text, bool in_arena);
void bots_invited(const std::string &user, const std::string &arena);
