// SPDX-License-Identifier: GPL-2.0-or-later
// Each printed event is one row of kRoutes: its JSON name, how its data is
// copied into fields, and its readable line made from those fields only, so
// that both outputs always say the same.
#include "event_text.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>

#include "model.h"

namespace {

// TextEvent::text returns a reference, so a missing field needs an empty string that outlives the
// call; a temporary would dangle.
const std::string kNothing;

// Builds a field list by chained calls. The order of the calls is kept, and JsonLine writes the
// keys in that order, so moving a call changes the JSON output.
class Fields {
 public:
  Fields &text(const char *name, const char *value) {
    // Text fields made through this class go through ValidText here. escaped() later steps from
    // character to character as UTF-8 without checking, so a field pushed by other means must hold
    // valid text too.
    fields_.push_back({name, TextField::kText, ValidText(value), 0});
    return *this;
  }
  Fields &number(const char *name, int64_t value) {
    fields_.push_back({name, TextField::kNumber, std::string(), value});
    return *this;
  }
  Fields &flag(const char *name, bool value) {
    // A flag is kept as 0 or 1 in the number slot, so the line functions read it with
    // number("locked"); only the kind makes JsonLine write true or false instead of a digit.
    fields_.push_back({name, TextField::kFlag, std::string(), value ? 1 : 0});
    return *this;
  }
  // Moves the list out, so this has to be the last call on a builder. It returns by value, which
  // lets a chain on a temporary Fields end with it.
  std::vector<TextField> take() { return std::move(fields_); }

 private:
  std::vector<TextField> fields_;
};

using Copy = std::optional<std::vector<TextField>> (*)(const EventData &data);
using Line = std::string (*)(const TextEvent &event, const std::string &clock);

// An empty list, not nullopt: TextOf drops an event on nullopt, while an event without data still
// has to be printed.
std::optional<std::vector<TextField>> no_data(const EventData &) { return std::vector<TextField>(); }

// Events whose data is one text, named `Name`.
template <const char *Name>
std::optional<std::vector<TextField>> one_text(const EventData &d) {
  // Unlike the copiers that use RECORD, this one has no nullopt path, so its events are never
  // dropped for their data.
  return Fields().text(Name, d.text()).take();
}

// Named arrays because a string literal cannot be a template argument. These five are also field
// names: one_text<kUser> stores "user" and around<kStar, kUser, kIsOnline> looks up "user", so a
// table row must give the same constant to both.
constexpr char kUser[] = "user";
constexpr char kArena[] = "arena";
constexpr char kRoom[] = "room";
constexpr char kConsole[] = "console";
constexpr char kText[] = "text";

// Declares `r` and `f` in the calling function and returns from it when the data does not yield a
// record of that type; TextOf then reports no event. It therefore fits only functions that return
// an optional and have a parameter named `d`.
#define RECORD(Type)                         \
  const Type *r = d.record<Type>();          \
  if (!r) return std::nullopt;               \
  Fields f

// The names given here are matched as strings by the line function of the same row. A misspelt one
// compiles and reads as "" or 0, so change both sides together.
std::optional<std::vector<TextField>> app_specific(const EventData &d) {
  RECORD(APP_SPECIFIC);
  return f.text("question", r->question).text("response", r->response).take();
}

// Serves both the "pm" and the "arena_pm" row; the event name and the line function tell the two
// apart.
std::optional<std::vector<TextField>> user_and_text(const EventData &d) {
  // PM and ARENA_PM have one layout.
  static_assert(sizeof(PM) == sizeof(ARENA_PM), "one layout");
  RECORD(PM);
  return f.text("user", r->user).text("text", r->msg).take();
}

// The status goes out as its raw number in JSON; only the readable line turns it into a word
// through status_word.
std::optional<std::vector<TextField>> arena_ping(const EventData &d) {
  RECORD(ARENA_CONTACT_PING);
  return f.text("user", r->user)
      .number("ping", r->ping)
      .number("status", r->status)
      .number("players", r->players)
      .text("caps", r->ui_caps)
      .take();
}

// The record's `mode` is published as "status" and read with the same status_word table as an
// arena ping.
std::optional<std::vector<TextField>> arena_status(const EventData &d) {
  RECORD(ARENA_STATUS);
  return f.number("status", r->mode).number("local_users", r->localusers).take();
}

std::optional<std::vector<TextField>> avatar(const EventData &d) {
  RECORD(AVATAR);
  return f.text("user", r->user).text("url", r->url).take();
}

// The "user" field is also what TextOf compares with the user's own name. The room appears in JSON
// only, as chat_line leaves it out.
std::optional<std::vector<TextField>> chat(const EventData &d) {
  RECORD(CHAT);
  return f.text("room", r->chatroom).text("user", r->user).text("text", r->msg).take();
}

// An empty "where" is meaningful: contact_ping_line shows it as messenger mode.
std::optional<std::vector<TextField>> contact_ping(const EventData &d) {
  RECORD(CONTACT_PING);
  return f.text("user", r->user).text("where", r->state).number("ping", r->ping).text("caps", r->ui_caps).take();
}

std::optional<std::vector<TextField>> engine_here(const EventData &d) {
  RECORD(ENGINE_HERE);
  return f.text("address", r->engine_ip).number("port", r->engine_port).take();
}

std::optional<std::vector<TextField>> engine_lost(const EventData &d) {
  RECORD(ENGINE_LOST);
  return f.text("address", r->engine_ip).number("port", r->engine_port).take();
}

// "when" is the time the record carries and reaches JSON only; the readable line is stamped with
// the clock passed to ReadableLine.
std::optional<std::vector<TextField>> invite(const EventData &d) {
  RECORD(INVITE);
  return f.text("user", r->user).text("arena", r->vector).text("when", r->time).text("text", r->msg).take();
}

std::optional<std::vector<TextField>> joins_chat(const EventData &d) {
  RECORD(JOINS_CHAT);
  // Both flags compare with exactly 1, so any other value, non-zero ones included, gives false.
  return f.text("room", r->chatroom).text("user", r->user).flag("admin", r->admin == 1).flag("moderator", r->mod == 1).take();
}

std::optional<std::vector<TextField>> leaves_chat(const EventData &d) {
  RECORD(LEAVES_CHAT);
  return f.text("room", r->chatroom).text("user", r->user).take();
}

// `locked` is text in this record, not a number. The null test comes first, then the first
// character decides: "1" gives true, while "0", an empty text and null give false.
std::optional<std::vector<TextField>> metrics(const EventData &d) {
  RECORD(METRICS);
  return f.text("server", r->orbname)
      .text("reachable", r->reachable)
      .text("address", r->myip)
      .number("port", r->myport)
      .text("version", r->engine_version)
      .text("platform", r->engine_platform)
      .text("signed", r->engine_author)
      .text("adapter", r->adapter)
      .flag("locked", r->locked && r->locked[0] == '1')
      .text("technology", r->captech)
      .number("engine_up", r->engine_up)
      .number("engine_down", r->engine_down)
      .number("chat_up", r->chat_up)
      .number("chat_down", r->chat_down)
      .number("server_up", r->orb_up)
      .number("server_down", r->orb_down)
      .take();
}

std::optional<std::vector<TextField>> moderators(const EventData &d) {
  RECORD(MODERATOR_PRIVILEGES);
  return f.text("arena", r->arena).text("moderators", r->mods).take();
}

// The record may hold the password the engine keeps: only the user is
// copied.
std::optional<std::vector<TextField>> not_logged_in(const EventData &d) {
  // RECORD is not used, because the event has to be printed even without a record; the user is
  // then empty.
  const NOT_LOGGED_IN *r = d.record<NOT_LOGGED_IN>();
  return Fields().text("user", r ? r->user : "").take();
}

std::optional<std::vector<TextField>> remote_device(const EventData &d) {
  RECORD(REMOTE_ARENA_DEVICE);
  return f.text("user", r->user).text("console", r->device).take();
}

// Serves both the "count" and the "count_update" row.
std::optional<std::vector<TextField>> count(const EventData &d) {
  RECORD(SPECIFIC_COUNT);
  return f.text("arena", r->vector).number("users", r->user_count).number("private_arenas", r->private_vector_count).take();
}

// Has no description to give. sub_arena_line, which it shares with user_sub_arena, then reads ""
// for that field and leaves the part out.
std::optional<std::vector<TextField>> sub_arena(const EventData &d) {
  RECORD(SUB_VECTOR);
  return f.text("arena", r->vector)
      .number("users", r->user_count)
      .number("private_arenas", r->private_vector_count)
      .flag("locked", r->ispass != 0)
      .number("max_players", r->maxplayers)
      .take();
}

std::optional<std::vector<TextField>> user_sub_arena(const EventData &d) {
  RECORD(USER_SUB_VECTOR);
  return f.text("arena", r->vector)
      .number("users", r->user_count)
      .number("private_arenas", r->private_vector_count)
      .flag("locked", r->ispass != 0)
      .number("max_players", r->maxplayers)
      .text("description", r->description)
      .take();
}

// "consoles" is for JSON readers only; profile_line does not show it.
std::optional<std::vector<TextField>> profile(const EventData &d) {
  RECORD(USER_PROFILE);
  return f.text("user", r->name)
      .number("age", r->age)
      .text("bandwidth", r->bandwidth)
      .text("location", r->location)
      .number("consoles", r->consoles)
      .text("bio", r->bio)
      .take();
}

// An empty arena name is passed on as it is, and arena_line reads it as having left the arenas.
// "can_create" appears in JSON only.
std::optional<std::vector<TextField>> arena(const EventData &d) {
  RECORD(VECTOR);
  return f.text("arena", r->vector).flag("can_create", r->cancreate == 1).take();
}

std::optional<std::vector<TextField>> disallowed(const EventData &d) {
  RECORD(VECTOR_DISALLOWED);
  return f.text("arena", r->vector).text("reason", r->reason).take();
}

std::optional<std::vector<TextField>> datagrams_lost(const EventData &d) {
  RECORD(DATAGRAMS_LOST);
  return f.number("count", r->count).take();
}

#undef RECORD

// A field the event lacks prints as "0", as TextEvent::number falls back to 0.
std::string num(const TextEvent &e, const char *field) { return std::to_string(e.number(field)); }

// --- readable lines --------------------------------------------------------

template <const char *Text>
std::string fixed(const TextEvent &, const std::string &) {
  return Text;
}

constexpr char kAttached[] = "-- Attached";
constexpr char kInUse[] = "-- The engine is in use by another UI";
constexpr char kAuthFailed[] = "-- Your password is wrong";
constexpr char kLoggedIn[] = "-- Logged in";
constexpr char kInArena[] = "-- Arena mode";
constexpr char kInMessenger[] = "-- Messenger mode";
constexpr char kDetached[] = "-- Another UI has taken over";
constexpr char kVoiceStart[] = "-- Voice is on";
constexpr char kVoiceStop[] = "-- Voice is off";

// For events whose line is one field between two fixed texts. around<kStar, kUser, kIsOnline> with
// the user "Ann" gives "* Ann is online"; kEmpty fills the third place when nothing follows the
// field.
template <const char *Before, const char *Field, const char *After>
std::string around(const TextEvent &e, const std::string &) {
  return std::string(Before) + e.text(Field) + After;
}

constexpr char kEmpty[] = "";
constexpr char kContactAdded[] = "-- Contact ";
constexpr char kContactRemoved[] = "-- Contact removed: ";
constexpr char kStar[] = "* ";
constexpr char kIsOnline[] = " is online";
constexpr char kIsOffline[] = " is offline";
constexpr char kDhcp[] = "-- DHCP failure of console ";
constexpr char kLocalConsole[] = "-- Console ";
constexpr char kGone[] = "- ";
constexpr char kStatus[] = "-- Status: ";
constexpr char kUserData[] = "-- Logged in as ";
constexpr char kVoiceOff[] = " stops talking";
constexpr char kVoiceOn[] = " starts talking";
constexpr char kRings[] = " is calling you";
constexpr char kEntered[] = " entered the arena";
constexpr char kLeftArena[] = " left the arena";

// Only what people say to each other carries the time: messages, chat, invitations and undelivered
// lines. With the clock "14:05" the line begins "[14:05] ".
std::string stamped(const std::string &clock, const std::string &rest) { return "[" + clock + "] " + rest; }

std::string app_specific_line(const TextEvent &e, const std::string &) {
  return "-- Engine answer to " + e.text("question") + ": " + e.text("response");
}

std::string arena_pm_line(const TextEvent &e, const std::string &clock) {
  return stamped(clock, "ArenaPM[" + e.text("user") + "]: " + e.text("text"));
}

std::string pm_line(const TextEvent &e, const std::string &clock) {
  return stamped(clock, "PVT[" + e.text("user") + "]: " + e.text("text"));
}

std::string chat_line(const TextEvent &e, const std::string &clock) {
  return stamped(clock, "<" + e.text("user") + "> " + e.text("text"));
}

// Takes any number the engine sends: those outside 0 to 3 get the default words. The results are
// literals, so the pointer stays valid.
const char *status_word(int64_t status) {
  switch (status) {
    case 0: return "idle";
    case 1: return "joining a game";
    case 2: return "hosting";
    case 3: return "dedicated host";
    default: return "unknown status";
  }
}

// Three players on a hosting user with a ping of 40 read "-- Ann: ping 40 ms, hosting, 3 players".
// Only a count of exactly 1 takes the singular, so 0 gives "0 players".
std::string arena_ping_line(const TextEvent &e, const std::string &) {
  return "-- " + e.text("user") + ": ping " + num(e, "ping") + " ms, " + status_word(e.number("status")) + ", " +
         num(e, "players") + (e.number("players") == 1 ? " player" : " players");
}

std::string arena_status_line(const TextEvent &e, const std::string &) {
  return std::string("-- Your status: ") + status_word(e.number("status")) + ", local users: " + num(e, "local_users");
}

std::string avatar_line(const TextEvent &e, const std::string &) {
  return "-- Avatar of " + e.text("user") + ": " + e.text("url");
}

// The same event tells of entering and of leaving a room; an empty room name means leaving.
std::string chatmode_line(const TextEvent &e, const std::string &) {
  return e.text("room").empty() ? "-- Left the chat room" : "-- Chat room: " + e.text("room");
}

std::string contact_ping_line(const TextEvent &e, const std::string &) {
  // A reference into the event's own field, or to kNothing, so it is valid for as long as the
  // event is.
  const std::string &where = e.text("where");
  return "-- " + e.text("user") + ": ping " + num(e, "ping") + " ms, " + (where.empty() ? "messenger mode" : "in " + where);
}

std::string engine_here_line(const TextEvent &e, const std::string &) {
  return "-- Engine at " + e.text("address") + ":" + num(e, "port");
}

std::string engine_lost_line(const TextEvent &e, const std::string &) {
  return "-- Lost contact with the engine at " + e.text("address") + ":" + num(e, "port") + "; looking for it again...";
}

std::string invite_line(const TextEvent &e, const std::string &clock) {
  std::string line = e.text("user") + " invites you to " + e.text("arena");
  // The inviter's message is optional; without one the line ends at the arena name, with no
  // trailing colon.
  if (!e.text("text").empty()) line += ": " + e.text("text");
  return stamped(clock, line);
}

std::string joins_chat_line(const TextEvent &e, const std::string &) {
  // Admin is tested first, so a user with both flags is shown as "(Admin)" only.
  const char *rank = e.number("admin") ? " (Admin)" : e.number("moderator") ? " (Mod)" : "";
  return "* " + e.text("user") + rank + " joined " + e.text("room");
}

std::string leaves_chat_line(const TextEvent &e, const std::string &) {
  return "* " + e.text("user") + " left " + e.text("room");
}

// Each pair of rates is down first, then up, the reverse of the order in which metrics() stores
// them: engine_up 5 and engine_down 20 print as "engine 20/5 B/s".
std::string metrics_line(const TextEvent &e, const std::string &) {
  return "-- Engine " + e.text("version") + " on " + e.text("platform") + ", signed " + e.text("signed") +
         "; server " + e.text("server") + ", reachable " + e.text("reachable") + ", address " + e.text("address") +
         ":" + num(e, "port") + ", card " + e.text("adapter") + ", locked " + (e.number("locked") ? "yes" : "no") +
         ", technology " + e.text("technology") + "; engine " + num(e, "engine_down") + "/" + num(e, "engine_up") +
         " B/s, chat " + num(e, "chat_down") + "/" + num(e, "chat_up") + " B/s, server " + num(e, "server_down") +
         "/" + num(e, "server_up") + " B/s";
}

std::string moderators_line(const TextEvent &e, const std::string &) {
  // An arena name may be absent, and then " of " goes with it: "-- Moderators: Ann".
  const std::string &arena = e.text("arena");
  return "-- Moderators" + (arena.empty() ? std::string() : " of " + arena) + ": " + e.text("moderators");
}

// Shows no name although the event has one; the "user" field is there for JSON readers.
std::string not_logged_in_line(const TextEvent &, const std::string &) { return "-- Not logged in"; }

std::string remote_device_line(const TextEvent &e, const std::string &) {
  return "-- Console " + e.text("console") + " of " + e.text("user");
}

std::string count_line(const TextEvent &e, const std::string &) {
  return "-- Users: " + num(e, "users") + " in " + e.text("arena") + ", private arenas: " + num(e, "private_arenas");
}

// Zero counts and unset parts are left out. With 3 users, a maximum of 8, 2 private arenas and the
// lock set, it gives "+ Chess  users: 3/8, private arenas: 2, locked"; with a maximum of 0 the
// "/8" disappears.
std::string sub_arena_line(const TextEvent &e, const std::string &) {
  std::string line = "+ " + e.text("arena") + "  users: " + num(e, "users");
  if (e.number("max_players") > 0) line += "/" + num(e, "max_players");
  if (e.number("private_arenas") > 0) line += ", private arenas: " + num(e, "private_arenas");
  if (e.number("locked")) line += ", locked";
  if (!e.text("description").empty()) line += "  " + e.text("description");
  return line;
}

std::string profile_line(const TextEvent &e, const std::string &) {
  return "-- Profile of " + e.text("user") + ": age " + num(e, "age") + ", bandwidth " + e.text("bandwidth") +
         ", location " + e.text("location") + ", bio " + e.text("bio");
}

std::string arena_line(const TextEvent &e, const std::string &) {
  return e.text("arena").empty() ? std::string("-- Out of the arenas") : "-- Arena: " + e.text("arena");
}

std::string disallowed_line(const TextEvent &e, const std::string &) {
  return "-- Cannot enter " + e.text("arena") + ": " + e.text("reason");
}

std::string datagrams_lost_line(const TextEvent &e, const std::string &) {
  return "-- " + num(e, "count") + (e.number("count") == 1 ? " datagram" : " datagrams") + " from the engine lost";
}

// As the line would have shown had the engine echoed it (a chat line) or
// had this program shown it when sent (a message).
std::string not_delivered_line(const TextEvent &e, const std::string &clock) {
  // The value is one of the three words NotDelivered writes: "chat", "pm" or "arena_pm". Anything
  // but the first two takes the ArenaPM form, so a new kind needs a branch here as well.
  const std::string &kind = e.text("kind");
  // The std::string in the middle is what makes the sum compile, since two plain char pointers
  // cannot be added. A "pm" to Ann at 14:05 ends up as "[14:05] PVT[you -> Ann]: hi (not
  // delivered)".
  std::string line = kind == "chat" ? "<" + e.text("user") + "> "
                                    : (kind == "pm" ? "PVT" : "ArenaPM") + std::string("[you -> ") + e.text("user") + "]: ";
  return stamped(clock, line + e.text("text") + " (not delivered)");
}

// The command language's own lines are shown as they are; the front end's
// notices and refusals stand apart from the engine's talk.
std::string notice_line(const TextEvent &e, const std::string &clock) {
  // Events with id 0 have no row in kRoutes, so their name picks the form here. These two are
  // tested first because they are built from fields other than a plain text.
  if (e.name == "not_delivered") return not_delivered_line(e, clock);
  if (e.name == "dropped")
    return "-- " + num(e, "count") + (e.number("count") == 1 ? " event from the engine was" : " events from the engine were") +
           " lost";
  // "output" is the one name printed bare; every other one gets the "-- " prefix.
  return e.name == "output" ? e.text("text") : "-- " + e.text("text");
}

// One printed event. `copy` turns the engine's data into fields, or nullopt when the record is
// missing; `line` later sees only those fields. `name` is the "event" value in JSON, so renaming
// it changes what JSON readers receive. The id must not be 0, which marks the events this program
// makes itself.
struct Route {
  WEXEVENT id;
  const char *name;
  Copy copy;
  Line line;
};

// Events that are not listed (the admin list, voice data) are never
// raised, or are nothing a user reads.
const Route kRoutes[] = {
    {WEX_ADD_CONTACT, "add_contact", one_text<kUser>, around<kContactAdded, kUser, kEmpty>},
    {WEX_APP_SPECIFIC, "app_specific", app_specific, app_specific_line},
    {WEX_ARENA_PING, "arena_ping", arena_ping, arena_ping_line},
    {WEX_ARENA_PM, "arena_pm", user_and_text, arena_pm_line},
    {WEX_ARENA_STATUS, "arena_status", arena_status, arena_status_line},
    {WEX_ATTACH, "attach", no_data, fixed<kAttached>},
    {WEX_AUTHENTICATION_FAILED, "authentication_failed", no_data, fixed<kAuthFailed>},
    {WEX_AVATAR, "avatar", avatar, avatar_line},
    {WEX_CHAT, "chat", chat, chat_line},
    {WEX_CHATMODE, "chatmode", one_text<kRoom>, chatmode_line},
    {WEX_CONNECTED_ARENA, "connected_arena", no_data, fixed<kInArena>},
    {WEX_CONNECTED_MESSENGER, "connected_messenger", no_data, fixed<kInMessenger>},
    {WEX_CONTACT_OFFLINE, "contact_offline", one_text<kUser>, around<kStar, kUser, kIsOffline>},
    {WEX_CONTACT_ONLINE, "contact_online", one_text<kUser>, around<kStar, kUser, kIsOnline>},
    {WEX_CONTACT_PING, "contact_ping", contact_ping, contact_ping_line},
    {WEX_DETACH, "detach", no_data, fixed<kDetached>},
    {WEX_DHCP_FAILURE, "dhcp_failure", one_text<kConsole>, around<kDhcp, kConsole, kEmpty>},
    {WEX_ENGINE_HERE, "engine_here", engine_here, engine_here_line},
    {WEX_ENGINE_IN_USE, "engine_in_use", no_data, fixed<kInUse>},
    {WEX_INVITE, "invite", invite, invite_line},
    {WEX_JOINS_CHAT, "joins_chat", joins_chat, joins_chat_line},
    {WEX_JOINS_VECTOR, "joins_arena", one_text<kUser>, around<kStar, kUser, kEntered>},
    {WEX_LEAVES_CHAT, "leaves_chat", leaves_chat, leaves_chat_line},
    {WEX_LEAVES_VECTOR, "leaves_arena", one_text<kUser>, around<kStar, kUser, kLeftArena>},
    {WEX_LOCAL_DEVICE, "local_console", one_text<kConsole>, around<kLocalConsole, kConsole, kEmpty>},
    {WEX_LOGGED_IN, "logged_in", no_data, fixed<kLoggedIn>},
    {WEX_METRICS, "metrics", metrics, metrics_line},
    {WEX_MODERATOR_PRIVILEGES, "moderators", moderators, moderators_line},
    {WEX_NOT_LOGGED_IN, "not_logged_in", not_logged_in, not_logged_in_line},
    {WEX_PM, "pm", user_and_text, pm_line},
    {WEX_REMOTE_ARENA_DEVICE, "remote_console", remote_device, remote_device_line},
    {WEX_REMOVE_CONTACT, "remove_contact", one_text<kUser>, around<kContactRemoved, kUser, kEmpty>},
    {WEX_REMOVE_SUB_VECTOR, "remove_sub_arena", one_text<kArena>, around<kGone, kArena, kEmpty>},
    {WEX_SPECIFIC_COUNT, "count", count, count_line},
    {WEX_STATUS, "status", one_text<kText>, around<kStatus, kText, kEmpty>},
    {WEX_SUB_VECTOR, "sub_arena", sub_arena, sub_arena_line},
    {WEX_SUB_VECTOR_UPDATE, "count_update", count, count_line},
    {WEX_USER_DATA, "user_data", one_text<kUser>, around<kUserData, kUser, kEmpty>},
    {WEX_USER_PROFILE, "profile", profile, profile_line},
    {WEX_USER_SUB_VECTOR, "user_sub_arena", user_sub_arena, sub_arena_line},
    {WEX_VECTOR, "arena", arena, arena_line},
    {WEX_VECTOR_DISALLOWED, "arena_disallowed", disallowed, disallowed_line},
    {WEX_SPEEX_OFF, "voice_off", one_text<kUser>, around<kStar, kUser, kVoiceOff>},
    {WEX_SPEEX_ON, "voice_on", one_text<kUser>, around<kStar, kUser, kVoiceOn>},
    {WEX_SPEEX_START, "voice_start", no_data, fixed<kVoiceStart>},
    {WEX_SPEEX_STOP, "voice_stop", no_data, fixed<kVoiceStop>},
    {WEX_SPEEX_RING, "voice_ring", one_text<kUser>, around<kStar, kUser, kRings>},
    {WEX_DATAGRAMS_LOST, "datagrams_lost", datagrams_lost, datagrams_lost_line},
    {WEX_ENGINE_LOST, "engine_lost", engine_lost, engine_lost_line},
};

// A linear search that returns the first match as a pointer into the constant table, so callers
// may keep it. An id listed twice would use its first row only, yet PrintedEvents would return it
// twice.
const Route *route_of(WEXEVENT id) {
  for (const Route &r : kRoutes)
    if (r.id == id) return &r;
  return nullptr;
}

// Control characters would move the cursor or recolour the terminal (C1's
// CSI is ESC [ to some), and U+2028 and U+2029 end a line for some readers
// of JSON.  `text` is valid UTF-8.
bool is_control(gunichar c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029; }

// Each character of `text` copied, or written by `escape` when it is a
// control character or, for JSON, a quote or a backslash.
template <class Escape>
std::string escaped(const std::string &text, Escape escape, bool json = false) {
  std::string out;
  out.reserve(text.size());
  // The end comes from the size, not from a terminating NUL, so a NUL inside the text is escaped
  // like other control characters instead of cutting the text short.
  for (const char *p = text.c_str(), *end = p + text.size(); p < end;) {
    const char *next = g_utf8_next_char(p);
    gunichar c = g_utf8_get_char(p);
    // Quotes and backslashes are escaped for JSON alone; readable lines keep them as typed.
    if (is_control(c) || (json && (c == '"' || c == '\\')))
      escape(out, c);
    else
      out.append(p, size_t(next - p));
    p = next;
  }
  return out;
}

std::string printable(const std::string &text) {
  return escaped(text, [](std::string &out, gunichar c) {
    // The highest character is_control accepts is U+2029, so the longest code is six characters
    // and a NUL, which fits in eight bytes.
    char code[8];
    snprintf(code, sizeof code, c <= 0x7f ? "\\x%02x" : "\\u%04x", unsigned(c));
    out += code;
  });
}

// Appends `text` as a quoted JSON string. Other non-ASCII characters go out as UTF-8, which JSON
// allows.
void json_string(std::string &out, const std::string &text) {
  out += '"';
  out += escaped(text, [](std::string &o, gunichar c) {
    switch (c) {
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      default: {
        char code[8];
        snprintf(code, sizeof code, "\\u%04x", unsigned(c));
        o += code;
      }
    }
  }, true);
  out += '"';
}

}  // namespace

// The first field of that name wins. A missing field gives "", and so does a number or a flag,
// whose text slot is empty; a wrong name or kind is therefore not reported. The reference lasts
// until the event or its fields change.
const std::string &TextEvent::text(const std::string &field) const {
  for (const TextField &f : fields)
    if (f.name == field) return f.text;
  return kNothing;
}

// Works for numbers and flags, a flag reading as 0 or 1. A text field or a missing one gives 0.
int64_t TextEvent::number(const std::string &field) const {
  for (const TextField &f : fields)
    if (f.name == field) return f.number;
  return 0;
}

// Finds the row, copies the data into fields and returns an event that no longer needs `data`.
// Gives nullopt both for an id without a row and for data its copier refuses, so callers cannot
// tell the two apart.
std::optional<TextEvent> TextOf(WEXEVENT id, const void *data, int data_size, const std::string &own_name) {
  const Route *route = route_of(id);
  if (!route) return std::nullopt;
  // EventData takes a non-const pointer, hence the cast; the copiers in the table only read
  // through it.
  std::optional<std::vector<TextField>> fields = route->copy(EventData{const_cast<void *>(data), data_size});
  if (!fields) return std::nullopt;
  TextEvent event{id, route->name, std::move(*fields)};
  // As the window tells its own lines: by the name, exactly.
  if (id == WEX_CHAT || id == WEX_PM || id == WEX_ARENA_PM)
    event.fields.push_back({"me", TextField::kFlag, std::string(), !own_name.empty() && event.text("user") == own_name});
  // For chat and the two kinds of message the last field is now "me". It is false whenever
  // own_name is empty, even if the sender's name is empty as well.
  return event;
}

std::vector<WEXEVENT> PrintedEvents() {
  std::vector<WEXEVENT> ids;
  for (const Route &r : kRoutes) ids.push_back(r.id);
  // Sorted by id, so the order of the rows in kRoutes does not show in the result.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Id 0 marks an event of this program: ReadableLine then skips the table and JsonLine leaves out
// "id". The text is passed as a C string, so anything after a NUL in it is lost.
TextEvent Notice(const std::string &name, const std::string &text) {
  return TextEvent{0, name, Fields().text("text", text.c_str()).take()};
}

TextEvent NotDelivered(const SentLine &line) {
  // These words are JSON output and are also compared in not_delivered_line, so the two places
  // have to agree. A kind that is neither chat nor private becomes "arena_pm".
  const char *kind = line.kind == SentLine::kChat ? "chat" : line.kind == SentLine::kPrivate ? "pm" : "arena_pm";
  return TextEvent{0, "not_delivered",
                   Fields().text("kind", kind).text("user", line.user.c_str()).text("text", line.text.c_str()).take()};
}

TextEvent Dropped(uint64_t count) {
  // Clamped before the cast: a count above INT64_MAX would otherwise turn negative. The template
  // argument is needed because the two arguments of std::min differ in type.
  return TextEvent{0, "dropped", Fields().number("count", int64_t(std::min<uint64_t>(count, INT64_MAX))).take()};
}

// Mode 2 is published as "arena" and any other number as "messenger". The event is named "login"
// and has id 0.
TextEvent Ready(const std::string &user, const std::string &room, int mode) {
  return TextEvent{0, "login",
                   Fields()
                       .text("user", user.c_str())
                       .text("room", room.c_str())
                       .text("mode", mode == 2 ? "arena" : "messenger")
                       .take()};
}

std::string ReadableLine(const TextEvent &event, const std::string &clock) {
  const Route *route = event.id ? route_of(event.id) : nullptr;
  // Escaping is done once, on the finished line, so the line functions may join raw engine text
  // freely. Escaping in them as well would gain nothing, and anything they add for layout must not
  // be a control character.
  return printable(route ? route->line(event, clock) : notice_line(event, clock));
}

// Writes one object without a trailing newline; newlines inside values are escaped, so it stays on
// one line. A private message has the keys time, event, id, user, text, me, in that order. Fields
// share the top level with the first three, so no field may be called "time", "event" or "id".
std::string JsonLine(const TextEvent &event, const std::string &time) {
  std::string out = "{\"time\":";
  json_string(out, time);
  out += ",\"event\":";
  json_string(out, event.name);
  // Left out for the program's own events, whose id is 0.
  if (event.id) out += ",\"id\":" + std::to_string(event.id);
  for (const TextField &f : event.fields) {
    out += ',';
    json_string(out, f.name);
    out += ':';
    switch (f.kind) {
      case TextField::kText: json_string(out, f.text); break;
      case TextField::kNumber: out += std::to_string(f.number); break;
      case TextField::kFlag: out += f.number ? "true" : "false"; break;
    }
  }
  out += '}';
  return out;
}

namespace {

// The caller keeps its reference to `time`. g_date_time_format returns a new string, or NULL on
// failure, which becomes an empty result here; the text is copied before it is freed.
std::string formatted(GDateTime *time, const char *format) {
  gchar *text = g_date_time_format(time, format);
  std::string result(text ? text : "");
  g_free(text);
  return result;
}

}  // namespace

// Hours run from 00 to 23 in the time zone `time` itself carries, as in "09:05"; nothing is
// converted to local time here.
std::string ClockOf(GDateTime *time) { return formatted(time, "%H:%M"); }

// %:z writes the offset with the colon RFC 3339 asks for, "+01:00", where plain %z would give
// "+0100". UTC comes out as "+00:00", not "Z".
std::string Rfc3339Of(GDateTime *time) { return formatted(time, "%Y-%m-%dT%H:%M:%S%:z"); }

// Returns null when the line may be used, or else a static message to show. `line` loses its line
// ending in both cases. An empty line is accepted.
const char *TakeInputLine(std::string *line) {
  // Removes one line ending at most, and a carriage return only in front of a newline: "hi\r\n"
  // becomes "hi", while "hi\r" keeps its \r and is refused below as a control character.
  if (!line->empty() && line->back() == '\n') {
    line->pop_back();
    if (!line->empty() && line->back() == '\r') line->pop_back();
  }
  static const char kControl[] = "The line holds a control character and was not sent.";
  // The validation below stops at a NUL.
  if (line->find('\0') != std::string::npos) return kControl;
  // Has to come before the loop below, since g_utf8_get_char and g_utf8_next_char are defined only
  // for valid UTF-8.
  if (!g_utf8_validate(line->data(), gssize(line->size()), nullptr))
    return "The line is not valid UTF-8 and was not sent.";
  // The same test that escaped() uses for output, so tabs and line separators typed inside a line
  // are refused too, not only escape sequences.
  for (const char *p = line->c_str(), *end = p + line->size(); p < end; p = g_utf8_next_char(p))
    if (is_control(g_utf8_get_char(p))) return kControl;
  return nullptr;
}
