// SPDX-License-Identifier: GPL-2.0-or-later
// frontend.h - what the core asks of a front end.  The window (gtk/) and
// ziruza-text (text/) each fill a Frontend with their functions and give
// it to UseFrontend() before the engine link starts; the core calls them
// on the main thread, from the passes in which it applies the engine's
// events (session.h), one event at a time in arrival order.  The core
// never includes a front end's header.
//
// A function that asks the user a question (ask_arena_password, and
// ask_login where it waits) may run a main loop of its own: the core's
// pass does not run again inside it, so later events wait in the queue
// until it is answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sent_lines.h"
#include "ui_state.h"
#include "wexui.h"

struct Frontend {
  // A pass begins and ends; between the two the front end may hold a lock
  // of its toolkit and gather what it draws.
  void (*begin_pass)();
  void (*end_pass)();
  // True when the pass has gathered as much as one pass should show: the
  // core stops there and goes on in the next.
  bool (*pass_full)();
  // Events came since the last pass, shown or not.
  void (*show_activity)();

  // Shows what `id` says.  Called for every event the core knows
  // (event_copy.h) once the model (model.h) has taken it in, before the
  // session acts on it.  `event` and its texts are the core's, valid during
  // the call only.
  void (*show_event)(WEXEVENT id, const EventData &event);

  // The view changes to messenger mode (1) or arena mode (2).
  void (*switch_mode)(int mode);

  // The engine asks for a login that the core may not give itself: no login
  // is kept, or it was kept for another engine.  `user` is the name to
  // offer (the one last logged in with), empty when none is known; the
  // engine asking is SessionEngine(), the one lost SessionLostEngine().  The
  // answer goes to SessionLogin() (session.h), which drops it once another
  // engine has come meanwhile.
  void (*ask_login)(const std::string &user);
  // The engine refused the password that was sent; the core has forgotten it.
  void (*login_refused)();
  // Another user interface took the engine over: the front end tells the
  // user and ends.
  void (*taken_over)();
  // Logged in again after the engine was lost, and back where the user was.
  // `same`: to the engine that was lost; otherwise to another one, at the
  // same address or not, which had no secret of the user's but the login
  // just given.
  void (*engine_back)(const EngineAddress &engine, bool same);
  // Discovery: the front end looks for an engine (its sweeps, its window)
  // until told to stop.  The core starts it when the engine is lost.
  void (*start_looking)();
  void (*stop_looking)();
  // Kick, ban and ban-from-game may be offered: the engine would take them
  // from the user now.
  void (*offer_moderation)(bool allowed);
  // What was lost on the way from the engine, told at most once a second
  // for each kind: the queue was full and dropped `count` events, `text`
  // says so; the kernel dropped `count` datagrams (the sum of the
  // WEX_DATAGRAMS_LOST events since the last time, which the front end
  // shows no line of, and of the drops after the last datagram of a burst),
  // `text` says so.
  void (*events_lost)(uint64_t count, const std::string &text);
  void (*datagrams_lost)(uint64_t count, const std::string &text);
  // The password for the arena at `path` (its leading "/" included), which
  // the engine has just refused for `reason`, or nothing when the user gives
  // none.  `password_refused`: the refusal answers a password the user
  // typed for it, so it is the password that was wrong.  Otherwise the
  // reason is shown with the question: the refusal may not be about a
  // password at all (an arena gone, a ban), and the user then learns it
  // before being asked.
  std::optional<std::string> (*ask_arena_password)(const std::string &path, const std::string &reason,
                                                   bool password_refused);
  // The engine refused the arena again, after its password was asked.
  void (*arena_refused)(const std::string &arena, const std::string &reason);
  // The engine was lost, and these lines, oldest first, went out after the
  // last thing it said: it may never have had them.  Called after the
  // loss is shown, only when there is at least one.
  void (*not_delivered)(const std::vector<SentLine> &lines);
  // Another user interface holds the engine: true takes it over.  False
  // leaves it to the other, and the front end tells the user and ends.
  bool (*may_take_over)();
};

// The front end the core calls from now on; every member must be set.
void UseFrontend(const Frontend &frontend);
