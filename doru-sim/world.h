// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated world: accounts, the arena tree, the users in it, the
// logged-in user's contacts and the consoles on the local network.
#pragma once

#include <glib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

struct Account {
  std::string password;
  bool admin = false;
  bool stored = false;      // the engine offers these credentials on GETSTATE
  bool auto_login = false;  // ... and asks the client to log in with them at once
  int ping = 40;
};

struct Arena {
  std::string password;  // empty: not locked
  int max_players = 0;   // 0: no limit
  bool can_create = true;
  bool user_made = false;
  std::string description;
  std::vector<std::string> moderators;
  std::set<std::string> banned;
};

struct User {
  std::string arena;  // empty: in no arena
  std::string room;   // chat room, empty: none
  int ping = 50;
  int status = 0;
  int players = 1;
  std::string caps = "03";
  bool bot = false;  // chats, moves and answers messages
};

struct Contact {
  bool online = false;
  int ping = 60;
  std::string where;  // its arena, empty when unknown
};

struct World {
  std::map<std::string, Account> accounts;
  std::map<std::string, Arena> arenas;  // by full path, "Arena" always there
  std::map<std::string, User> users;
  std::map<std::string, Contact> contacts;
  std::vector<std::string> consoles;
  std::vector<std::string> dhcp_failures;
  std::vector<std::string> admins;
  bool bots = true;
  // Where the picture of a user is, when asked for: the user's own address
  // in `avatars`, else avatar_base + name + ".png".
  std::string avatar_base = "http://avatars.devurod.example/";
  // Users whose picture the world names; theirs is also told whenever they
  // are listed to the client.
  std::map<std::string, std::string> avatars;
  std::string server = "orb1.devurod.example";
};

constexpr const char *kRoot = "Arena";
constexpr const char *kGeneralChat = "General Chat";

World default_world();
// Reads a scenario key file; false with `error` set when it cannot be read.
bool load_scenario(const char *file, World &world, GError **error);

// The text before the last '/', empty for the root.
std::string parent_of(const std::string &path);
// Adds the arena and every missing ancestor.
Arena &ensure_arena(World &world, const std::string &path);
// Paths of the arenas directly below `path`.
std::vector<std::string> children_of(const World &world, const std::string &path);
// The address of the user's picture.
std::string avatar_of(const World &world, const std::string &name);
// Names of the users in the arena, or in the chat room.
std::vector<std::string> users_in(const World &world, const std::string &arena);
std::vector<std::string> users_in_room(const World &world, const std::string &room);
