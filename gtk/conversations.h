// conversations.h - the private conversations kept across moves: every
// private and arena message received or sent, by the other person, shown
// in the main window's "Messages" tab with the count of lines not yet
// read.  Main thread, inside the GDK lock.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <string>
#include <vector>

// The lines of each person's conversation and how many the user has not
// seen; knows no widget.
class Conversations {
 public:
  // The lines kept of one conversation; older ones leave.
  static constexpr size_t kKept = 500;

  // Adds `line` to the conversation with `person`, counted as unread
  // unless `read`.
  void add(const std::string &person, const std::string &line, bool read);
  void mark_read(const std::string &person);
  // Empty for a person with no conversation.
  const std::deque<std::string> &lines(const std::string &person) const;
  unsigned unread(const std::string &person) const;
  unsigned total_unread() const;
  // In the order their conversations began.
  std::vector<std::string> people() const;

 private:
  struct Conversation {
    std::string person;
    std::deque<std::string> lines;
    unsigned unread = 0;
  };
  Conversation *find(const std::string &person);
  const Conversation *find(const std::string &person) const;
  std::vector<Conversation> conversations_;
};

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
// that conversation, is not counted as unread.
void KeepConversationLine(const char *person, const char *line, bool sent);
// What is kept, for the tests.
const Conversations &KeptConversations();
// Forgets every conversation and empties the tab; for the tests.
void ForgetConversations();
