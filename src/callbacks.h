// callbacks.h - the handlers of the windows' widgets (declared with the
// windows that connect them) and what they remember between calls.
#pragma once

#include "signals.h"

// The notebook page the page-switch handler saw last: 1 Messenger, 2 Arena,
// -1 before either.
extern int my_mode;
