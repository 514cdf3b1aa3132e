// SPDX-License-Identifier: GPL-2.0-or-later
#include "world.h"

#include <cstring>
#include <memory>

// For "Arena/Xbox/Halo 2" this gives "Arena/Xbox". A path without '/' gives the empty string,
// which is what ends the recursion in ensure_arena().
std::string parent_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// An arena that already exists keeps its settings, since the map's operator[] only builds missing
// entries. The returned reference stays valid while further arenas are added, because std::map
// never moves its elements.
Arena &ensure_arena(World &world, const std::string &path) {
  std::string parent = parent_of(path);
  if (!parent.empty() && !world.arenas.count(parent)) ensure_arena(world, parent);
  return world.arenas[path];
}

// Compares whole parent paths, so grandchildren are left out. The result comes in the map's sorted
// order, and an empty `path` yields the arenas without a parent, such as the root.
std::vector<std::string> children_of(const World &world, const std::string &path) {
  std::vector<std::string> out;
  for (const auto &[p, a] : world.arenas)
    if (parent_of(p) == path) out.push_back(p);
  return out;
}

std::string avatar_of(const World &world, const std::string &name) {
  auto own = world.avatars.find(name);
  return own != world.avatars.end() ? own->second : world.avatar_base + name + ".png";
}

// The match is exact and case-sensitive, unlike that of users_in_room(). An empty `arena` returns
// the users who are in no arena.
std::vector<std::string> users_in(const World &world, const std::string &arena) {
  std::vector<std::string> out;
  for (const auto &[name, u] : world.users)
    if (u.arena == arena) out.push_back(name);
  return out;
}

// Room names compare without regard to ASCII case. The empty name is refused because it would
// otherwise match each user who is in no room.
std::vector<std::string> users_in_room(const World &world, const std::string &room) {
  std::vector<std::string> out;
  for (const auto &[name, u] : world.users)
    if (!room.empty() && g_ascii_strcasecmp(u.room.c_str(), room.c_str()) == 0) out.push_back(name);
  return out;
}

namespace {

struct ArenaSeed {
  const char *path;
  const char *password;
  int max_players;
  // Names separated by '/', which default_world() splits; empty for none.
  const char *moderators;
};

// Game lobbies three and four levels deep, some locked, one already full.
constexpr ArenaSeed kArenas[] = {
    {"Arena/Xbox", "", 0, ""},
    {"Arena/Xbox/Halo 2", "", 0, "spartan117"},
    {"Arena/Xbox/Halo 2/Team Slayer", "", 16, ""},
    {"Arena/Xbox/Halo 2/Capture the Flag", "", 16, ""},
    {"Arena/Xbox/Halo 2/Clan Wars", "warthog", 8, "spartan117"},
    {"Arena/Xbox/Halo", "", 0, ""},
    {"Arena/Xbox/Halo/LAN Party", "", 4, ""},
    {"Arena/Xbox/MechAssault", "", 0, ""},
    {"Arena/Xbox/Crimson Skies", "", 2, ""},
    {"Arena/PlayStation 2", "", 0, ""},
    {"Arena/PlayStation 2/SOCOM", "", 0, "sealteam"},
    {"Arena/PlayStation 2/SOCOM/Veterans", "medal", 12, ""},
    {"Arena/PlayStation 2/Gran Turismo 4", "", 6, ""},
    {"Arena/GameCube", "", 0, ""},
    {"Arena/GameCube/Mario Kart Double Dash", "", 8, ""},
    {"Arena/GameCube/Kirby Air Ride", "", 4, ""},
    {"Arena/Lounge", "", 0, ""},
};

// The ten first and eight second parts could make 80 names, but default_world() stops after 40, so
// only the first five of this list are used.
constexpr const char *kFirst[] = {"dark", "mad", "lone", "red", "sly", "neo", "zen", "max", "ice", "big"};
constexpr const char *kSecond[] = {"wolf", "gamer", "sniper", "fox", "rider", "ninja", "tank", "pilot"};

}  // namespace

World default_world() {
  World w;
  // The root is created before the seeds because ensure_arena() would add it with can_create left
  // true.
  w.arenas[kRoot].can_create = false;
  for (const ArenaSeed &s : kArenas) {
    Arena &a = ensure_arena(w, s.path);
    a.password = s.password;
    a.max_players = s.max_players;
    // An empty string splits into an empty vector, so a seed without moderators adds none. The
    // names are copied into std::string before the vector is freed.
    gchar **mods = g_strsplit(s.moderators, "/", -1);
    for (gchar **m = mods; *m; ++m)
      if (**m) a.moderators.push_back(*m);
    g_strfreev(mods);
  }
  w.accounts["player"] = Account{"secret", false, true, false, 35};
  w.accounts["admin"] = Account{"admin", true, false, false, 20};
  w.admins = {"admin", "devurod"};

  // Fixed names, so the default world is the same on every run; only the
  // bots' later actions depend on the seed.
  std::vector<std::string> places;
  // Locked arenas are left out, so the generated users are placed only where no password is
  // needed. That leaves 15 of the 17 seeds.
  for (const ArenaSeed &s : kArenas)
    if (s.password[0] == '\0') places.push_back(s.path);
  int n = 0;
  for (const char *a : kFirst) {
    for (const char *b : kSecond) {
      // The break leaves only the inner loop. Each later first part raises n once more and breaks
      // again at once, so no user is added after the fortieth.
      if (++n > 40) break;
      User u;
      // Every property below derives from n, which starts at 1. For "madfox" n is 12: the arena is
      // places[12], Mario Kart Double Dash, there is no room as 12 divides by 3, the ping is 20 +
      // 444 % 300 = 164, and being even makes it a bot.
      u.arena = places[static_cast<size_t>(n) % places.size()];
      u.room = n % 3 ? u.arena : std::string();
      u.ping = 20 + (n * 37) % 300;
      u.status = n % 4;
      u.players = 1 + n % 2;
      u.caps = n % 5 ? "03" : "0134";
      u.bot = n % 2 == 0;
      w.users[std::string(a) + b] = u;
    }
  }
  // The full arena really is full.
  for (int i = 0; i < 2; ++i) {
    User u;
    u.arena = "Arena/Xbox/Crimson Skies";
    u.ping = 90 + i;
    w.users["ace" + std::to_string(i + 1)] = u;
  }
  w.users["spartan117"] = User{"Arena/Xbox/Halo 2", "Arena/Xbox/Halo 2", 30, 2, 1, "0134", true};
  // In no arena but in a chat room, so users_in_room() finds it while users_in() does so only for
  // an empty arena.
  w.users["gossip"] = User{"", kGeneralChat, 70, 0, 1, "03", true};
  w.contacts["madfox"] = Contact{true, 80, ""};
  w.contacts["zenpilot"] = Contact{true, 120, ""};
  w.contacts["icewolf"] = Contact{false, 60, ""};
  w.contacts["oldfriend"] = Contact{false, 200, ""};
  // Runs after all users are in place. A contact without a user of the same name keeps an empty
  // `where`, even when it is online, as with "zenpilot".
  for (auto &[name, c] : w.contacts) {
    auto u = w.users.find(name);
    if (u != w.users.end()) c.where = u->second.arena;
  }
  w.consoles = {"XBOX-00:50:F2:1A:2B:3C", "PS2-00:04:1F:77:88:99"};
  w.dhcp_failures = {"XBOX-00:50:F2:DE:AD:01"};
  return w;
}

namespace {

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;

// The fallback stands in only when the lookup fails. A key that is present but empty yields the
// empty string, which lets a scenario clear a default.
std::string text(GKeyFile *k, const char *group, const char *key, const char *fallback = "") {
  gchar *v = g_key_file_get_string(k, group, key, nullptr);
  std::string out = v ? v : fallback;
  g_free(v);
  return out;
}

// A typed key, or `fallback` when it is absent or not of that type.
template <class T, class Getter>
T typed(GKeyFile *k, const char *group, const char *key, T fallback, Getter get) {
  GError *e = nullptr;
  T v = static_cast<T>(get(k, group, key, &e));
  // The error is the only sign of failure, as the getter's 0 or FALSE could also be a real value.
  if (e) {
    g_error_free(e);
    return fallback;
  }
  return v;
}

int number(GKeyFile *k, const char *group, const char *key, int fallback) {
  return typed(k, group, key, fallback, g_key_file_get_integer);
}

bool flag(GKeyFile *k, const char *group, const char *key, bool fallback) {
  return typed(k, group, key, fallback, g_key_file_get_boolean);
}

std::vector<std::string> names(GKeyFile *k, const char *group, const char *key) {
  std::vector<std::string> out;
  gchar **list = g_key_file_get_string_list(k, group, key, nullptr, nullptr);
  if (!list) return out;
  for (gchar **n = list; *n; ++n)
    if (**n) out.push_back(g_strstrip(*n));
  g_strfreev(list);
  return out;
}

// The flag and the two texts keep their present values when their keys are absent, but the three
// lists are replaced, becoming empty without a key.
void read_world(GKeyFile *k, const char *g, World &w) {
  w.bots = flag(k, g, "bots", w.bots);
  w.admins = names(k, g, "admins");
  w.consoles = names(k, g, "consoles");
  w.dhcp_failures = names(k, g, "dhcp-failures");
  w.avatar_base = text(k, g, "avatar-base", w.avatar_base.c_str());
  w.server = text(k, g, "server", w.server.c_str());
}

void read_account(GKeyFile *k, const char *g, const char *name, World &w) {
  Account &a = w.accounts[name];
  a.password = text(k, g, "password");
  a.admin = flag(k, g, "admin", false);
  a.auto_login = flag(k, g, "auto-login", false);
  // Must follow the auto_login line, whose result is its default: auto-login=true alone also sets
  // stored, while an explicit stored value wins.
  a.stored = flag(k, g, "stored", a.auto_login);
  a.ping = number(k, g, "ping", a.ping);
}

// The arena may already exist because a child or a user named it earlier, so groups can come in
// any order. Absent keys reset these fields, so a group for the root without can-create turns its
// can_create back to true.
void read_arena(GKeyFile *k, const char *g, const char *path, World &w) {
  Arena &a = ensure_arena(w, path);
  a.password = text(k, g, "password");
  a.max_players = number(k, g, "max-players", 0);
  a.can_create = flag(k, g, "can-create", true);
  a.description = text(k, g, "description");
  a.moderators = names(k, g, "moderators");
}

// A user's, or a contact's, own picture.
void read_avatar(GKeyFile *k, const char *g, const char *name, World &w) {
  const std::string url = text(k, g, "avatar");
  // Users and contacts share this map by name, so a group without an avatar must not erase the
  // address the other one set.
  if (!url.empty()) w.avatars[name] = url;
}

void read_user(GKeyFile *k, const char *g, const char *name, World &w) {
  User &u = w.users[name];
  u.arena = text(k, g, "arena");
  if (!u.arena.empty()) ensure_arena(w, u.arena);
  // Without a room key the user sits in the room named after the arena; an empty room key means no
  // room.
  u.room = text(k, g, "room", u.arena.c_str());
  u.ping = number(k, g, "ping", u.ping);
  u.status = number(k, g, "status", u.status);
  u.players = number(k, g, "players", u.players);
  u.caps = text(k, g, "caps", u.caps.c_str());
  u.bot = flag(k, g, "bot", false);
  read_avatar(k, g, name, w);
}

void read_contact(GKeyFile *k, const char *g, const char *name, World &w) {
  Contact &c = w.contacts[name];
  c.online = flag(k, g, "online", false);
  c.ping = number(k, g, "ping", c.ping);
  // Taken from the file alone; unlike default_world(), nothing is looked up among the users.
  c.where = text(k, g, "where");
  read_avatar(k, g, name, w);
}

// An entry sets either `whole` with read_plain or `prefix` with read_named. load_scenario()
// chooses the call by whether `whole` is null, so the pair must match.
struct Section {
  const char *prefix;  // "" for the one group named exactly like `whole`
  const char *whole;
  void (*read_named)(GKeyFile *, const char *, const char *, World &);
  void (*read_plain)(GKeyFile *, const char *, World &);
};

constexpr Section kSections[] = {
    {"", "world", nullptr, read_world},
    {"account ", nullptr, read_account, nullptr},
    {"arena ", nullptr, read_arena, nullptr},
    {"user ", nullptr, read_user, nullptr},
    {"contact ", nullptr, read_contact, nullptr},
};

}  // namespace

bool load_scenario(const char *file, World &w, GError **error) {
  KeyFile k(g_key_file_new(), g_key_file_free);
  if (!g_key_file_load_from_file(k.get(), file, G_KEY_FILE_NONE, error)) return false;
  // Reached only once the file has loaded, so a failed load leaves the caller's world untouched.
  // Starting afresh keeps anything of an earlier world from mixing with the scenario.
  w = World();
  w.arenas[kRoot].can_create = false;
  gchar **groups = g_key_file_get_groups(k.get(), nullptr);
  for (gchar **g = groups; *g; ++g) {
    bool known = false;
    for (const Section &s : kSections) {
      if (s.whole && g_strcmp0(*g, s.whole) == 0) {
        s.read_plain(k.get(), *g, w);
        known = true;
      } else if (!s.whole && g_str_has_prefix(*g, s.prefix) && (*g)[strlen(s.prefix)]) {
        // The name is what follows the prefix: "arena Arena/Xbox" passes "Arena/Xbox". A prefix
        // with nothing after it does not match and ends in the warning below.
        s.read_named(k.get(), *g, *g + strlen(s.prefix), w);
        known = true;
      }
    }
    // An unknown group does not fail the load; the remaining groups are still read.
    if (!known) g_warning("%s: unknown group [%s] ignored", file, *g);
  }
  g_strfreev(groups);
  return true;
}
