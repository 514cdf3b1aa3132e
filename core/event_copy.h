// SPDX-License-Identifier: GPL-2.0-or-later
// event_copy.h - the owned copy of an engine event, and which queued events
// may replace each other.
//
// Every record an event carries is described once, in event_copy.cpp, with
// each of its members named: the build fails when a record gains a member
// the description lacks, or when a text is described as a number.  The
// copy keeps every byte of the record and a copy of each of its texts, but
// for the secrets the engine may send (the password of NOT_LOGGED_IN),
// which it keeps as empty texts.
#pragma once

#include <string>
#include <vector>

#include "event_queue.h"
#include "wexui.h"

// How an event's data is carried.
enum class EventCarries {
  kUnknown,  // no event the engine link raises, or none a front end reads
  kNothing,
  kText,
  kRecord,
};
EventCarries CarriedBy(WEXEVENT id);

// The record's size for an event that carries one, else 0.
int RecordSize(WEXEVENT id);

// Every id whose data is known, in id order.
std::vector<WEXEVENT> KnownEvents();

// A copy of the event as the callback received it, owning all it holds.  A
// record of the wrong size is kept as no data, so that the handler ignores
// it as it would a missing one.  Only for ids that CarriedBy() knows.
QueuedEvent CopyEvent(WEXEVENT id, const void *data, int data_size);

// Waiting events of one key replace each other in the queue: a later ping
// of the same arena user, or of the same contact, counts of the same arena,
// metrics, the news that the admin list was replaced.  Empty for an event
// that is never replaced.
std::string CoalescingKey(WEXEVENT id, const void *data, int data_size);
