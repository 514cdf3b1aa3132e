// SPDX-License-Identifier: GPL-2.0-or-later
#include "private_conversations.h"

// The index holds positions rather than pointers, since conversations_ may move its elements as it
// grows; the pointer returned holds only until open() adds someone. No conversation is ever
// removed, so positions stay right.
Conversations::Conversation *Conversations::find(const std::string &person) {
  auto at = index_.find(person);
  return at == index_.end() ? nullptr : &conversations_[at->second];
}

const Conversations::Conversation *Conversations::find(const std::string &person) const {
  auto at = index_.find(person);
  return at == index_.end() ? nullptr : &conversations_[at->second];
}

void Conversations::open(const std::string &person) {
  // The size taken before the push is the new element's position: with two conversations there,
  // the third gets 2. For a person already present emplace inserts nothing.
  if (index_.emplace(person, conversations_.size()).second)
    conversations_.push_back(Conversation{person, {}, 0, false});
}

void Conversations::add(const std::string &person, const std::string &line, bool read) {
  open(person);
  Conversation *c = find(person);
  c->lines.push_back(line);
  if (c->lines.size() > kKept) c->lines.pop_front();
  // Both counts stop together at kKept, which keeps total_unread_ the sum of the unread counts.
  if (!read && c->unread < kKept) {
    c->unread++;
    total_unread_++;
  }
}

void Conversations::note_received(const std::string &person, bool arena) {
  // A person with no conversation is ignored, so add() or open() has to come first.
  if (Conversation *c = find(person)) c->arena = arena;
}

bool Conversations::replies_in_arena(const std::string &person) const {
  const Conversation *c = find(person);
  return c && c->arena;
}

void Conversations::mark_read(const std::string &person) {
  if (Conversation *c = find(person)) {
    // Subtracted before the count is zeroed, or the total would keep these lines.
    total_unread_ -= c->unread;
    c->unread = 0;
  }
}

const std::deque<std::string> &Conversations::lines(const std::string &person) const {
  // Static, so that the reference returned outlives the call.
  static const std::deque<std::string> none;
  const Conversation *c = find(person);
  return c ? c->lines : none;
}

unsigned Conversations::unread(const std::string &person) const {
  const Conversation *c = find(person);
  return c ? c->unread : 0;
}

unsigned Conversations::total_unread() const { return total_unread_; }

std::vector<std::string> Conversations::people() const {
  std::vector<std::string> names;
  names.reserve(conversations_.size());
  for (const Conversation &c : conversations_) names.push_back(c.person);
  return names;
}
