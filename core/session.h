// SPDX-License-Identifier: GPL-2.0-or-later
// session.h - the engine session under both front ends.
//
// The engine link's receive thread calls onEvent(), which keeps an owned
// copy of the event in the queue and returns at once.  The main loop then
// applies the queue in passes of a few milliseconds, one event at a time
// in arrival order: the front end shows the event (FeShowEvent), and the
// session acts on it.  The session attaches to the engine that answers,
// takes it over when another user interface holds it, logs in (with the
// login kept for that engine, or by asking the front end), puts the user
// in the default chat room, keeps the place (arena, its password, room,
// own status) and goes back to it when a lost engine is found again, asks
// for a stale listing again, and keeps the model (model.h) up to date.
//
// A login or an arena password goes only to the engine it was given to
// (engine_identity.h: its address, port and, on this machine, the user
// owning its socket): after a loss, any other engine is asked for a new
// login, with the user's name offered, and is never sent the kept password;
// the arena is entered there without its password, which the user is asked
// for.  A login typed for an engine that has since been lost or replaced
// is not sent.  An engine that asks for a login while the user is logged
// in to it holds nothing of the session (it restarted): it counts as lost
// and found again, and the same rules apply.
#pragma once

#include <string>

#include "command_language.h"
#include "engine_identity.h"
#include "wexui.h"

// The engine link's event callback (give it to Init); runs on its receive
// thread.  The first event starts the passes on the main context.
void onEvent(WEXEVENT id, void *data, int data_size);

// Logs in as `user` with `password`, which is taken (the caller's copy is
// wiped) and kept, once the engine accepts it, to log in to this engine
// again after a loss.  Main thread.
void SessionLogin(const std::string &user, std::string &password);
// Keeps a login, taken as above, for whichever engine asks first: a
// password given at start-up.
void SessionKeepLogin(const std::string &user, std::string &password);

// The engine found last, as it was found; no host before the first.
const EngineIdentity &SessionEngine();
// The engine that was lost (the one the user was logged in to, if another
// was lost before they were back), until they are back where they were; no
// host otherwise.
const EngineIdentity &SessionLostEngine();

// The password the user gave for the arena at `path` (with or without its
// leading "/"), to be kept with the place if that arena is entered next.
void SessionGiveArenaPassword(const std::string &path, const std::string &password);

// The end has begun: what waits in the queue is dropped, nothing more is
// applied.  Any thread.
void SessionStop();
bool SessionStopped();

// Events waiting to be applied; any thread.
size_t SessionEventsWaiting();

// A command language host that reads the model: the view mode, the listed
// arenas and the room's users; `show` and `sent` are the front end's.
ChatHost SessionChatHost(std::function<void(const std::string &line)> show,
                         std::function<void(bool arena, const std::string &user, const std::string &text)> sent,
                         std::string quit_help);

// Forgets the session and the model, as at start-up; for tests.
void ResetSession();
