// SPDX-License-Identifier: GPL-2.0-or-later
#include "bots.h"

#include <deque>
#include <vector>

#include "link.h"
#include "sim.h"
#include "wire.h"

namespace {

// This is the resolution of all timing here: a reply goes out on the first tick after it falls
// due, so up to about 250 ms late.
constexpr guint kTickMs = 250;

// Zero means no timer is running. bots_start tests it so that a second call adds no second timer.
guint tick_source = 0;

// An answer that goes out once its time has come.
struct Reply {
  // Monotonic time in microseconds. later() fills it in, so callers pass 0.
  gint64 due_us;
  std::string datagram;
  std::string mover, arena;  // a bot that follows an invitation
};
// Kept in the order of asking, not of due time. on_tick looks only at the front, so a reply due in
// 400 ms waits behind an earlier one due in 1500 ms.
std::deque<Reply> replies;

constexpr const char *kLines[] = {
    "anyone up for a game?", "gg all", "lag is bad tonight", "need one more for 4v4", "brb",
    "who is hosting?",       "lol",    "that map again...",  "ready when you are",   "hi; all",
};
constexpr const char *kAnswers[] = {"sure", "maybe later", "ok!", "sounds good", "not now, in a game"};

template <size_t N>
const char *pick(const char *const (&list)[N]) {
  return list[g_rand_int_range(rng, 0, static_cast<gint32>(N))];
}

std::vector<std::string> bot_names() {
  std::vector<std::string> out;
  for (const auto &[name, u] : world.users)
    if (u.bot) out.push_back(name);
  return out;
}

// Gives nullptr for an empty list, which callers take as nothing to do. The pointer leads into the
// list itself, so the list must be a variable that outlives it.
template <class List>
const std::string *any_of(const List &list) {
  if (list.empty()) return nullptr;
  return &list[static_cast<size_t>(g_rand_int_range(rng, 0, static_cast<gint32>(list.size())))];
}

// With world.bots off this is false for every name, which keeps bots_heard, bots_pm and
// bots_invited silent.
bool is_bot(const std::string &name) {
  auto u = world.users.find(name);
  return u != world.users.end() && u->second.bot && world.bots;
}

void later(int min_ms, int max_ms, Reply r) {
  r.due_us = g_get_monotonic_time() + 1000 * g_rand_int_range(rng, min_ms, max_ms);
  replies.push_back(std::move(r));
}

void chat_line() {
  std::vector<std::string> talkers;
  for (const std::string &n : bot_names())
    if (!world.users[n].room.empty()) talkers.push_back(n);
  if (const std::string *n = any_of(talkers)) user_say(*n, world.users[*n].room, pick(kLines));
}

// The upper bound of g_rand_int_range is excluded, so status becomes 0 to 3 and players 1 or 2.
void change_status() {
  std::vector<std::string> bots = bot_names();
  if (const std::string *n = any_of(bots)) {
    User &u = world.users[*n];
    u.status = g_rand_int_range(rng, 0, 4);
    u.players = g_rand_int_range(rng, 1, 3);
    user_state(*n);
  }
}

void vary_ping() {
  std::vector<std::string> bots = bot_names();
  if (const std::string *n = any_of(bots)) {
    User &u = world.users[*n];
    u.ping = CLAMP(u.ping + g_rand_int_range(rng, -40, 41), 5, 900);
    user_state(*n);
  }
}

void move_bot() {
  std::vector<std::string> bots = bot_names();
  std::vector<std::string> open;
  for (const auto &[path, a] : world.arenas) {
    if (!a.password.empty() || path == kRoot) continue;
    // A max_players of 0 means no limit. With a limit of 4, an arena that holds 4 users is left
    // out.
    if (a.max_players > 0 && static_cast<int>(users_in(world, path).size()) >= a.max_players) continue;
    open.push_back(path);
  }
  const std::string *n = any_of(bots);
  const std::string *to = any_of(open);
  if (n && to) user_move(*n, *to);
}

void toggle_contact() {
  std::vector<std::string> names;
  for (const auto &[name, c] : world.contacts) names.push_back(name);
  if (const std::string *n = any_of(names)) contact_online(*n, !world.contacts[*n].online);
}

void move_contact() {
  std::vector<std::string> online, places;
  // A contact who is also in world.users is skipped, since the place of such a user is kept in the
  // user's own entry.
  for (const auto &[name, c] : world.contacts)
    if (c.online && !world.users.count(name)) online.push_back(name);
  for (const auto &[path, a] : world.arenas) places.push_back(path);
  const std::string *n = any_of(online);
  const std::string *to = any_of(places);
  if (!n || !to) return;
  Contact &c = world.contacts[*n];
  c.where = *to;
  c.ping = CLAMP(c.ping + g_rand_int_range(rng, -30, 31), 5, 900);
  contact_where(*n);
}

struct Action {
  int weight;
  void (*run)();
};
constexpr Action kActions[] = {
    {6, chat_line}, {3, change_status}, {4, vary_ping}, {3, move_bot}, {1, toggle_contact}, {2, move_contact},
};

// Draws by weight: the weights add up to 19, so chat_line runs 6 times in 19. A roll of 7 fails
// against 6, becomes 1, and is below the 3 of change_status.
void act() {
  int total = 0;
  for (const Action &a : kActions) total += a.weight;
  int roll = g_rand_int_range(rng, 0, total);
  for (const Action &a : kActions) {
    if (roll < a.weight) {
      a.run();
      return;
    }
    roll -= a.weight;
  }
}

gboolean on_tick(gpointer) {
  gint64 now = g_get_monotonic_time();
  while (!replies.empty() && replies.front().due_us <= now) {
    Reply r = std::move(replies.front());
    replies.pop_front();
    // A reply that falls due while no client listens is dropped, not kept for the next client.
    if (!client_listening()) continue;
    // The move comes before the message, so a bot has already moved when its "on my way" goes out.
    if (!r.mover.empty()) user_move(r.mover, r.arena);
    if (!r.datagram.empty()) send_ui(r.datagram);
  }
  // About one world event a second.
  if (g_rand_int_range(rng, 0, 4) == 0 && client_listening()) act();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void bots_start() {
  if (world.bots && tick_source == 0) tick_source = g_timeout_add(kTickMs, on_tick, nullptr);
}

void bots_stop() {
  if (tick_source) g_source_remove(tick_source);
  tick_source = 0;
  // Without this, answers from before the stop would go out after a later bots_start.
  replies.clear();
}

// At most one bot answers, however many are in the room; the text plays no part in the choice.
void bots_heard(const std::string &room, const std::string &) {
  std::vector<std::string> here;
  for (const std::string &n : users_in_room(world, room))
    if (is_bot(n)) here.push_back(n);
  if (const std::string *n = any_of(here)) later(300, 1500, {0, datagram("CHAT", {room, *n, pick(kAnswers)}), "", ""});
}

void bots_pm(const std::string &user, const std::string &, bool in_arena) {
  if (!is_bot(user)) return;
  later(200, 1200, {0, datagram(in_arena ? "ARENA_PM" : "PM", {user, pick(kAnswers)}), "", ""});
}

// The arena must exist now; it is not looked up again here when the reply falls due.
void bots_invited(const std::string &user, const std::string &arena) {
  if (!is_bot(user) || !world.arenas.count(arena)) return;
  later(500, 2000, {0, datagram("PM", {user, "on my way"}), user, arena});
}
