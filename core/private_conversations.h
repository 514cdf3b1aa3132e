// SPDX-License-Identifier: GPL-2.0-or-later
// private_conversations.h - the private conversations kept across moves:
// every private and arena message received or sent, by the other person,
// with the count of lines the user has not read yet.
#pragma once

#include <deque>
#include <string>
#include <unordered_map>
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
  // Begins the conversation with `person`, with no line yet, unless it is
  // there already.
  void open(const std::string &person);
  void mark_read(const std::string &person);
  // A reply goes as the last message received came: an arena message
  // (true) or a private one.
  void note_received(const std::string &person, bool arena);
  bool replies_in_arena(const std::string &person) const;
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
    bool arena = false;
  };
  Conversation *find(const std::string &person);
  const Conversation *find(const std::string &person) const;
  std::vector<Conversation> conversations_;
  // Where each person's conversation is in conversations_: a message
  // costs the same with a thousand conversations open as with one.
  std::unordered_map<std::string, size_t> index_;
  unsigned total_unread_ = 0;
};
