// SPDX-License-Identifier: GPL-2.0-or-later
#include "event_copy.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

// The number of members of an aggregate: the most initialisers it takes.
// The search counts down from a bound above every record, so that no list
// short of the members is ever tried: clang warns of each such list.
struct AnyMember {
  // Declared without a body, as it is named only inside decltype, where nothing is run. It lets
  // one placeholder stand for a member of whatever type.
  template <class T>
  constexpr operator T() const noexcept;
};

// Chosen when Record accepts as many initialisers as there are indices. If the braces do not
// compile, the return type cannot be formed and this overload drops out without an error.
template <class Record, size_t... I>
constexpr auto takes(std::index_sequence<I...>, int) -> decltype(Record{(void(I), AnyMember{})...}, true) {
  return true;
}
// The fallback: the caller passes 0, which fits int better than the ellipsis, so this one is taken
// only when the overload above has dropped out.
template <class Record, size_t... I>
constexpr bool takes(std::index_sequence<I...>, ...) {
  return false;
}

template <class Record, size_t Bound = 32>
constexpr size_t member_count() {
  // The first count that fits, going down, is the largest. For a record of two members, 32 to 3
  // are refused and 2 is returned. A bound of 0 ends the recursion for a type that takes no list.
  if constexpr (Bound == 0 || takes<Record>(std::make_index_sequence<Bound>{}, 0))
    return Bound;
  else
    return member_count<Record, Bound - 1>();
}

// Every record an event carries, each member named in its order: T a text,
// N a number, S a secret text.  The checks below hold each line to its
// record in wexui.h.
#define ZIRUZA_RECORDS(X)                                                                                   \
  X(WEX_APP_SPECIFIC, APP_SPECIFIC, T(question) T(response))                                                 \
  X(WEX_ARENA_PING, ARENA_CONTACT_PING,                                                                      \
    T(user) N(ping) N(status) N(players) N(ui) N(xbox_ui) N(console_and_voice) N(text_chat) N(bot) T(ui_caps)) \
  X(WEX_ARENA_PM, ARENA_PM, T(user) T(msg))                                                                  \
  X(WEX_ARENA_STATUS, ARENA_STATUS, N(mode) N(localusers))                                                   \
  X(WEX_AVATAR, AVATAR, T(user) T(url))                                                                      \
  X(WEX_CHAT, CHAT, T(chatroom) T(user) T(msg))                                                              \
  X(WEX_CONTACT_PING, CONTACT_PING,                                                                          \
    T(user) T(state) N(ping) N(ui) N(xbox_ui) N(console_and_voice) N(text_chat) N(bot) T(ui_caps))           \
  X(WEX_ENGINE_HERE, ENGINE_HERE, T(engine_ip) N(engine_port))                                               \
  X(WEX_INVITE, INVITE, T(user) T(vector) T(time) T(msg))                                                    \
  X(WEX_JOINS_CHAT, JOINS_CHAT, T(chatroom) T(user) N(admin) N(mod))                                         \
  X(WEX_LEAVES_CHAT, LEAVES_CHAT, T(chatroom) T(user))                                                       \
  X(WEX_METRICS, METRICS,                                                                                    \
    T(orbname) T(reachable) T(myip) N(myport) T(engine_version) T(engine_platform) T(engine_author)          \
        T(adapter) T(locked) N(engine_up) N(engine_down) N(chat_up) N(chat_down) N(orb_up) N(orb_down)       \
            T(captech))                                                                                      \
  X(WEX_MODERATOR_PRIVILEGES, MODERATOR_PRIVILEGES, T(arena) T(mods))                                        \
  X(WEX_NOT_LOGGED_IN, NOT_LOGGED_IN, T(user) S(pass))                                                       \
  X(WEX_PM, PM, T(user) T(msg))                                                                              \
  X(WEX_REMOTE_ARENA_DEVICE, REMOTE_ARENA_DEVICE, T(user) T(device))                                         \
  X(WEX_SPECIFIC_COUNT, SPECIFIC_COUNT, T(vector) N(user_count) N(private_vector_count))                     \
  X(WEX_SUB_VECTOR, SUB_VECTOR, T(vector) N(user_count) N(private_vector_count) N(ispass) N(maxplayers))     \
  X(WEX_SUB_VECTOR_UPDATE, VECTOR_UPDATE, T(vector) N(user_count) N(private_vector_count))                   \
  X(WEX_USER_PROFILE, USER_PROFILE, T(name) N(age) T(bandwidth) T(location) N(consoles) T(bio))              \
  X(WEX_USER_SUB_VECTOR, USER_SUB_VECTOR,                                                                    \
    T(vector) N(user_count) N(private_vector_count) N(ispass) N(maxplayers) T(description))                  \
  X(WEX_VECTOR, VECTOR, T(vector) N(cancreate))                                                              \
  X(WEX_VECTOR_DISALLOWED, VECTOR_DISALLOWED, T(vector) T(reason))                                           \
  X(WEX_DATAGRAMS_LOST, DATAGRAMS_LOST, N(count))                                                            \
  X(WEX_ENGINE_LOST, ENGINE_LOST, T(engine_ip) N(engine_port))

// The events that carry one text, and those that carry nothing.
constexpr WEXEVENT kTextEvents[] = {
    WEX_ADD_CONTACT,  WEX_CHATMODE,       WEX_CONTACT_OFFLINE, WEX_CONTACT_ONLINE,      WEX_DHCP_FAILURE,
    WEX_JOINS_VECTOR, WEX_LEAVES_VECTOR,  WEX_LOCAL_DEVICE,    WEX_REMOVE_CONTACT,      WEX_REMOVE_SUB_VECTOR,
    WEX_STATUS,       WEX_USER_DATA,      WEX_SPEEX_OFF,       WEX_SPEEX_ON,            WEX_SPEEX_RING,
};
// CopyEvent drops whatever data comes with these ids.
constexpr WEXEVENT kEmptyEvents[] = {
    WEX_ATTACH,      WEX_AUTHENTICATION_FAILED, WEX_CONNECTED_ARENA, WEX_CONNECTED_MESSENGER, WEX_DETACH,
    WEX_ENGINE_IN_USE, WEX_LOGGED_IN,           WEX_SPEEX_START,     WEX_SPEEX_STOP,          WEX_ADMINS_REPLACED,
};

// Each record's members, counted and typed.
#define T(member) +1
#define N(member) +1
#define S(member) +1
// The members expand to a sum behind the 0: APP_SPECIFIC, with two texts, gives 0 +1 +1, which
// must equal the 2 that member_count finds.
#define X(id, Record, members) \
  static_assert(member_count<Record>() == 0 members, #Record " has a member its line does not name");
ZIRUZA_RECORDS(X)
#undef T
#undef N
#undef S
#undef X

#define T(member) &&std::is_same_v<decltype(Record::member), char *>
#define S(member) T(member)
#define N(member) &&std::is_arithmetic_v<decltype(Record::member)>
#define X(id, R, members)                                                                \
  namespace check_##R {                                                                  \
  using Record = R;                                                                      \
  static_assert(true members, #R ": a text named as a number, or a number as a text"); \
  }
ZIRUZA_RECORDS(X)
#undef T
#undef N
#undef S
#undef X

struct Shape {
  // Stays kUnknown for an id that stands in no list, which is how shape_of recognises one.
  EventCarries carries = EventCarries::kUnknown;
  // Set for records only, so RecordSize gives 0 for texts and empty events.
  uint16_t size = 0;
  uint8_t texts = 0, secrets = 0;
  // Offsets of the char pointers within the record. The table is filled without a bounds check,
  // and QueuedEvent::record takes texts and secrets together up to kMostTexts, so a new line in
  // the list must keep within that sum.
  uint16_t text_at[QueuedEvent::kMostTexts] = {};
  uint16_t secret_at[QueuedEvent::kMostTexts] = {};
};

// Must be the highest id in the lists: it sizes the table, which is indexed by id without a check
// while it is built, and it ends the loop of KnownEvents.
constexpr WEXEVENT kLastEvent = WEX_ADMINS_REPLACED;

template <class Record>
constexpr void add_text(Shape &shape, size_t at) {
  shape.text_at[shape.texts++] = uint16_t(at);
}

const std::array<Shape, kLastEvent + 1> &shapes() {
  // Built once, on the first call. The language makes other threads wait for that first call to
  // finish, and the table is only read afterwards.
  static const std::array<Shape, kLastEvent + 1> table = [] {
    std::array<Shape, kLastEvent + 1> t{};
    for (WEXEVENT id : kTextEvents) t[size_t(id)].carries = EventCarries::kText;
    for (WEXEVENT id : kEmptyEvents) t[size_t(id)].carries = EventCarries::kNothing;
// Here the same lines yield offsets instead of checks. Numbers expand to nothing, since copying
// the record's bytes already carries them.
#define T(member) s.text_at[s.texts++] = uint16_t(offsetof(Record, member));
#define S(member) s.secret_at[s.secrets++] = uint16_t(offsetof(Record, member));
#define N(member)
// Each record gets its own block, so that Record and s, which the member macros use, can be named
// anew for the next one.
#define X(id, R, members)                 \
  {                                       \
    using Record = R;                     \
    Shape &s = t[size_t(id)];             \
    s.carries = EventCarries::kRecord;    \
    s.size = uint16_t(sizeof(Record));    \
    members                               \
  }
    ZIRUZA_RECORDS(X)
#undef T
#undef N
#undef S
#undef X
    return t;
  }();
  return table;
}

const Shape *shape_of(WEXEVENT id) {
  // The range is tested before the table is indexed. An id outside it and one inside that no list
  // names both give null, so callers have one case to handle.
  if (id < 0 || id > kLastEvent) return nullptr;
  const Shape &s = shapes()[size_t(id)];
  return s.carries == EventCarries::kUnknown ? nullptr : &s;
}

template <class Record>
const Record *record_of(const void *data, int data_size) {
  // The cast is there because EventData holds a plain pointer; the result is const again. Callers
  // test it for null before reading a member.
  return EventData{const_cast<void *>(data), data_size}.template record<Record>();
}

// The id leads every key, so that rows of different lists never share one.
std::string key(WEXEVENT id, const char *name) {
  // Takes the id's raw bytes with an explicit length, so zero bytes among them stay in the key.
  // The key is therefore not empty even when name is null, and events of one id without a name
  // replace each other.
  std::string k(reinterpret_cast<const char *>(&id), sizeof id);
  if (name) k += name;
  return k;
}

}  // namespace

EventCarries CarriedBy(WEXEVENT id) {
  const Shape *s = shape_of(id);
  return s ? s->carries : EventCarries::kUnknown;
}

int RecordSize(WEXEVENT id) {
  const Shape *s = shape_of(id);
  return s ? s->size : 0;
}

std::vector<WEXEVENT> KnownEvents() {
  std::vector<WEXEVENT> ids;
  for (WEXEVENT id = 0; id <= kLastEvent; ++id)
    if (shape_of(id)) ids.push_back(id);
  return ids;
}

QueuedEvent CopyEvent(WEXEVENT id, const void *data, int data_size) {
  const Shape *s = shape_of(id);
  // An unknown id is queued without data too, since no shape tells how to copy it.
  if (!s || s->carries == EventCarries::kNothing) return QueuedEvent(id);
  // QueuedEvent::bytes adds the closing NUL that data_size does not count, and itself handles null
  // data and a negative size.
  if (s->carries == EventCarries::kText) return QueuedEvent::bytes(id, data, data_size);
  // Must come before the record call, which reads text pointers from the data at the offsets in
  // the shape; a shorter buffer would be read past its end.
  if (!data || data_size != int(s->size)) return QueuedEvent(id);
  // The texts are copied behind the record in the same buffer, and QueuedEvent::view later points
  // the members at them. Secrets are passed apart, so that their text is not read and an empty one
  // takes its place.
  return QueuedEvent::record(id, data, data_size, s->text_at, s->texts, s->secret_at, s->secrets);
}

// Reads names through the event's own pointers, so it needs data whose texts are still alive.
// EventQueue::push skips the older waiting event of the same key and puts the newer at the back,
// not in the old place.
std::string CoalescingKey(WEXEVENT id, const void *data, int data_size) {
  switch (id) {
    case WEX_ARENA_PING: {
      // One with an unknown status changes nothing, and so replaces nothing.
      const ARENA_CONTACT_PING *p = record_of<ARENA_CONTACT_PING>(data, data_size);
      // A status of 3 gives a key; 4 gives an empty one, and the event then waits beside the
      // earlier pings instead of replacing one.
      return p && p->status <= 3 ? key(id, p->user) : std::string();
    }
    case WEX_CONTACT_PING: {
      const CONTACT_PING *p = record_of<CONTACT_PING>(data, data_size);
      // Data that is no such record gets no key, so it cannot push out a good ping.
      return p ? key(id, p->user) : std::string();
    }
    // Not the updates: one for an arena that is not listed asks for the
    // listing.
    case WEX_SPECIFIC_COUNT: {
      const SPECIFIC_COUNT *c = record_of<SPECIFIC_COUNT>(data, data_size);
      return c ? key(id, c->vector) : std::string();
    }
    case WEX_METRICS:
      // One key for all metrics, as the record describes no single user or arena. The record is
      // looked up only to check that it is there.
      return record_of<METRICS>(data, data_size) ? key(id, nullptr) : std::string();
    // The list itself is the library's to look up.
    case WEX_ADMINS_REPLACED:
      return key(id, nullptr);
    default:
      // Chat lines, messages, joins and the like each count, so all of them stay queued in their
      // order.
      return std::string();
  }
}
