// callbacks.h - the handlers of the windows' widgets (declared with the
// windows that connect them) and what they remember between calls.
#pragma once

#include "signals.h"

// The notebook page the page-switch handler saw last: 1 Messenger, 2 Arena,
// -1 before either.
extern int my_mode;

// Forgets the lines sent from the chat entry, as if none had been: Up and
// Down then recall nothing until the next line is sent.
void ForgetChatEntryHistory();
