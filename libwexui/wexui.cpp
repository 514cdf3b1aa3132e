// SPDX-License-Identifier: LGPL-2.1-or-later
// Commands to the engine, arena navigation, the privilege lists and the
// last error's text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors.h"
#include "text.h"
#include "wexui_priv.h"

std::atomic<lib_error> error_nr{lib_error::none};

void ReInit(callback_t callback) { Dispatch = callback; }

int LibError(char *descr) {
  const error_row &row = error_table[static_cast<int>(error_nr.load())];
  snprintf(descr, error_text_room, "%s", row.text);
  return static_cast<int>(row.number);
}

void EscapeUIMsg(char *msg) {
  for (; *msg; ++msg) {
    if (*msg == ';')
      *msg = '\x02';
    else if (*msg == '\x02')
      *msg = ';';
  }
}

namespace {

// Which connection state lets a command go out.
enum class guard { logged_in, fresh_engine, none };

bool allowed(guard g) {
  switch (g) {
    case guard::logged_in: return Logged_in == 1;
    case guard::fresh_engine: return discovered == 1 && attached == 0 && Logged_in == 0;
    case guard::none: return true;
  }
  return false;
}

// One field of a request: a text sent escaped or as it is, or a number.
struct field {
  std::string_view text;
  bool escaped;

  field(const char *t, bool escape = true) : text(t ? t : ""), escaped(escape) {}
  field(long long number) : text(), escaped(false), digits() {
    snprintf(digits, sizeof digits, "%lld", number);
    text = digits;
  }
  field(const field &other) = delete;

  char digits[24] = {};
};

// Builds "OPCODE;field;field;..." escaping on the fly, so the caller's texts
// stay as they are, and cuts it at the largest datagram.
class datagram {
 public:
  explicit datagram(std::string_view opcode) { append(opcode, false); append(";", false); }

  void add(const field &f) {
    append(f.text, f.escaped);
    append(";", false);
  }

  void send() {
    buf_[len_] = '\0';
    SendToEngine(buf_);
  }

 private:
  void append(std::string_view s, bool escape) {
    for (char c : s) {
      if (len_ == max_datagram) return;
      if (escape && c == ';')
        c = '\x02';
      else if (escape && c == '\x02')
        c = ';';
      buf_[len_++] = c;
    }
  }

  char buf_[max_datagram + 1];
  size_t len_ = 0;
};

// Sends one request when its guard allows it.
template <class... Fields>
void command(guard g, std::string_view opcode, const Fields &...fields) {
  if (!allowed(g)) return;
  datagram d(opcode);
  (d.add(fields), ...);
  d.send();
}

}  // namespace

void AddContact(const char *user) { command(guard::logged_in, "WEX_CLIENT_ADD_CONTACT", field(user)); }
void AppSpecific(const char *question) { command(guard::logged_in, "WEX_CLIENT_APP_SPECIFIC", field(question)); }
void ArenaBan(const char *user) { command(guard::logged_in, "WEX_CLIENT_ARENA_BAN", field(user)); }
void ArenaBreakStream(const char *user) { command(guard::logged_in, "WEX_CLIENT_ARENA_BREAK_STREAM", field(user)); }
void ArenaKick(const char *user) { command(guard::logged_in, "WEX_CLIENT_ARENA_KICK", field(user)); }
void ArenaPM(const char *user, const char *message) {
  command(guard::logged_in, "WEX_CLIENT_ARENA_PM", field(user), field(message));
}
void ArenaStatus(unsigned int status, unsigned int players) {
  command(guard::logged_in, "WEX_CLIENT_ARENA_STATUS", field(static_cast<long long>(static_cast<int>(status))),
          field(static_cast<long long>(static_cast<int>(players))));
}
void Attach() { command(guard::fresh_engine, "WEX_CLIENT_ATTACH"); }
void Avatar(const char *user) { command(guard::logged_in, "WEX_CLIENT_AVATAR", field(user)); }
void Chat(const char *msg) { command(guard::logged_in, "WEX_CLIENT_CHAT", field(msg)); }
void Chatmode(const char *chatroom) { command(guard::logged_in, "WEX_CLIENT_CHATMODE", field(chatroom)); }
void CreateVector(const char *password, int maxplayers, const char *description) {
  command(guard::logged_in, "WEX_CLIENT_CREATE_VECTOR", field(static_cast<long long>(maxplayers)),
          field(description), field(password));
}
void GetMetrics() { command(guard::logged_in, "WEX_CLIENT_GET_METRICS"); }
void GetProfile(const char *user) { command(guard::logged_in, "WEX_CLIENT_GET_PROFILE", field(user)); }
void GetVectors(const char *vector) { command(guard::logged_in, "WEX_CLIENT_GET_VECTORS", field(vector)); }
void GetState() { command(guard::none, "WEX_CLIENT_GETSTATE"); }
void Invite(const char *user, const char *vector, const char *message) {
  command(guard::logged_in, "WEX_CLIENT_INVITE", field(user), field(vector), field(message));
}
void Login(const char *user, const char *password) {
  command(guard::none, "WEX_CLIENT_LOGIN", field(user), field(password));
}
void SendPrivateMsg(const char *user, const char *message) {
  command(guard::logged_in, "WEX_CLIENT_PM", field(user), field(message));
}
void RemoveContact(const char *user) { command(guard::logged_in, "WEX_CLIENT_REMOVE_CONTACT", field(user)); }
void SpecificCount(const char *vector) { command(guard::logged_in, "WEX_CLIENT_SPECIFIC_COUNT", field(vector)); }
void Takeover() { command(guard::none, "WEX_CLIENT_TAKEOVER"); }
// The password is escaped like every field: sent raw, a ';' in it would
// split the request, and an arena created with such a password could never
// be entered.
void Vector(const char *vector, const char *password) {
  command(guard::logged_in, "WEX_CLIENT_VECTOR", field(vector), field(password));
}
void SpeexOff(const char *user) { command(guard::logged_in, "WEX_CLIENT_SPEEX", field(user), field("OFF", false)); }
void SpeexOn(const char *user) { command(guard::logged_in, "WEX_CLIENT_SPEEX", field(user), field("ON", false)); }

void SendClientCapabilities(int ui, int xbox_ui, int console_and_chat, int text_chat, int bot) {
  const int flags[] = {ui, xbox_ui, console_and_chat, text_chat, bot};
  char digits[6] = {};
  size_t n = 0;
  for (int i = 0; i < 5; ++i)
    if (flags[i] == 1) digits[n++] = static_cast<char>('0' + i);
  command(guard::logged_in, "WEX_CLIENT_CAPS", field(digits, false));
}

// The voice bytes go out alone; the user names no header of theirs.
void Speex(const char *, const char *voice, int len) {
  if (!allowed(guard::logged_in) || voice == nullptr || len <= 0) return;
  SendDataToEngine(voice, len < max_datagram ? len : max_datagram);
}

// Arena navigation.

void GetCurrentArena(char *arena) {
  std::lock_guard<std::mutex> lock(state_mutex);
  memcpy(arena, current_arena, sizeof current_arena);
}

int GetChatmode() {
  std::lock_guard<std::mutex> lock(state_mutex);
  return current_chat_room[0] != '\0';
}

namespace {

std::string arena_now() {
  std::lock_guard<std::mutex> lock(state_mutex);
  return current_arena;
}

void enter(const std::string &path, const char *pass) {
  Vector(path.c_str(), pass);
  GetVectors(path.c_str());
}

}  // namespace

void GoUp() {
  if (!Logged_in) return;
  std::string path = arena_now();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  path.resize(slash);
  enter(path, "");
}

void GoArena(const char *arena, const char *pass) {
  if (!Logged_in || arena == nullptr) return;
  std::string now = arena_now();
  if (now.empty()) Vector("Arena", "");
  std::string target;
  if (arena[0] == '/')
    target = arena + 1;
  else
    target = (now.empty() ? std::string("Arena") : now) + "/" + arena;
  if (target.size() > max_datagram) target.resize(max_datagram);
  enter(target, pass ? pass : "");
}

// Privilege lists.  Names are kept to 16 characters, and a lookup compares
// the first 16 characters of the name asked for, so a long name still finds
// itself.  A list of a thousand names comes whole in one datagram, so a
// refill takes its nodes from one block and indexes them in an open-address
// table hashed on the folded name: the cost of a refill is then a few
// allocations, not several per name, and a lookup (one per chat join) stays
// one probe or two.

ADM_LIST *admins = nullptr;
MOD_LIST *mods = nullptr;

namespace {

struct privilege_list {
  ADM_LIST *&head;
  lib_error no_memory;  // when nodes cannot be allocated
  std::vector<std::unique_ptr<ADM_LIST[]>> blocks;
  // Every node by its folded name; a null slot ends a probe.  Its size is a
  // power of two kept at least twice the number of nodes.
  std::vector<ADM_LIST *> index;
  size_t count = 0;
};

privilege_list admin_list{admins, lib_error::admin_alloc, {}, {}};
privilege_list mod_list{mods, lib_error::mod_alloc, {}, {}};

std::string_view nick_of(std::string_view name) { return name.substr(0, 16); }

// A hash of the folded name (at most 16 characters) taken as two words, so
// that no step waits on the one before; a slot comes from its high bits.
uint64_t folded_hash(std::string_view nick) {
  char key[16] = {};
  for (size_t i = 0; i < nick.size() && i < sizeof key; ++i) key[i] = ascii_upper(nick[i]);
  uint64_t low, high;
  memcpy(&low, key, sizeof low);
  memcpy(&high, key + 8, sizeof high);
  uint64_t h = low * 0x9e3779b97f4a7c15ull + high * 0xc2b2ae3d27d4eb4full + nick.size();
  h ^= h >> 32;
  return h * 0x9e3779b97f4a7c15ull;
}

// The slot that holds `nick`, or the empty slot where it would go.
ADM_LIST *&slot_of(privilege_list &list, std::string_view nick) {
  size_t mask = list.index.size() - 1;
  int bits = __builtin_ctzll(list.index.size());
  for (size_t i = static_cast<size_t>(folded_hash(nick) >> (64 - bits));; i = (i + 1) & mask) {
    ADM_LIST *&slot = list.index[i];
    if (!slot || ascii_iequal(slot->nick, nick)) return slot;
  }
}

// Makes room in the index for `more` further nodes.
bool reserve(privilege_list &list, size_t more) {
  size_t wanted = 16;
  while (wanted < 2 * (list.count + more)) wanted *= 2;
  if (wanted <= list.index.size()) return true;
  std::vector<ADM_LIST *> old;
  try {
    old = std::exchange(list.index, std::vector<ADM_LIST *>(wanted, nullptr));
  } catch (const std::bad_alloc &) {
    return false;
  }
  for (ADM_LIST *node : old)
    if (node) slot_of(list, node->nick) = node;
  return true;
}

ADM_LIST *search(privilege_list &list, const char *n) {
  if (list.count == 0) return nullptr;
  return slot_of(list, nick_of(n ? n : ""));
}

// Adds the names not in the list yet, each in front of those before it,
// with nodes from one new block.  The first node added for a name wins;
// returns the node of the last name.
ADM_LIST *add(privilege_list &list, const std::vector<std::string_view> &names) {
  if (names.empty()) return nullptr;
  std::unique_ptr<ADM_LIST[]> block(new (std::nothrow) ADM_LIST[names.size()]);
  if (!block || !reserve(list, names.size())) {
    error_nr = list.no_memory;
    return nullptr;
  }
  ADM_LIST *last = nullptr;
  size_t used = 0;
  for (std::string_view name : names) {
    std::string_view nick = nick_of(name);
    ADM_LIST *&slot = slot_of(list, nick);
    if (!slot) {
      ADM_LIST *node = &block[used++];
      memcpy(node->nick, nick.data(), nick.size());
      node->nick[nick.size()] = '\0';
      node->next = list.head;
      list.head = node;
      slot = node;
      ++list.count;
    }
    last = slot;
  }
  if (used) list.blocks.push_back(std::move(block));
  return last;
}

ADM_LIST *insert(privilege_list &list, const char *n) { return add(list, {std::string_view(n ? n : "")}); }

void clear(privilege_list &list) {
  list.head = nullptr;
  list.blocks.clear();
  std::fill(list.index.begin(), list.index.end(), nullptr);
  list.count = 0;
}

}  // namespace

ADM_LIST *Search_adm(const char *n) { return search(admin_list, n); }
MOD_LIST *Search_mods(const char *n) { return search(mod_list, n); }
ADM_LIST *Insert_admin(const char *n) { return insert(admin_list, n); }
MOD_LIST *Insert_mod(const char *n) { return insert(mod_list, n); }
void Refill_admin(const std::vector<std::string_view> &names) {
  clear(admin_list);
  add(admin_list, names);
}
void Refill_mods(const std::vector<std::string_view> &names) {
  clear(mod_list);
  add(mod_list, names);
}
void clear_admin() { clear(admin_list); }
void clear_mods() { clear(mod_list); }

// An empty name is nobody's: a front end has one until the engine names
// its user.
int MayModerate(const char *user) {
  if (user == nullptr || user[0] == '\0') return 0;
  std::lock_guard<std::mutex> lock(state_mutex);
  if (current_arena[0] == '\0') return 0;
  return Search_adm(user) != nullptr || Search_mods(user) != nullptr;
}
