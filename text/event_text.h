// SPDX-License-Identifier: GPL-2.0-or-later
// event_text.h - engine events as the text front end prints them.  The core
// hands each event over on the main thread; it is read into a TextEvent,
// which owns everything it holds, and printed as one readable line or as
// one JSON object.  The front end's own lines (its notices, the command
// language's output) are TextEvents too, so that both outputs have one form.
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sent_lines.h"
#include "wexui.h"

struct TextField {
  enum Kind { kText, kNumber, kFlag };
  std::string name;
  Kind kind;
  std::string text;    // kText
  int64_t number = 0;  // kNumber; kFlag is 0 or 1
};

struct TextEvent {
  WEXEVENT id = 0;   // 0 for the front end's own lines
  std::string name;  // the JSON "event"
  std::vector<TextField> fields;

  // The field's text, or the empty text when there is none of that name.
  const std::string &text(const std::string &field) const;
  // The field's number (a flag is 0 or 1), or 0.
  int64_t number(const std::string &field) const;
};

// The fields of an event, read from its data; nothing for an event that is
// never printed (none has a name) or whose record has the wrong size.
// The password of NOT_LOGGED_IN is not copied.  A chat line or a message
// gets the flag "me" last: whether its user is `own_name`, the name the
// engine logged this user in as.
std::optional<TextEvent> TextOf(WEXEVENT id, const void *data, int data_size, const std::string &own_name);

// The ids of every event TextOf knows, in id order.
std::vector<WEXEVENT> PrintedEvents();

// The front end's own line: event `name` with its one text field "text".
TextEvent Notice(const std::string &name, const std::string &text);

// A line the user sent that the engine may never have had: event
// "not_delivered" with the fields "kind" ("chat", "pm" or "arena_pm"),
// "user" (the own name for chat, else whom it went to) and "text".
TextEvent NotDelivered(const SentLine &line);

// Events from the engine that were not printed: dropped by a full queue, or
// while standard output was not read.  Event "dropped" with the field
// "count".
TextEvent Dropped(uint64_t count);

// The session is ready: logged in as `user`, in `room`, in messenger mode
// (1) or arena mode (2).  Event "login" with the fields "user", "room" and
// "mode" ("messenger" or "arena").
TextEvent Ready(const std::string &user, const std::string &room, int mode);

// One readable line, without a line break: `clock` (HH:MM) stamps the
// messages.  Bytes below 0x20 and 0x7f show as "\xNN", the other control
// characters (C1, U+2028, U+2029) as "\uNNNN"; text that is not UTF-8 is
// made so.
std::string ReadableLine(const TextEvent &event, const std::string &clock);

// One JSON object, without a line break: "time" (`time`), "event", "id"
// when the engine raised it, and the fields in order.  Every control
// character is escaped, so that the line holds none raw.
std::string JsonLine(const TextEvent &event, const std::string &time);

// The stamp of a readable line: hour (00 to 23) and minute of `time`.
std::string ClockOf(GDateTime *time);
// `time` in RFC 3339 to the second, with its zone's offset:
// 2027-01-04T09:15:02+01:00.
std::string Rfc3339Of(GDateTime *time);

// A line of standard input as read up to and with its LF, if any: the LF
// and one CR just before it are taken off.  Returns why the rest may not
// run, or nullptr when it may: a line is sent as a whole or not at all, and
// another control character (one a terminal or the engine would act on, or
// that other programs take for a line's end) or a byte that is not UTF-8
// refuses it.
const char *TakeInputLine(std::string *line);
