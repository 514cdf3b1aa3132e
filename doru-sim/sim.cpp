// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim.h"

#include "link.h"
#include "wire.h"

// Holds the simulated state and turns its changes into datagrams for the client. client_enter()
// and client_chatmode() move the logged-in user, while the user_ and contact_ functions act for
// the others. A move, an online flag or a picture is stored even when no client listens, and
// reported only where the client can see it. A client that attaches later gets the current state
// from send_logged_in(), which reads the same maps.
World world;
Session session;
GRand *rng = nullptr;
GMainLoop *main_loop = nullptr;

// The lookup adds an entry when the nick has none, so calling this before a login would put a
// nameless user in the world.
User &me() { return world.users[session.nick]; }

bool client_listening() { return link_state.held && session.logged_in; }

int users_below(const std::string &path) {
  int n = 0;
  // The added slash keeps siblings apart: for a/b, a user in a/b/c counts but one in a/bc does
  // not.
  std::string below = path + "/";
  for (const auto &[name, u] : world.users)
    if (u.arena == path || g_str_has_prefix(u.arena.c_str(), below.c_str())) ++n;
  return n;
}

int private_below(const std::string &path) {
  int n = 0;
  for (const std::string &c : children_of(world, path))
    if (world.arenas[c].user_made) ++n;
  return n;
}

namespace {

std::string join(const std::vector<std::string> &names) {
  std::string out;
  for (const std::string &n : names) out += (out.empty() ? "" : "/") + n;
  return out;
}

// A user the world names a picture of has it told with each listing, as
// an engine tells the pictures of those it lists; the others' are told
// only when asked for.
void send_own_avatar(const std::string &name) {
  auto own = world.avatars.find(name);
  if (own != world.avatars.end()) send_ui(datagram("AVATAR", {name, own->second}));
}

void send_user_in_arena(const std::string &name) {
  const User &u = world.users[name];
  send_ui(datagram("JOINS_VECTOR", {name}));
  send_ui(datagram("ARENA_PING", {name, num(u.ping), num(u.status), num(u.players), u.caps}));
  send_own_avatar(name);
}

void send_user_in_room(const std::string &room, const std::string &name) {
  send_ui(datagram("JOINS_CHAT", {room, name}));
  send_own_avatar(name);
}

// Whether the client lists the user: in its arena, its chat room or its
// contacts online.
bool client_sees(const std::string &name) {
  if (!client_listening()) return false;
  auto c = world.contacts.find(name);
  if (c != world.contacts.end() && c->second.online) return true;
  auto u = world.users.find(name);
  if (u == world.users.end() || name == session.nick) return false;
  // Empty places are ruled out first; otherwise two users who are both in no arena or no room
  // would count as being together.
  return (!u->second.arena.empty() && u->second.arena == me().arena) ||
         (!u->second.room.empty() && g_ascii_strcasecmp(u->second.room.c_str(), me().room.c_str()) == 0);
}

// The client keeps the last moderator list it heard, whatever arena that
// named, so every move of the client reports the list of where it went,
// also an empty one: there the list is "/", which names nobody, since an
// empty field vanishes on the wire.
void send_moderators(const std::string &path) {
  auto a = world.arenas.find(path);
  std::string names = a != world.arenas.end() ? join(a->second.moderators) : std::string();
  send_ui(datagram("MODERATOR_PRIVILEGES", {path, names.empty() ? "/" : names}));
}

void send_arena(const std::string &path) {
  // This lookup would add a missing arena, so client_enter() lets refusal() check the path first.
  const Arena &a = world.arenas[path];
  send_ui(datagram("VECTOR", {path, num(a.can_create ? 1 : 0)}));
  for (const std::string &name : users_in(world, path)) send_user_in_arena(name);
  send_moderators(path);
  send_ui(datagram("ARENA_STATUS", {num(me().status), "1"}));
}

// A user-made arena lives while someone is in it.
void drop_if_empty(const std::string &path) {
  auto a = world.arenas.find(path);
  // Callers must have moved the leaving user already, or users_below() still counts that user and
  // the arena stays. Users deeper down count too: someone in a/b keeps a user-made a alive.
  if (a == world.arenas.end() || !a->second.user_made || users_below(path) > 0) return;
  if (!children_of(world, path).empty()) return;
  world.arenas.erase(a);
  if (client_listening()) send_ui(datagram("REMOVE_SUB_VECTOR", {path}));
}

// The client sees the counts of the arenas directly below its own; in the
// messenger it sees none, and an update there would only make it ask for a
// listing of no arena.
void counts_changed(const std::string &path) {
  if (!client_listening() || path.empty() || me().arena.empty()) return;
  // Walks up from the changed arena, because a move deep down alters the totals above it. With the
  // client in a and a change in a/b/c, the step at a/b has a as its parent and sends the update
  // for a/b. Arenas just dropped are passed over.
  for (std::string p = path; !p.empty(); p = parent_of(p)) {
    if (parent_of(p) == me().arena && world.arenas.count(p))
      send_ui(datagram("SUB_VECTOR_UPDATE", {p, num(users_below(p)), num(private_below(p))}));
  }
}

std::string refusal(const std::string &path, const std::string &password) {
  auto found = world.arenas.find(path);
  if (found == world.arenas.end()) return "No such arena";
  const Arena &a = found->second;
  if (a.banned.count(session.nick)) return "You are banned from this arena";
  if (!a.password.empty() && password != a.password)
    return password.empty() ? "This arena is locked: it needs a password" : "Wrong password";
  // The own user is left out, so entering again an arena one is already in does not fail for being
  // full. With a limit of 4, three others still let the client in and four do not; a limit of 0
  // means none.
  int others = 0;
  for (const std::string &n : users_in(world, path))
    if (n != session.nick) ++others;
  if (a.max_players > 0 && others >= a.max_players) return "This arena is full";
  return "";
}

}  // namespace

void send_arena_counts(const std::string &path) {
  send_ui(datagram("SPECIFIC_COUNT", {path, num(users_below(path)), num(private_below(path))}));
}

void send_contact_ping(const std::string &name) {
  const Contact &c = world.contacts[name];
  auto u = world.users.find(name);
  std::string caps = u != world.users.end() ? u->second.caps : "03";
  // The ping sent is at least 1, also for a contact with none set.
  int ping = c.ping > 0 ? c.ping : 1;
  // Without an arena the field is left out rather than sent empty: the client reads a run of ';'
  // as one separator and would take the ping for the place.
  if (c.where.empty())
    send_ui(datagram("CONTACT_PING", {name, num(ping), caps}));
  else
    send_ui(datagram("CONTACT_PING", {name, c.where, num(ping), caps}));
}

void send_devices() {
  for (const std::string &d : world.consoles) send_ui(datagram("LOCAL_DEVICE", {d}));
  for (const std::string &d : world.dhcp_failures) send_ui(datagram("DHCP_FAILURE", {d}));
}

void send_logged_in() {
  const std::string &arena = me().arena;
  send_ui(datagram("USER_DATA", {session.nick}));
  send_ui(datagram("LOGGED_IN", {}));
  send_ui(datagram(arena.empty() ? "CONNECTED_MESSENGER" : "CONNECTED_ARENA", {}));
  for (const auto &[name, c] : world.contacts) send_ui(datagram("ADD_CONTACT", {name}));
  // A second pass, so all contacts have been added before the first is reported online.
  for (const auto &[name, c] : world.contacts) {
    if (!c.online) continue;
    send_ui(datagram("CONTACT_ONLINE", {name}));
    send_contact_ping(name);
  }
  if (!world.admins.empty()) send_ui(datagram("ADMIN_PRIVILEGES", {join(world.admins)}));
  if (!arena.empty()) send_arena(arena);
}

void client_enter(const std::string &asked, const std::string &password) {
  // One leading slash is dropped, so "/" and an empty path both lead to the messenger.
  std::string path = asked[0] == '/' ? asked.substr(1) : asked;
  std::string old = me().arena;
  if (path.empty()) {
    me().arena.clear();
    drop_if_empty(old);
    counts_changed(old);
    send_ui(datagram("VECTOR", {"0"}));
    send_moderators("");
    return;
  }
  // A refused client stays where it was: nothing has been changed yet.
  std::string why = refusal(path, password);
  if (!why.empty()) {
    send_ui(datagram("VECTOR_DISALLOWED", {path, why}));
    return;
  }
  // The move is stored before old is checked, so the client no longer counts there. Going from a
  // user-made a to a/b keeps a, since a/b lies below it.
  me().arena = path;
  send_arena(path);
  if (old != path) {
    drop_if_empty(old);
    counts_changed(old);
  }
}

void client_chatmode(const std::string &room) {
  me().room = room;
  send_ui(datagram("CHATMODE", room.empty() ? std::vector<std::string>{} : std::vector<std::string>{room}));
  if (room.empty()) return;
  for (const std::string &name : users_in_room(world, room)) send_user_in_room(room, name);
}

void user_move(const std::string &name, const std::string &arena) {
  auto found = world.users.find(name);
  if (found == world.users.end()) found = world.users.emplace(name, User()).first;
  User &u = found->second;
  std::string old = u.arena;
  if (old == arena) return;
  bool listening = client_listening();
  // Copied before anything changes, and me() is called only when a client listens, as it needs a
  // logged-in nick.
  const std::string mine = listening ? me().arena : std::string();
  const std::string my_room = listening ? me().room : std::string();
  // The chat room follows the arena unless the user chose another. Someone in arena x with room x
  // who moves to y gets room y; with room z, the room stays z. This must be worked out before
  // u.arena and u.room are overwritten.
  bool room_follows = u.room.empty() || u.room == old;
  if (listening && !old.empty() && old == mine) send_ui(datagram("LEAVES_VECTOR", {name}));
  if (listening && room_follows && !u.room.empty() && g_ascii_strcasecmp(u.room.c_str(), my_room.c_str()) == 0)
    send_ui(datagram("LEAVES_CHAT", {u.room, name}));
  u.arena = arena;
  // The arena must exist before counts_changed(), which skips paths the world does not have.
  if (!arena.empty()) ensure_arena(world, arena);
  if (room_follows) u.room = arena;
  if (listening && !arena.empty() && arena == mine) send_user_in_arena(name);
  if (listening && room_follows && !arena.empty() && g_ascii_strcasecmp(arena.c_str(), my_room.c_str()) == 0)
    send_user_in_room(arena, name);
  // Dropping comes before counting, so a removed arena is reported as removed and gets no count
  // update.
  drop_if_empty(old);
  counts_changed(old);
  counts_changed(arena);
  auto c = world.contacts.find(name);
  if (c != world.contacts.end()) {
    c->second.where = arena;
    contact_where(name);
  }
}

void user_say(const std::string &name, const std::string &room, const std::string &text) {
  if (!client_listening() || g_ascii_strcasecmp(room.c_str(), me().room.c_str()) != 0) return;
  send_ui(datagram("CHAT", {room, name, text}));
}

void user_state(const std::string &name) {
  auto u = world.users.find(name);
  // Sends the values as stored, so a caller changes the user first and calls this afterwards.
  if (u != world.users.end() && client_listening() && !u->second.arena.empty() && u->second.arena == me().arena)
    send_ui(datagram("ARENA_PING", {name, num(u->second.ping), num(u->second.status), num(u->second.players),
                                    u->second.caps}));
  if (world.contacts.count(name)) contact_where(name);
}

void contact_online(const std::string &name, bool online) {
  auto found = world.contacts.find(name);
  if (found == world.contacts.end()) {
    g_message("%s is no contact of the logged-in user", name.c_str());
    return;
  }
  Contact &c = found->second;
  // Stored before the check for a listener, so a change made while nobody listens shows at the
  // next send_logged_in().
  c.online = online;
  if (!client_listening()) return;
  if (!online) {
    send_ui(datagram("CONTACT_OFFLINE", {name}));
    return;
  }
  send_ui(datagram("CONTACT_ONLINE", {name}));
  send_contact_ping(name);
}

void user_avatar(const std::string &name, const std::string &url) {
  // Kept even when not sent now: send_own_avatar() tells it when the user is next listed.
  world.avatars[name] = url;
  if (client_sees(name)) send_ui(datagram("AVATAR", {name, url}));
}

void contact_where(const std::string &name) {
  auto c = world.contacts.find(name);
  // Checking that the contact exists matters, as send_contact_ping() would add a missing one.
  if (c != world.contacts.end() && c->second.online && client_listening()) send_contact_ping(name);
}
