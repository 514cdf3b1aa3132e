// helper_func.h - what the front end does with each engine event.
#pragma once

#include "wexui.h"

// The engine link's event callback; runs on its receive thread.
void onEvent(WEXEVENT id, void *data, int data_size);
