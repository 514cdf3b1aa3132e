// SPDX-License-Identifier: LGPL-2.1-or-later
// The decoder: one datagram from the engine in, at most one event out.
//
// Every message is one row of `opcodes`: its opcode, its number (the event
// id), how many fields it needs and the small function that reads them
// (fields.h).  A datagram with fewer fields than its row needs never reaches
// the decoder, so a decoder reads its needed fields without checking them;
// only a need that depends on what a field holds is checked in the decoder.
//
// Fields are cut in place in the datagram and handed to the callback from
// there: the datagram is at most 16383 bytes, so every field fits, and no
// copy is made.  Arena paths and room names are held decoded (0x02 turned
// back into ';'), so that each request escapes them exactly once.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "fields.h"
#include "text.h"
#include "trace.h"
#include "wexui_priv.h"

std::atomic<int> discovered{0};
std::atomic<int> attached{0};
std::atomic<int> Logged_in{0};
char nickname[17];
char current_arena[16384];
char current_chat_room[16384];
std::mutex state_mutex;

namespace {

void dispatch(WEXEVENT id) { Dispatch.load()(id, nullptr, 0); }

void dispatch(WEXEVENT id, char *text) {
  Dispatch.load()(id, text, static_cast<int>(strlen(text)));
}

template <class Record>
void dispatch_record(WEXEVENT id, Record &record) {
  Dispatch.load()(id, &record, static_cast<int>(sizeof record));
}

// Messages whose one field is dispatched as text.
template <WEXEVENT id>
void text_message(Fields &f) {
  dispatch(id, f.text());
}

// The same for a field that holds an arena path.
template <WEXEVENT id>
void path_message(Fields &f) {
  dispatch(id, f.unescaped());
}

template <WEXEVENT id>
void bare_message(Fields &) {
  dispatch(id);
}

void ignore_message(Fields &) {}

void set_shared_text(char *to, size_t room, const char *from) {
  std::lock_guard<std::mutex> lock(state_mutex);
  snprintf(to, room, "%s", from);
}

// The capability text sets one flag per digit "0" to "4" it holds.
template <class Record>
void read_caps(Fields &f, Record &r) {
  r.ui_caps = f.text();
  uint32_t *flags[] = {&r.ui, &r.xbox_ui, &r.console_and_voice, &r.text_chat, &r.bot};
  for (const char *c = r.ui_caps; *c; ++c)
    if (*c >= '0' && *c <= '4') *flags[*c - '0'] = 1;
}

// Link and login.

void attach(Fields &) {
  if (discovered && !attached) GoAttach();
}

void detach(Fields &) {
  Logged_in = 0;
  attached = 0;
  dispatch(WEX_DETACH);
}

void engine_here(Fields &) {
  if (!discovered) GoDiscovered();
}

void engine_in_use(Fields &) {
  if (discovered && !attached) GoEngineInUse();
}

void logged_in(Fields &) {
  // A probe's answer that finds the session as it was is no news.
  if (TakeStateAnswer() && Logged_in) return;
  Logged_in = 1;
  dispatch(WEX_LOGGED_IN);
}

void metrics(Fields &f) {
  METRICS m{};
  m.orbname = f.text();
  m.reachable = f.text();
  m.myip = f.text();
  f.number(m.myport);
  for (char **t : {&m.engine_version, &m.engine_platform, &m.engine_author, &m.adapter, &m.locked}) *t = f.text();
  for (uint32_t *r : {&m.engine_up, &m.engine_down, &m.chat_up, &m.chat_down, &m.orb_up, &m.orb_down}) f.number(*r);
  m.captech = f.text();
  dispatch_record(WEX_METRICS, m);
}

void not_logged_in(Fields &f) {
  if (TakeStateAnswer()) {
    // Asked already, while the front end waits for the user's login.
    if (!Logged_in) return;
    // An engine that restarted on the same address: it holds no login of ours.
    EngineForgotSession();
  }
  NOT_LOGGED_IN n = read_credentials(f);
  int32_t automatic = 0;
  f.number(automatic);
  if (automatic == 1) {
    // The credentials are already in wire form: sent as they came.
    char login[max_datagram + 1];
    snprintf(login, sizeof login, "WEX_CLIENT_LOGIN;%s;%s;", n.user, n.pass);
    SendToEngine(login);
    return;
  }
  dispatch_record(WEX_NOT_LOGGED_IN, n);
}

void remote_arena_device(Fields &f) {
  REMOTE_ARENA_DEVICE r{};
  r.user = f.text();
  r.device = f.text();
  dispatch_record(WEX_REMOTE_ARENA_DEVICE, r);
}

void user_data(Fields &f) {
  set_shared_text(nickname, sizeof nickname, f.text());
  Logged_in = 1;
  dispatch(WEX_USER_DATA, nickname);
}

void user_profile(Fields &f) {
  USER_PROFILE p{};
  p.name = f.text();
  f.number(p.age);
  p.bandwidth = f.unescaped();
  p.location = f.unescaped();
  for (uint32_t bit = 1; bit <= 4; bit <<= 1)
    if (ascii_iequal(f.text(), "Yes")) p.consoles |= bit;
  p.bio = f.unescaped();
  dispatch_record(WEX_USER_PROFILE, p);
}

// Arena tree.

void vector(Fields &f) {
  char *path = f.unescaped();
  // An empty path collapses on the wire, so a flag in its place means "no arena".
  if (path[0] == '0' || path[0] == '1') path[0] = '\0';
  VECTOR v{path, 0};
  f.number(v.cancreate);
  set_shared_text(current_arena, sizeof current_arena, path);
  if (current_chat_room[0]) Chatmode(current_arena[0] ? current_arena : "General Chat");
  dispatch_record(WEX_VECTOR, v);
}

// The fields that a sub-arena listing and a user arena's listing share.
template <class Listing>
void read_listing(Fields &f, Listing &l) {
  l.vector = f.unescaped();
  f.number(l.user_count);
  f.number(l.private_vector_count);
  f.number(l.ispass);
  f.number(l.maxplayers);
}

void sub_vector(Fields &f) {
  SUB_VECTOR s{};
  read_listing(f, s);
  dispatch_record(WEX_SUB_VECTOR, s);
}

void user_sub_vector(Fields &f) {
  USER_SUB_VECTOR s{};
  read_listing(f, s);
  s.description = f.unescaped();
  dispatch_record(WEX_USER_SUB_VECTOR, s);
}

template <WEXEVENT id>
void count_message(Fields &f) {
  SPECIFIC_COUNT c{};
  c.vector = f.unescaped();
  f.number(c.user_count);
  f.number(c.private_vector_count);
  dispatch_record(id, c);
}

void vector_disallowed(Fields &f) {
  VECTOR_DISALLOWED d{};
  d.vector = f.unescaped();
  d.reason = f.text();
  dispatch_record(WEX_VECTOR_DISALLOWED, d);
}

// Users in the arena.

void arena_ping(Fields &f) {
  ARENA_CONTACT_PING p{};
  p.user = f.text();
  f.number(p.ping);
  f.number(p.status);
  f.number(p.players);
  read_caps(f, p);
  dispatch_record(WEX_ARENA_PING, p);
}

void arena_status(Fields &f) {
  ARENA_STATUS s{};
  f.number(s.mode);
  f.number(s.localusers);
  dispatch_record(WEX_ARENA_STATUS, s);
}

template <class Record, WEXEVENT id>
void user_and_message(Fields &f) {
  Record r{};
  r.user = f.text();
  r.msg = f.unescaped();
  dispatch_record(id, r);
}

// Chat.  Lines and joins of any room but the current one are not ours.

void chatmode(Fields &f) {
  set_shared_text(current_chat_room, sizeof current_chat_room, f.unescaped());
  dispatch(WEX_CHATMODE, current_chat_room);
}

// The room is a needed field, so it is never empty here: out of chat mode
// no room matches.
bool in_current_room(Fields &f) { return ascii_iequal(f.unescaped(), current_chat_room); }

void chat(Fields &f) {
  if (!in_current_room(f)) return;
  CHAT c{current_chat_room, f.text(), nullptr};
  c.msg = f.unescaped();
  dispatch_record(WEX_CHAT, c);
}

void joins_chat(Fields &f) {
  if (!in_current_room(f)) return;
  JOINS_CHAT j{current_chat_room, f.text(), 0, 0};
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    j.admin = Search_adm(j.user) != nullptr;
    j.mod = Search_mods(j.user) != nullptr;
  }
  dispatch_record(WEX_JOINS_CHAT, j);
}

void leaves_chat(Fields &f) {
  if (!in_current_room(f)) return;
  LEAVES_CHAT l{current_chat_room, f.text()};
  dispatch_record(WEX_LEAVES_CHAT, l);
}

// Privileges.  A list is touched only once its list field is known to exist.

// The names of a '/'-separated list, empty ones left out.
std::vector<std::string_view> list_names(std::string_view names) {
  std::vector<std::string_view> found;
  found.reserve(static_cast<size_t>(std::count(names.begin(), names.end(), '/')) + 1);
  for (size_t begin = 0; begin < names.size();) {
    size_t end = names.find('/', begin);
    if (end == std::string_view::npos) end = names.size();
    if (end > begin) found.push_back(names.substr(begin, end - begin));
    begin = end + 1;
  }
  return found;
}

// The engine's message carries no event of its own, yet a front end that
// offers moderation must hear that the rights changed.
void admin_privileges(Fields &f) {
  std::vector<std::string_view> names = list_names(f.text());
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    Refill_admin(names);
  }
  dispatch(WEX_ADMINS_REPLACED);
}

// An arena left empty on the wire collapses, and the list is then the one
// field there is; any other arena is a field of its own before the list.
void moderator_privileges(Fields &f) {
  MODERATOR_PRIVILEGES m{};
  if (f.next_is_empty_on_wire()) {
    m.arena = f.empty();
  } else {
    m.arena = f.unescaped();
    if (!f.need(1)) return;
  }
  m.mods = f.text();
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    Refill_mods(list_names(m.mods));
  }
  dispatch_record(WEX_MODERATOR_PRIVILEGES, m);
}

// Contacts and messenger.

void contact_online(Fields &f) {
  char *name = f.text();
  // Avatar() escapes its argument: give it the decoded name so the request
  // carries the name exactly as it came.
  char decoded[max_datagram + 1];
  snprintf(decoded, sizeof decoded, "%s", name);
  EscapeUIMsg(decoded);
  Avatar(decoded);
  dispatch(WEX_CONTACT_ONLINE, name);
}

void contact_ping(Fields &f) {
  CONTACT_PING c{};
  c.user = f.text();
  char *second = f.text();
  // A number in the second field is the ping; anything else is the state,
  // and the ping follows it in a field of its own.
  c.ping = wire_number(second);
  if (c.ping != 0) {
    c.state = f.empty();
  } else {
    EscapeUIMsg(second);
    c.state = second;
    if (!f.need(1)) return;
    f.number(c.ping);
  }
  read_caps(f, c);
  dispatch_record(WEX_CONTACT_PING, c);
}

void invite(Fields &f) {
  INVITE i{};
  i.user = f.text();
  i.vector = f.unescaped();
  i.time = f.text();
  i.msg = f.text();
  dispatch_record(WEX_INVITE, i);
}

void avatar(Fields &f) {
  AVATAR a{};
  a.user = f.text();
  a.url = f.text();
  dispatch_record(WEX_AVATAR, a);
}

void app_specific(Fields &f) {
  APP_SPECIFIC a{};
  a.question = f.unescaped();
  a.response = f.unescaped();
  dispatch_record(WEX_APP_SPECIFIC, a);
}

struct opcode_row {
  std::string_view opcode;
  WEXEVENT number;
  // Fields after the opcode that must be there before `decode` runs: the
  // fields the message cannot raise its event or do its work without.  When
  // the need depends on what a field holds, the least of it.
  unsigned needs;
  void (*decode)(Fields &);
};

// In order of test: the busiest traffic first.
constexpr opcode_row opcodes[] = {
    {"WEX_CLIENT_SPEEX", WEX_SPEEX, 0, ignore_message},
    {"WEX_CLIENT_CONTACT_PING", WEX_CONTACT_PING, 2, contact_ping},
    {"WEX_CLIENT_ARENA_PING", WEX_ARENA_PING, 4, arena_ping},
    {"WEX_CLIENT_PM", WEX_PM, 2, user_and_message<PM, WEX_PM>},
    {"WEX_CLIENT_CHAT", WEX_CHAT, 3, chat},
    {"WEX_CLIENT_JOINS_VECTOR", WEX_JOINS_VECTOR, 1, text_message<WEX_JOINS_VECTOR>},
    {"WEX_CLIENT_LEAVES_VECTOR", WEX_LEAVES_VECTOR, 1, text_message<WEX_LEAVES_VECTOR>},
    {"WEX_CLIENT_USER_DATA", WEX_USER_DATA, 1, user_data},
    {"WEX_CLIENT_VECTOR", WEX_VECTOR, 1, vector},
    {"WEX_CLIENT_SUB_VECTOR", WEX_SUB_VECTOR, 5, sub_vector},
    {"WEX_CLIENT_LEAVES_CHAT", WEX_LEAVES_CHAT, 2, leaves_chat},
    {"WEX_CLIENT_JOINS_CHAT", WEX_JOINS_CHAT, 2, joins_chat},
    {"WEX_CLIENT_SPEEX_ON", WEX_SPEEX_ON, 1, text_message<WEX_SPEEX_ON>},
    {"WEX_CLIENT_SPEEX_OFF", WEX_SPEEX_OFF, 1, text_message<WEX_SPEEX_OFF>},
    {"WEX_CLIENT_SPEEX_STOP", WEX_SPEEX_STOP, 0, bare_message<WEX_SPEEX_STOP>},
    {"WEX_CLIENT_SPEEX_START", WEX_SPEEX_START, 0, bare_message<WEX_SPEEX_START>},
    {"WEX_CLIENT_SPEEX_RING", WEX_SPEEX_RING, 1, text_message<WEX_SPEEX_RING>},
    {"WEX_CLIENT_SUB_VECTOR_UPDATE", WEX_SUB_VECTOR_UPDATE, 3, count_message<WEX_SUB_VECTOR_UPDATE>},
    {"WEX_CLIENT_REMOVE_SUB_VECTOR", WEX_REMOVE_SUB_VECTOR, 1, path_message<WEX_REMOVE_SUB_VECTOR>},
    {"WEX_CLIENT_USER_SUB_VECTOR", WEX_USER_SUB_VECTOR, 5, user_sub_vector},
    {"WEX_CLIENT_VECTOR_DISALLOWED", WEX_VECTOR_DISALLOWED, 2, vector_disallowed},
    {"WEX_CLIENT_ARENA_STATUS", WEX_ARENA_STATUS, 2, arena_status},
    {"WEX_CLIENT_ARENA_PM", WEX_ARENA_PM, 2, user_and_message<ARENA_PM, WEX_ARENA_PM>},
    {"WEX_CLIENT_APP_SPECIFIC", WEX_APP_SPECIFIC, 2, app_specific},
    {"WEX_CLIENT_CHATMODE", WEX_CHATMODE, 0, chatmode},
    {"WEX_CLIENT_INVITE", WEX_INVITE, 3, invite},
    {"WEX_CLIENT_CONNECTED_MESSENGER", WEX_CONNECTED_MESSENGER, 0, bare_message<WEX_CONNECTED_MESSENGER>},
    {"WEX_CLIENT_CONNECTED_ARENA", WEX_CONNECTED_ARENA, 0, bare_message<WEX_CONNECTED_ARENA>},
    {"WEX_CLIENT_STATUS", WEX_STATUS, 1, text_message<WEX_STATUS>},
    {"WEX_CLIENT_AUTHENTICATION_FAILED", WEX_AUTHENTICATION_FAILED, 0, bare_message<WEX_AUTHENTICATION_FAILED>},
    {"WEX_CLIENT_NOT_LOGGED_IN", WEX_NOT_LOGGED_IN, 0, not_logged_in},
    {"WEX_CLIENT_DETACH", WEX_DETACH, 0, detach},
    {"WEX_CLIENT_ADD_CONTACT", WEX_ADD_CONTACT, 1, text_message<WEX_ADD_CONTACT>},
    {"WEX_CLIENT_AVATAR", WEX_AVATAR, 2, avatar},
    {"WEX_CLIENT_CONTACT_OFFLINE", WEX_CONTACT_OFFLINE, 1, text_message<WEX_CONTACT_OFFLINE>},
    {"WEX_CLIENT_CONTACT_ONLINE", WEX_CONTACT_ONLINE, 1, contact_online},
    {"WEX_CLIENT_REMOVE_CONTACT", WEX_REMOVE_CONTACT, 1, text_message<WEX_REMOVE_CONTACT>},
    {"WEX_CLIENT_MODERATOR_PRIVILEGES", WEX_MODERATOR_PRIVILEGES, 1, moderator_privileges},
    {"WEX_CLIENT_ADMIN_PRIVILEGES", WEX_ADMIN_PRIVILEGES, 1, admin_privileges},
    {"WEX_CLIENT_DHCP_FAILURE", WEX_DHCP_FAILURE, 1, text_message<WEX_DHCP_FAILURE>},
    {"WEX_CLIENT_LOCAL_DEVICE", WEX_LOCAL_DEVICE, 1, text_message<WEX_LOCAL_DEVICE>},
    {"WEX_CLIENT_SPECIFIC_COUNT", WEX_SPECIFIC_COUNT, 3, count_message<WEX_SPECIFIC_COUNT>},
    {"WEX_CLIENT_USER_PROFILE", WEX_USER_PROFILE, 8, user_profile},
    {"WEX_CLIENT_REMOTE_ARENA_DEVICE", WEX_REMOTE_ARENA_DEVICE, 2, remote_arena_device},
    {"WEX_CLIENT_LOGGED_IN", WEX_LOGGED_IN, 0, logged_in},
    {"WEX_CLIENT_METRICS", WEX_METRICS, 16, metrics},
    {"WEX_CLIENT_ATTACH", WEX_ATTACH, 0, attach},
    {"WEX_CLIENT_ENGINE_HERE", WEX_ENGINE_HERE, 0, engine_here},
    {"WEX_CLIENT_ENGINE_IN_USE", WEX_ENGINE_IN_USE, 0, engine_in_use},
};

static_assert(
    [] {
      for (const opcode_row &row : opcodes)
        if (row.needs > Fields::max_needed) return false;
      return true;
    }(),
    "a row needs more fields than Fields can hold ready");

constexpr size_t longest_opcode = [] {
  size_t longest = 0;
  for (const opcode_row &row : opcodes) longest = row.opcode.size() > longest ? row.opcode.size() : longest;
  return longest;
}();

// Folds the opcode to capitals once, then compares whole rows.
const opcode_row *find_opcode(std::string_view s) {
  if (s.size() > longest_opcode) return nullptr;
  char folded[longest_opcode];
  for (size_t i = 0; i < s.size(); ++i) folded[i] = ascii_upper(s[i]);
  for (const opcode_row &row : opcodes)
    if (row.opcode.size() == s.size() && memcmp(row.opcode.data(), folded, s.size()) == 0) return &row;
  return nullptr;
}

}  // namespace

int parseopcode(const char *s) {
  const opcode_row *row = find_opcode(s);
  return row ? row->number : 0;
}

std::vector<decoder_message> decoder_messages() {
  std::vector<decoder_message> messages;
  for (const opcode_row &row : opcodes) messages.push_back({row.opcode, row.number, row.needs});
  return messages;
}

void parsePackets(char *msg_recv) {
  Fields fields(msg_recv);
  char *opcode = fields.text();
  if (!*opcode) return;
  const opcode_row *row = find_opcode(opcode);
  if (!row) {
    trace_text("Whats this?!?: ", opcode);
    return;
  }
  if (fields.need(row->needs)) row->decode(fields);
}
