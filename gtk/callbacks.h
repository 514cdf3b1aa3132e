// SPDX-License-Identifier: GPL-2.0-or-later
// callbacks.h - the handlers of the windows' widgets (declared with the
// windows that connect them) and what they remember between calls.
#pragma once

#include "signals.h"
#include "ui_state.h"

// The notebook page the page-switch handler saw last: 1 Messenger, 2 Arena,
// -1 before either.
extern int last_side_page;

// Forgets the lines sent from the chat entry, as if none had been: Up and
// Down then recall nothing until the next line is sent.
void ForgetChatEntryHistory();

// Gives the main window, before it is shown, the size, place, maximised
// state and pane divisions of `state`, kept within the screen: a place
// where no monitor would show its title bar is left to the window manager
// (with a warning).
void ApplyRememberedLayout(GtkWidget *window, const UiState &state);
// Takes the main window's layout into `state`; a window that was never
// shown leaves it as it is, a maximised one keeps the size and place of
// before.
void KeepLayout(GtkWidget *window, UiState *state);
