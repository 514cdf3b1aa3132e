// discovery.h - the thread that looks for an engine while the start-up
// window is up: one discovery sweep a second until an engine answers.
#pragma once

// Starts the thread; nothing when it already runs.
void StartDiscovery();
// Stops the thread and waits for it to end; nothing when none runs.  Call
// it once an engine has answered, and at exit.  Any thread but the
// discovery thread may call it.
void StopDiscovery();
