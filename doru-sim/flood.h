// SPDX-License-Identifier: GPL-2.0-or-later
// Load for benchmarks: once a client is attached and logged in, a given mix
// of messages at a given rate (0: as fast as possible); what was sent is
// reported on stderr.
#pragma once

// "count=50000,rate=0,mix=chat:4,ping:3,sub:2,join:1", perhaps with
// "hold=1" (wait for SIGUSR1) or "threads=N" (made first, then sent by N
// threads with sendmmsg); false with a
// message on stderr when the text is not of that form.
bool flood_parse(const char *spec);
// Starts the flood if one was asked for, the client is listening and it has
// not run yet.
void flood_maybe_start();
void flood_stop();
