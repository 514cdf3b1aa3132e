// SPDX-License-Identifier: GPL-2.0-or-later
// What the engine knows beyond the link: the world, who is logged in, and
// the changes of the world that the client must hear of.
#pragma once

#include <glib.h>

#include <string>

#include "world.h"

struct Session {
  bool logged_in = false;  // survives a detach, as the engine stays logged in
  std::string nick;        // also the key of the own entry in world.users
};

extern World world;
extern Session session;
extern GRand *rng;
extern GMainLoop *main_loop;

// The own user; valid only while logged in.
User &me();
// True when a client holds the engine and is logged in: only then does the
// world report to it.
bool client_listening();

// Everything the client hears after a login or a state request while
// logged in.
void send_logged_in();
// The consoles of the local network.
void send_devices();

// The client's own moves.  `path` may carry a leading '/'; empty means no
// arena (messenger mode).
void client_enter(const std::string &path, const std::string &password);
void client_chatmode(const std::string &room);

// Another user's moves, reported to the client where it can see them.  An
// empty arena means the user left the arenas.
void user_move(const std::string &name, const std::string &arena);
void user_say(const std::string &name, const std::string &room, const std::string &text);
void user_state(const std::string &name);  // ping or status changed
void contact_online(const std::string &name, bool online);
void contact_where(const std::string &name);
// The user's picture is now at `url`: told to the client at once when it
// lists the user.
void user_avatar(const std::string &name, const std::string &url);
void send_contact_ping(const std::string &name);
void send_arena_counts(const std::string &path);

// Users below `path` (the arena itself and all below it).
int users_below(const std::string &path);
int private_below(const std::string &path);
