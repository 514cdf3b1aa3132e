// SPDX-License-Identifier: GPL-2.0-or-later
// sent_lines.h - the lines the user sent that the engine has answered
// nothing after.  The command language notes each chat line and message
// it hands to the engine link; when the engine is lost, the session takes
// those it never answered anything after and the front end marks them as
// not delivered.  Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SentLine {
  enum Kind { kChat, kPrivate, kArena };
  Kind kind;
  // kChat: the own name when the line was sent; else whom it went to.
  std::string user;
  std::string text;
};

// Notes a line about to be handed to the engine link.
void NoteSentLine(SentLine::Kind kind, const std::string &to, const std::string &text);

// The lines noted after the engine's last datagram before its loss, the
// `answers`-th (EngineAnswers() as the loss was raised), oldest first; every
// line is forgotten.
std::vector<SentLine> TakeUnansweredLines(uint64_t answers);

// Forgets every line; for tests.
void ForgetSentLines();
