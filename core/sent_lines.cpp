// SPDX-License-Identifier: GPL-2.0-or-later
#include "sent_lines.h"

#include <algorithm>
#include <utility>

#include "model.h"
#include "wexui.h"

namespace {

struct Noted {
  SentLine line;
  // EngineAnswers() just before the line went out: a later datagram from
  // the engine moves it on, and the line then had an answer after it.  Read
  // after the send, an answer that came at once could be counted already,
  // and a delivered line be told as not delivered.
  uint64_t answers;
};
std::vector<Noted> noted;

}  // namespace

void NoteSentLine(SentLine::Kind kind, const std::string &to, const std::string &text) {
  const uint64_t answers = EngineAnswers();
  // What the engine answered after can never be reported: kept only while
  // the engine is silent, the list stays short.
  noted.erase(std::remove_if(noted.begin(), noted.end(), [&](const Noted &n) { return n.answers < answers; }),
              noted.end());
  const std::string user = kind == SentLine::kChat ? CurrentModel().own_name : to;
  noted.push_back({SentLine{kind, user, text}, answers});
}

std::vector<SentLine> TakeUnansweredLines(uint64_t answers) {
  std::vector<SentLine> lines;
  for (Noted &n : noted)
    if (n.answers >= answers) lines.push_back(std::move(n.line));
  noted.clear();
  return lines;
}

void ForgetSentLines() { noted.clear(); }
