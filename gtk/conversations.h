// SPDX-License-Identifier: GPL-2.0-or-later
// conversations.h - the private conversations kept across moves: every
// private and arena message received or sent, by the other person, shown
// in the main window's "Messages" tab with the count of lines not yet
// read.  Main thread, inside the GDK lock.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "private_conversations.h"

// Columns of the list of conversations (conversations_list).
enum {
  CONVERSATION_PERSON,  // gchararray
  CONVERSATION_UNREAD,  // guint
  CONVERSATION_COLUMNS
};

// Gives the "Messages" tab of `main`, the main window, its list and its
// handlers, and shows the conversations kept there from now on; once, when
// the views are set up.
void BindConversationViews(GtkWidget *main);
// Keeps `line` (a pane line, with its line break) in the conversation with
// `person`; a line the user sent, or one that arrives while the user reads
// that conversation, is not counted as unread.  A line received says how
// a reply goes: as an arena message (`arena`) or a private one.
void KeepConversationLine(const char *person, const char *line, bool sent, bool arena);
// Puts the "Messages" tab in front with the conversation with `person`,
// begun if there was none, and gives its entry the keyboard focus.
void OpenConversation(const std::string &person);
// The person whose conversation the tab shows; empty when none.
const std::string &ShownConversation();
// What is kept, for the tests.
const Conversations &KeptConversations();
// Forgets every conversation and empties the tab; for the tests.
void ForgetConversations();
