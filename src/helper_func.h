// helper_func.h - what the front end does with engine events (events.cpp)
// and with the lines typed into the chat entry (helper_func.cpp).
#pragma once

#include "wexui.h"

// The engine link's event callback; runs on its receive thread.
void onEvent(WEXEVENT id, void *data, int data_size);

// Interprets one line typed into the chat entry: chat for the current room,
// or a slash command.  Sends at most one request (a join sends the arena
// requests of GoArena).  0: sent, carried out or ignored; -2: a word
// beginning with 'q'; -3: a missing argument or a user name over 16
// characters; -4: the arena of a join is not listed.  The last three send
// nothing.
int parse_input_command(char *input);
// 0 when the arenas store lists a sub-arena whose short name is exactly
// `ar`, after replacing `ar` with that arena's full path; -1 otherwise, `ar`
// unchanged.  `ar` must hold 16384 bytes, room for the longest path the
// engine can report.
int CorrectAndCheckIfArenaExists(char *ar);
