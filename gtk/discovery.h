// SPDX-License-Identifier: GPL-2.0-or-later
// discovery.h - the thread that looks for an engine while the start-up
// window is up: one discovery sweep a second until an engine answers.  The
// start-up window's handlers here (signals.h) tell the user, under the
// address box, when the sweeps find nothing for a while and what became of
// an address typed into the box.
#pragma once

// Starts the thread; nothing when it already runs.
void StartDiscovery();
// Stops the thread and waits for it to end; nothing when none runs.  Call
// it once an engine has answered, and at exit.  Any thread but the
// discovery thread may call it.
void StopDiscovery();
