// SPDX-License-Identifier: GPL-2.0-or-later
// events.h - the window as the core's front end: what each engine event
// shows, and what the session asks of the window (frontend.h).
#pragma once

#include "frontend.h"

// The window's functions for UseFrontend().
const Frontend &WindowFrontend();
