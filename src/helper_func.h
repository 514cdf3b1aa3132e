// helper_func.h - what the front end does with engine events (events.cpp)
// and with the lines typed into the chat entry (helper_func.cpp).
#pragma once

#include "wexui.h"

// The engine link's event callback; runs on its receive thread.
void onEvent(WEXEVENT id, void *data, int data_size);
