// events.h - what the front end does with the engine's events.
#pragma once

#include "wexui.h"

// The engine link's event callback; runs on its receive thread.  It keeps
// a copy of what the event's handler reads and returns at once; the main
// loop applies the events in order.  The data is read through EventData: a
// record of another size than its event's is ignored like a missing one.
void onEvent(WEXEVENT id, void *data, int data_size);
