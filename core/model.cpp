// SPDX-License-Identifier: GPL-2.0-or-later
#include "model.h"

#include <glib.h>

#include <cstring>

// Applies engine events, one per call of TakeIntoModel(), to a Model, of which CurrentModel()
// holds the one instance. Texts read from an event pass through ValidText() before they become a
// key or a value, so a later event finds the entry an earlier one made even when the name came as
// invalid UTF-8. An event whose record cannot be read leaves the model as it was. The lists depend
// on one another: who leaves a list also leaves the talkers, and a console lasts no longer than
// its user's row.
const char kGeneralChat[] = "General Chat";

namespace {

void list_arena(Model &m, const char *path, uint32_t users, uint32_t private_arenas, int32_t ispass,
                bool user_made) {
  m.arenas.emplace(ValidText(path), ListedArena{users, private_arenas, ispass != 0, user_made});
}

// Counts for a path that is not listed are ignored, so a late count adds no row.
void set_counts(Model &m, const SPECIFIC_COUNT *c) {
  auto listed = m.arenas.find(ValidText(c->vector));
  if (listed == m.arenas.end()) return;
  listed->second.users = c->user_count;
  listed->second.private_arenas = c->private_vector_count;
}

}  // namespace

// The shared empty string lets a reference be returned without adding an entry for a user who has
// no console.
const std::string &ArenaUsers::console(const std::string &name) const {
  static const std::string kNone;
  auto named = consoles_.find(name);
  return named == consoles_.end() ? kNone : named->second;
}

// Only a listed name gets a console, so consoles_ holds no name that has no row.
void ArenaUsers::set_console(const std::string &name, std::string console) {
  if (count(name) != 0) consoles_[name] = std::move(console);
}

// The console goes with the row, or a user who joins later under the same name would show the old
// one.
size_t ArenaUsers::erase(const std::string &name) {
  consoles_.erase(name);
  return RowTable::erase(name);
}

void ArenaUsers::clear() {
  consoles_.clear();
  RowTable::clear();
}

std::string ValidText(const char *raw) {
  gchar *made = g_utf8_make_valid(raw ? raw : "", -1);
  std::string text(made);
  g_free(made);
  return text;
}

std::string LibraryArena() {
  std::string arena(16384, '\0');  // what GetCurrentArena may fill
  GetCurrentArena(&arena[0]);
  // Cuts the buffer at its first NUL; without this the path would keep its full 16384 bytes and
  // equal no other string.
  arena.resize(strlen(arena.c_str()));
  return arena;
}

Model &CurrentModel() {
  static Model model;
  return model;
}

// Slashes at the end are skipped first: in "/a/b/" the piece ends at 3, the slash before it is at
// 2, and the result is "b". A path without a slash is returned whole, and one of slashes alone
// gives the empty string.
std::string LastPiece(const std::string &path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return std::string();
  size_t start = path.find_last_of('/', end);
  start = start == std::string::npos ? 0 : start + 1;
  return path.substr(start, end - start + 1);
}

std::optional<std::string> ListedArenaNamed(const Model &model, const std::string &name) {
  // Of two listed under one name, the first in path order, whatever the
  // table's order.
  std::optional<std::string> found;
  for (const auto &listed : model.arenas)
    if (LastPiece(std::string(listed.first)) == name && (!found || listed.first < *found))
      found = std::string(listed.first);
  return found;
}

std::vector<std::string> RoomUserNames(const Model &model) {
  std::vector<std::string> names;
  names.reserve(model.room_users.size());
  for (const auto &user : model.room_users) names.push_back(user.first);
  return names;
}

void TakeIntoModel(Model &m, WEXEVENT id, const EventData &e) {
  switch (id) {
    case WEX_VECTOR:
      if (!e.record<VECTOR>()) return;
      // These lists belong to the arena being left. Contacts and the room's users stay.
      m.arenas.clear();
      m.arena_users.clear();
      m.talking.clear();
      // The library's own, which holds the arena entered as the engine named it.
      m.arena = LibraryArena();
      return;
    case WEX_SUB_VECTOR:
      if (const SUB_VECTOR *s = e.record<SUB_VECTOR>())
        list_arena(m, s->vector, s->user_count, s->private_vector_count, s->ispass, false);
      return;
    case WEX_USER_SUB_VECTOR:
      if (const USER_SUB_VECTOR *s = e.record<USER_SUB_VECTOR>())
        list_arena(m, s->vector, s->user_count, s->private_vector_count, s->ispass, true);
      return;
    case WEX_SPECIFIC_COUNT:
    case WEX_SUB_VECTOR_UPDATE:
      if (const SPECIFIC_COUNT *c = e.record<SPECIFIC_COUNT>()) set_counts(m, c);
      return;
    case WEX_REMOVE_SUB_VECTOR:
      m.arenas.erase(ValidText(e.text()));
      return;
    case WEX_JOINS_VECTOR:
      m.arena_users.emplace(ValidText(e.text()), ArenaUser{});
      return;
    case WEX_LEAVES_VECTOR: {
      const std::string name = ValidText(e.text());
      m.arena_users.erase(name);
      // The talkers are a set apart from the list, so without this a user who leaves while talking
      // would stay in it.
      m.talking.erase(name);
      return;
    }
    case WEX_ARENA_PING:
      if (const ARENA_CONTACT_PING *p = e.record<ARENA_CONTACT_PING>())
        if (p->status <= 3) {
          // A report with a status above 3 is dropped whole, its ping included.
          ArenaUser &user = m.arena_users[ValidText(p->user)];
          user.ping = p->ping;
          user.status = p->status;
        }
      return;
    case WEX_REMOTE_ARENA_DEVICE:
      // Of a user listed in the arena only, as the window shows it.
      if (const REMOTE_ARENA_DEVICE *d = e.record<REMOTE_ARENA_DEVICE>())
        m.arena_users.set_console(ValidText(d->user), ValidText(d->device));
      return;
    case WEX_CHATMODE:
      m.room = ValidText(e.text());
      m.room_users.clear();
      m.talking.clear();
      return;
    case WEX_JOINS_CHAT:
      // Only the value 1 grants a role, and admin outranks moderator: admin 1 with mod 1 gives an
      // admin who is not marked moderator. A repeated join overwrites the roles held.
      if (const JOINS_CHAT *j = e.record<JOINS_CHAT>())
        m.room_users[ValidText(j->user)] = RoomUser{j->admin == 1, j->admin != 1 && j->mod == 1};
      return;
    case WEX_LEAVES_CHAT:
      if (const LEAVES_CHAT *l = e.record<LEAVES_CHAT>()) {
        const std::string name = ValidText(l->user);
        m.room_users.erase(name);
        m.talking.erase(name);
      }
      return;
    case WEX_SPEEX_ON:
      // A name-less event names nobody.
      if (e.text()[0] != '\0') m.talking.insert(ValidText(e.text()));
      return;
    case WEX_SPEEX_OFF:
      m.talking.erase(ValidText(e.text()));
      return;
    case WEX_SPEEX_START:
    case WEX_SPEEX_STOP:
      m.voice = id == WEX_SPEEX_START;
      return;
    case WEX_USER_DATA:
      m.own_name = ValidText(e.text());
      return;
    case WEX_ADD_CONTACT:
      // A contact already known keeps its state, since emplace does not replace an entry.
      m.contacts.emplace(ValidText(e.text()), Contact{});
      return;
    case WEX_REMOVE_CONTACT:
      m.contacts.erase(ValidText(e.text()));
      return;
    case WEX_CONTACT_ONLINE:
    case WEX_CONTACT_OFFLINE: {
      auto contact = m.contacts.find(ValidText(e.text()));
      if (contact == m.contacts.end()) return;
      contact->second.online = id == WEX_CONTACT_ONLINE;
      // Only the place is cleared; the ping keeps its last value while the contact is offline.
      if (!contact->second.online) contact->second.where.clear();
      return;
    }
    case WEX_CONTACT_PING:
      if (const CONTACT_PING *p = e.record<CONTACT_PING>()) {
        auto contact = m.contacts.find(ValidText(p->user));
        if (contact == m.contacts.end()) return;
        contact->second.ping = p->ping;
        contact->second.where = ValidText(p->state);
      }
      return;
    case WEX_INVITE:
      if (const INVITE *i = e.record<INVITE>())
        m.invitation = Invitation{ValidText(i->user), ValidText(i->vector), ValidText(i->time), ValidText(i->msg)};
      return;
    case WEX_ENGINE_LOST:
      if (!e.record<ENGINE_LOST>()) return;
      // Nothing the engine said of others holds any longer.
      m.mode = 0;
      m.arena.clear();
      m.room.clear();
      m.arenas.clear();
      m.arena_users.clear();
      m.room_users.clear();
      m.talking.clear();
      m.voice = false;
      // The contacts stay listed but go back to offline, with no ping or place. The own name, the
      // conversations and a waiting invitation are left alone.
      for (auto &contact : m.contacts) contact.second = Contact{};
      return;
  }
}
