// SPDX-License-Identifier: GPL-2.0-or-later
#include "handlers.h"

#include <cstdio>
#include <utility>

#include "bots.h"
#include "flood.h"
#include "link.h"
#include "sim.h"
#include "wire.h"

namespace {

// Who may make a request.
enum class Who {
  anyone,     // discovery, attach and takeover
  holder,     // the UI that holds the engine
  logged_in,  // ... once a user is logged in
};

using Handler = void (*)(const Request &, const sockaddr_in &from);

struct Route {
  const char *opcode;
  Who who;
  // handle_datagram drops a request with fewer fields, so a handler can count on this many;
  // further ones are optional.
  size_t min_fields;
  Handler handle;
};

// Answers the sender's address, since whoever asks need not be the UI that holds the engine.
void on_discover(const Request &, const sockaddr_in &from) { send_to(from, datagram("ENGINE_HERE", {})); }

// The holder may attach again, for instance after a restart on the same address. Clearing `told`
// makes its next GETSTATE bring the whole state.
void on_attach(const Request &, const sockaddr_in &from) {
  if (link_state.held && !same_peer(link_state.ui, from)) {
    send_to(from, datagram("ENGINE_IN_USE", {}));
    return;
  }
  link_state.held = true;
  link_state.ui = from;
  link_state.told = false;
  send_to(from, datagram("ATTACH", {}));
}

void on_takeover(const Request &, const sockaddr_in &from) {
  // The old holder must be told before link_state.ui is overwritten, because send_ui sends to the
  // address stored there.
  if (link_state.held && !same_peer(link_state.ui, from)) send_ui(datagram("DETACH", {}));
  link_state.held = true;
  link_state.ui = from;
  link_state.told = false;
  send_ui(datagram("DETACH", {}));
  send_ui(datagram("ATTACH", {}));
}

// Only the hold is given up. The session stays logged in, so the next UI to attach finds the user
// still there.
void on_detach(const Request &, const sockaddr_in &) { link_state.held = false; }

// Takes the first account marked as stored, in the order of the container. `name` is written only
// when one is found.
const Account *stored_account(std::string *name) {
  for (const auto &[n, a] : world.accounts) {
    if (a.stored) {
      *name = n;
      return &a;
    }
  }
  return nullptr;
}

// A UI that has had the whole state since it attached asks again to learn
// whether the engine still holds its session (its liveness probe): the
// answer says that and no more.
void on_getstate(const Request &, const sockaddr_in &) {
  // exchange returns the old value and sets the new one in a single step. The first GETSTATE after
  // an attach sees false and gets everything, devices included; the second sees true and gets a
  // bare LOGGED_IN.
  const bool again = std::exchange(link_state.told, true);
  if (session.logged_in) {
    if (again)
      send_ui(datagram("LOGGED_IN", {}));
    else
      send_logged_in();
  } else {
    std::string name;
    const Account *a = stored_account(&name);
    if (a)
      send_ui(datagram("NOT_LOGGED_IN", {name, a->password, a->auto_login ? "1" : "0"}));
    else
      send_ui(datagram("NOT_LOGGED_IN", {}));
  }
  if (!again) send_devices();
}

// An unknown name and a wrong password get the same answer, and a failed login leaves an existing
// session as it was.
void on_login(const Request &r, const sockaddr_in &) {
  auto a = world.accounts.find(r.field(0));
  if (a == world.accounts.end() || a->second.password != r.field(1)) {
    send_ui(datagram("AUTHENTICATION_FAILED", {}));
    return;
  }
  // On a change of account the old nick must leave world.users, or it would stay behind as a user
  // nobody controls. Logging in again under the same nick keeps the entry, with its arena and
  // room.
  if (session.logged_in && session.nick != a->first) world.users.erase(session.nick);
  session.logged_in = true;
  session.nick = a->first;
  User &u = me();
  u.ping = a->second.ping;
  u.bot = false;
  // send_logged_in has just given the state, so a GETSTATE after this is treated as a liveness
  // probe.
  link_state.told = true;
  send_logged_in();
  // A flood that was asked for can only start once a client is listening, which this login may
  // have brought about.
  flood_maybe_start();
}

void on_caps(const Request &r, const sockaddr_in &) { me().caps = r.field(0); }

void on_metrics(const Request &, const sockaddr_in &) {
  // Adds up to a quarter at random: a base of 1200 gives 1200 to 1500, as the + 1 makes the upper
  // end reachable.
  auto rate = [](int base) { return num(base + g_rand_int_range(rng, 0, base / 4 + 1)); };
  send_ui(datagram("METRICS", {world.server, "Yes", "203.0.113.7", "34522", "doru-sim 0.1", "Linux", "zIruZA project",
                               "lo", "No", rate(1200), rate(3400), rate(300), rate(500), rate(800), rate(900),
                               "UPnP"}));
}

// A password that holds ';' may come unescaped and then spans the fields
// after the path.
std::string rest_from(const Request &r, size_t first) {
  // Puts back the separators that parsing removed: the fields "Path", "ab" and "c" with `first` 1
  // give "ab;c".
  std::string out;
  for (size_t i = first; i < r.fields.size(); ++i) out += (i > first ? ";" : "") + r.fields[i];
  return out;
}

void on_vector(const Request &r, const sockaddr_in &) { client_enter(r.field(0), rest_from(r, 1)); }

// A leading '/' marks a path from the top and is cut off, so "/A/B" becomes "A/B". An empty path
// means the arena the client is in; any other path is used as it is.
std::string full_path(const std::string &asked) {
  if (!asked.empty() && asked[0] == '/') return asked.substr(1);
  return asked.empty() ? me().arena : asked;
}

// Sends one datagram for each child arena. An unknown path gets no answer at all, and neither does
// an arena without children.
void on_get_vectors(const Request &r, const sockaddr_in &) {
  std::string path = full_path(r.field(0));
  if (!world.arenas.count(path)) return;
  for (const std::string &c : children_of(world, path)) {
    const Arena &a = world.arenas[c];
    std::vector<std::string> f = {c, num(users_below(c)), num(private_below(c)), num(a.password.empty() ? 0 : 1),
                                  num(a.max_players)};
    // The description is a sixth field that only user-made arenas have, and they go out under an
    // opcode of their own.
    if (a.user_made) f.push_back(a.description);
    send_ui(datagram(a.user_made ? "USER_SUB_VECTOR" : "SUB_VECTOR", f));
  }
}

void on_specific_count(const Request &r, const sockaddr_in &) {
  std::string path = full_path(r.field(0));
  if (world.arenas.count(path)) send_arena_counts(path);
}

void on_create_vector(const Request &r, const sockaddr_in &) {
  const std::string here = me().arena;
  auto parent = world.arenas.find(here);
  // A status text, not VECTOR_DISALLOWED: the client answers that refusal
  // by asking for a password and entering the arena again.
  if (parent == world.arenas.end() || !parent->second.can_create) {
    send_ui(datagram("STATUS", {here.empty() ? std::string("Arenas are created inside an arena")
                                             : "No arena may be created in " + here}));
    return;
  }
  std::string path = here + "/" + session.nick + "'s game";
  // Finds a free name: for the nick ann the first is "ann's game", then "ann's game 2", "ann's
  // game 3" and so on. The new entry below therefore never overwrites an existing arena.
  for (int n = 2; world.arenas.count(path); ++n) path = here + "/" + session.nick + "'s game " + num(n);
  Arena &a = world.arenas[path];
  a.user_made = true;
  // Keeps arenas from being nested in a user-made one, since the test above refuses a parent
  // without can_create.
  a.can_create = false;
  a.max_players = static_cast<int>(to_number(r.field(0)));
  a.description = r.field(1);
  a.password = rest_from(r, 2);
  // This is what lets the creator pass may_moderate in the new arena without being an admin.
  a.moderators = {session.nick};
  // The creator enters by the same way as a VECTOR request, so the arena's own password is handed
  // over.
  client_enter(path, a.password);
}

void on_chatmode(const Request &r, const sockaddr_in &) { client_chatmode(r.field(0)); }

// The client's own line comes back to it as a CHAT from its nick before any bot hears it. Outside
// a room the line is dropped without an answer.
void on_chat(const Request &r, const sockaddr_in &) {
  const std::string room = me().room;
  if (room.empty()) return;
  send_ui(datagram("CHAT", {room, session.nick, r.field(0)}));
  bots_heard(room, r.field(0));
}

// A name passes if it is a user or a contact, but bots_pm answers only for bots, so a message to
// anyone else meets silence.
void on_pm(const Request &r, const sockaddr_in &) {
  if (!world.users.count(r.field(0)) && !world.contacts.count(r.field(0))) {
    send_ui(datagram("STATUS", {r.field(0) + " is not online"}));
    return;
  }
  bots_pm(r.field(0), r.field(1), false);
}

void on_arena_pm(const Request &r, const sockaddr_in &) {
  auto u = world.users.find(r.field(0));
  if (u == world.users.end() || u->second.arena != me().arena) {
    send_ui(datagram("STATUS", {r.field(0) + " is not in this arena"}));
    return;
  }
  bots_pm(r.field(0), r.field(1), true);
}

// The numbers sent back are the stored ones, after conversion, and not the text of the request.
void on_arena_status(const Request &r, const sockaddr_in &) {
  me().status = static_cast<int>(to_number(r.field(0)));
  me().players = static_cast<int>(to_number(r.field(1)));
  user_state(session.nick);
  send_ui(datagram("ARENA_STATUS", {num(me().status), num(me().players)}));
}

// There are three ways to qualify: the account's admin flag, the world's list of admins, or being
// a moderator of the arena the client is in now. The first two hold in every arena.
bool may_moderate() {
  auto a = world.accounts.find(session.nick);
  if (a != world.accounts.end() && a->second.admin) return true;
  for (const std::string &admin : world.admins)
    if (admin == session.nick) return true;
  auto arena = world.arenas.find(me().arena);
  if (arena == world.arenas.end()) return false;
  for (const std::string &m : arena->second.moderators)
    if (m == session.nick) return true;
  return false;
}

// Kick, ban and break-stream share their checks; `act` does the rest.
void moderate(const Request &r, const char *verb, void (*act)(const std::string &user)) {
  const std::string &user = r.field(0);
  auto u = world.users.find(user);
  // The test for an empty arena is needed because a client outside all arenas has an empty one
  // too, and would otherwise match every user who is nowhere. Acting on oneself is refused with
  // the same text.
  if (u == world.users.end() || u->second.arena.empty() || u->second.arena != me().arena || user == session.nick) {
    send_ui(datagram("STATUS", {user + " is not in this arena"}));
  } else if (!may_moderate()) {
    send_ui(datagram("STATUS", {std::string("You may not ") + verb + " " + user + " here"}));
  } else {
    act(user);
  }
}

void on_kick(const Request &r, const sockaddr_in &) {
  // `moderate` takes a plain function pointer, so these lambdas cannot capture anything and get
  // the user as their argument.
  moderate(r, "kick", [](const std::string &user) {
    send_ui(datagram("STATUS", {user + " was kicked"}));
    user_move(user, "");
  });
}

void on_ban(const Request &r, const sockaddr_in &) {
  moderate(r, "ban", [](const std::string &user) {
    world.arenas[me().arena].banned.insert(user);
    send_ui(datagram("STATUS", {user + " was banned from this arena"}));
    user_move(user, "");
  });
}

// Unlike a kick, this leaves the user in the arena and only resets the status to 0.
void on_break_stream(const Request &r, const sockaddr_in &) {
  moderate(r, "break the stream of", [](const std::string &user) {
    User &u = world.users[user];
    u.status = 0;
    send_ui(datagram("STATUS", {"The game stream of " + user + " was broken"}));
    user_state(user);
  });
}

void on_add_contact(const Request &r, const sockaddr_in &) {
  const std::string &name = r.field(0);
  // A repeated request is ignored, so a contact's stored ping and place are not reset by it.
  if (name.empty() || world.contacts.count(name)) return;
  Contact &c = world.contacts[name];
  auto u = world.users.find(name);
  // A new contact starts online only if the name is a user of the world now; ping and place are
  // then copied from that user.
  c.online = u != world.users.end();
  if (c.online) {
    c.ping = u->second.ping;
    c.where = u->second.arena;
  }
  // Goes out before contact_online, so the client hears of the contact before it hears of its
  // state.
  send_ui(datagram("ADD_CONTACT", {name}));
  if (c.online) contact_online(name, true);
}

void on_remove_contact(const Request &r, const sockaddr_in &) {
  if (world.contacts.erase(r.field(0)) == 0) return;
  send_ui(datagram("REMOVE_CONTACT", {r.field(0)}));
}

// The status text goes out for any name. Whether somebody follows is decided in bots_invited,
// which ignores names that are not bots and arenas that do not exist.
void on_invite(const Request &r, const sockaddr_in &) {
  send_ui(datagram("STATUS", {"Invitation sent to " + r.field(0)}));
  bots_invited(r.field(0), full_path(r.field(1)));
}

void on_avatar(const Request &r, const sockaddr_in &) {
  send_ui(datagram("AVATAR", {r.field(0), avatar_of(world, r.field(0))}));
}

void on_profile(const Request &r, const sockaddr_in &) {
  const std::string &name = r.field(0);
  // All varying fields come from a hash of the name, so a user shows the same profile each time. A
  // hash of 7 gives 16 + 7 = 23, "Cable", "Osaka" (7 % 5 = 2), "Yes" and "no".
  guint h = g_str_hash(name.c_str());
  static const char *places[] = {"Seattle; WA", "Berlin", "Osaka", "Lyon", "Toronto"};
  send_ui(datagram("USER_PROFILE", {name, num(16 + h % 30), h % 2 ? "Cable" : "DSL", places[h % 5],
                                    h % 3 ? "Yes" : "No", h % 4 ? "no" : "YES", "yes",
                                    "Plays " + std::string(h % 2 ? "late; mostly weekends" : "every evening")}));
}

void on_app_specific(const Request &r, const sockaddr_in &) {
  static const struct {
    const char *question;
    const char *answer;
  } kAnswers[] = {{"version", "doru-sim 0.1"}, {"engine", "doru-sim"}, {"ping", "pong"}};
  const char *answer = "unknown question";
  // The comparison ignores ASCII case, so "VERSION" is answered like "version". The question is
  // sent back as it was written.
  for (const auto &a : kAnswers)
    if (g_ascii_strcasecmp(a.question, r.field(0).c_str()) == 0) answer = a.answer;
  send_ui(datagram("APP_SPECIFIC", {r.field(0), answer}));
}

// Having a route keeps SPEEX from being logged as an unknown request; nothing is answered.
void on_voice(const Request &, const sockaddr_in &) {}

constexpr Route kRoutes[] = {
    {"DISCOVER", Who::anyone, 0, on_discover},
    {"ATTACH", Who::anyone, 0, on_attach},
    {"TAKEOVER", Who::anyone, 0, on_takeover},
    {"DETACH", Who::holder, 0, on_detach},
    {"GETSTATE", Who::holder, 0, on_getstate},
    {"LOGIN", Who::holder, 2, on_login},
    {"CAPS", Who::logged_in, 0, on_caps},
    {"GET_METRICS", Who::logged_in, 0, on_metrics},
    {"VECTOR", Who::logged_in, 1, on_vector},
    {"GET_VECTORS", Who::logged_in, 0, on_get_vectors},
    {"SPECIFIC_COUNT", Who::logged_in, 1, on_specific_count},
    {"CREATE_VECTOR", Who::logged_in, 1, on_create_vector},
    {"CHATMODE", Who::logged_in, 0, on_chatmode},
    {"CHAT", Who::logged_in, 1, on_chat},
    {"PM", Who::logged_in, 2, on_pm},
    {"ARENA_PM", Who::logged_in, 2, on_arena_pm},
    {"ARENA_STATUS", Who::logged_in, 2, on_arena_status},
    {"ARENA_KICK", Who::logged_in, 1, on_kick},
    {"ARENA_BAN", Who::logged_in, 1, on_ban},
    {"ARENA_BREAK_STREAM", Who::logged_in, 1, on_break_stream},
    {"ADD_CONTACT", Who::logged_in, 1, on_add_contact},
    {"REMOVE_CONTACT", Who::logged_in, 1, on_remove_contact},
    {"INVITE", Who::logged_in, 2, on_invite},
    {"AVATAR", Who::logged_in, 1, on_avatar},
    {"GET_PROFILE", Who::logged_in, 1, on_profile},
    {"APP_SPECIFIC", Who::logged_in, 1, on_app_specific},
    {"SPEEX", Who::logged_in, 0, on_voice},
};

const Route *route_of(const std::string &opcode) {
  for (const Route &r : kRoutes)
    if (opcode == r.opcode) return &r;
  return nullptr;
}

}  // namespace

void handle_datagram(std::string_view bytes, const sockaddr_in &from) {
  // Noted before the checks below, so control's raw datagrams can reach a sender even when it is
  // muted, holds nothing or sent something unreadable.
  link_state.last_peer = from;
  link_state.have_peer = true;
  if (link_state.muted) return;
  std::optional<Request> r = parse_request(bytes);
  if (!r) {
    g_message("ignored a datagram that is no request: %s", printable(masked(bytes, true).substr(0, 80)).c_str());
    return;
  }
  const Route *route = route_of(r->opcode);
  if (!route) {
    g_message("ignored an unknown request: %s", printable(r->opcode.substr(0, 80)).c_str());
    return;
  }
  bool from_holder = link_state.held && same_peer(link_state.ui, from);
  // A UI that has lost the engine to another gets no answer here; it has to attach or take over
  // again.
  if (route->who != Who::anyone && !from_holder) return;
  if (route->who == Who::logged_in && !session.logged_in) return;
  // Checked after the rights, so only requests that would otherwise have run are logged as too
  // short: a LOGIN from the holder with 1 field is, one from a stranger is not.
  if (r->fields.size() < route->min_fields) {
    g_message("ignored %s with %zu fields", route->opcode, r->fields.size());
    return;
  }
  route->handle(*r, from);
}
