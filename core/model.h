// SPDX-License-Identifier: GPL-2.0-or-later
// model.h - what the engine has said, as the front ends show it: the view
// mode, where the user is, the lists of arenas and users, the contacts and
// the private conversations.  The session (session.h) changes it as the
// engine's events are applied, on the main thread; the front ends read it
// there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "private_conversations.h"
#include "row_table.h"
#include "ui_state.h"
#include "wexui.h"

// The chat room the engine puts a user in who is in no arena.
extern const char kGeneralChat[];

// A sub-arena of the current arena, as its listing gave it.
struct ListedArena {
  uint32_t users = 0;
  uint32_t private_arenas = 0;
  bool locked = false;
  bool user_made = false;
};

struct ArenaUser {
  uint32_t ping = 0;
  uint32_t status = 0;  // 0 idle, 1 joining a game, 2 hosting, 3 dedicated host
};

// The arena's users by name.  The console, which the engine names for few
// of them, is kept apart, so that a user is eight bytes and the name: with
// a name of 11 the row is a block of 32.
class ArenaUsers : public RowTable<ArenaUser> {
 public:
  // The console the engine last named for the listed user `name`, empty
  // before any.
  const std::string &console(const std::string &name) const;
  void set_console(const std::string &name, std::string console);
  size_t erase(const std::string &name);
  void clear();

 private:
  std::unordered_map<std::string, std::string> consoles_;
};

struct RoomUser {
  bool admin = false;
  bool moderator = false;
};

struct Contact {
  bool online = false;
  uint32_t ping = 0;
  std::string where;  // the arena path, empty in messenger mode or offline
};

// An invitation into an arena, as the engine passed it on.
struct Invitation {
  std::string from;
  std::string arena;  // the arena's path
  std::string when;
  std::string message;  // empty when none came with it
};

struct Model {
  // The engine found last; empty before any answered.
  EngineAddress engine;
  // From the loss of the engine until the user is back where they were.
  bool lost = false;
  // 1 messenger mode, 2 arena mode, 0 before either and while lost.
  int mode = 0;
  std::string arena;  // the current arena's path, empty when in none
  std::string room;   // the chat room, empty when in none
  std::string own_name;
  // The user's own status as the engine last reported it.
  int own_status = 0;
  bool may_moderate = false;
  // By full path, name, or name.
  RowTable<ListedArena> arenas;
  ArenaUsers arena_users;
  std::unordered_map<std::string, RoomUser> room_users;
  std::unordered_map<std::string, Contact> contacts;
  Conversations conversations;
  // The last invitation that came, until it is taken.
  std::optional<Invitation> invitation;
  // Who is talking: a user from SPEEX_ON until SPEEX_OFF, until they leave
  // the arena's or the room's list or that list is emptied, or until the
  // engine is lost.
  std::unordered_set<std::string> talking;
  // Voice is on from SPEEX_START until SPEEX_STOP or the loss of the engine.
  bool voice = false;
};

// The model of this run.  Front ends read it; they change only the
// conversations' read marks.  Main thread.
Model &CurrentModel();

// `raw` made valid UTF-8, the empty text for null: the engine passes on
// whatever bytes it got, and the model and the front ends hold text.
std::string ValidText(const char *raw);

// The engine link's current arena, which may be ahead of the events
// applied so far: it follows each VECTOR as it is received.
std::string LibraryArena();

// The last non-empty piece of a "/"-separated path; empty when none.
std::string LastPiece(const std::string &path);

// The full path of the listed sub-arena whose short name is exactly `name`.
std::optional<std::string> ListedArenaNamed(const Model &model, const std::string &name);

// The room's users' bare names, in no order.
std::vector<std::string> RoomUserNames(const Model &model);

// What event `id` says of the lists, the room, the own name and status,
// who talks and whether voice is on, taken into `model`; the session's part, which also knows the place.
void TakeIntoModel(Model &model, WEXEVENT id, const EventData &event);
