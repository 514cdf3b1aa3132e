// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target for the decoder: one datagram per input, decoded without a
// socket or a receive thread.
//
// Input: the first byte chooses the connection state (its low two bits) and
// whether the privilege lists start with a few names (bit 2), so that ASCII
// digits '0' to '7' name every combination in the seed files; the rest is
// the datagram.
//
// The callback reads every byte of every text it is handed and checks what
// the library promises about each event: the shape of its data, the wire
// escape resolved or kept, the state the event reports already in place,
// and at most one event per datagram.  Any breach aborts, so libFuzzer keeps
// the input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "harness.h"
#include "wexui_priv.h"

namespace {

int state_now;  // the low two bits of the first byte
int events_this_input;
volatile size_t checksum;

[[noreturn]] void fail(WEXEVENT id, const char *what) {
  fprintf(stderr, "fuzz_decoder: event %d (state %d): %s\n", id, state_now, what);
  abort();
}

// Reads the text to its end, byte by byte, so that a text without its NUL
// or one that points into freed storage is caught by AddressSanitizer.
size_t touch(WEXEVENT id, const char *text) {
  if (!text) fail(id, "null text");
  size_t n = 0;
  size_t sum = 0;
  for (; text[n]; ++n) sum += static_cast<unsigned char>(text[n]);
  checksum = checksum + sum + n;
  if (n > static_cast<size_t>(max_datagram)) fail(id, "text longer than a datagram");
  return n;
}

// A field passed as it came: splitting leaves no separator in it.
void wire_form(WEXEVENT id, const char *text) {
  if (memchr(text, ';', touch(id, text))) fail(id, "';' left in a wire-form field");
}

// A field whose escape bytes were turned back into ';'.
void decoded(WEXEVENT id, const char *text) {
  if (memchr(text, '\x02', touch(id, text))) fail(id, "escape byte left in a decoded field");
}

void nonempty(WEXEVENT id, const char *text) {
  if (touch(id, text) == 0) fail(id, "empty text for a required field");
}

template <class Ping>
void capabilities(WEXEVENT id, const Ping &p) {
  wire_form(id, p.ui_caps);
  const uint32_t flags[] = {p.ui, p.xbox_ui, p.console_and_voice, p.text_chat, p.bot};
  for (int i = 0; i < 5; ++i)
    if (flags[i] != (strchr(p.ui_caps, '0' + i) != nullptr)) fail(id, "capability flag disagrees with its text");
}

void check_app_specific(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const APP_SPECIFIC *>(d);
  decoded(id, r.question);
  decoded(id, r.response);
}

void check_arena_ping(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const ARENA_CONTACT_PING *>(d);
  nonempty(id, r.user);
  wire_form(id, r.user);
  capabilities(id, r);
}

template <class Record>
void check_user_and_message(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const Record *>(d);
  nonempty(id, r.user);
  wire_form(id, r.user);
  decoded(id, r.msg);
}

void check_arena_status(WEXEVENT, const void *) {}

void check_avatar(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const AVATAR *>(d);
  wire_form(id, r.user);
  wire_form(id, r.url);
}

// Chat events exist only for the current room, so never outside chat mode.
void in_chat_room(WEXEVENT id, const char *room) {
  decoded(id, room);
  if (room[0] == '\0') fail(id, "chat event outside chat mode");
}

void check_chat(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const CHAT *>(d);
  in_chat_room(id, r.chatroom);
  wire_form(id, r.user);
  decoded(id, r.msg);
}

void check_contact_ping(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const CONTACT_PING *>(d);
  nonempty(id, r.user);
  wire_form(id, r.user);
  decoded(id, r.state);
  capabilities(id, r);
}

void check_engine_here(WEXEVENT id, const void *d) {
  wire_form(id, static_cast<const ENGINE_HERE *>(d)->engine_ip);
}

void check_invite(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const INVITE *>(d);
  wire_form(id, r.user);
  decoded(id, r.vector);
  wire_form(id, r.time);
  wire_form(id, r.msg);
}

void check_joins_chat(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const JOINS_CHAT *>(d);
  in_chat_room(id, r.chatroom);
  wire_form(id, r.user);
  if ((r.admin != 0 && r.admin != 1) || (r.mod != 0 && r.mod != 1)) fail(id, "privilege flag not 0 or 1");
}

void check_leaves_chat(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const LEAVES_CHAT *>(d);
  in_chat_room(id, r.chatroom);
  wire_form(id, r.user);
}

void check_metrics(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const METRICS *>(d);
  const char *texts[] = {r.orbname, r.reachable, r.myip, r.engine_version, r.engine_platform,
                         r.engine_author, r.adapter, r.locked, r.captech};
  for (const char *t : texts) {
    nonempty(id, t);
    wire_form(id, t);
  }
}

void check_moderator_privileges(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const MODERATOR_PRIVILEGES *>(d);
  decoded(id, r.arena);
  wire_form(id, r.mods);
}

void check_not_logged_in(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const NOT_LOGGED_IN *>(d);
  wire_form(id, r.user);
  wire_form(id, r.pass);
}

void check_remote_arena_device(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const REMOTE_ARENA_DEVICE *>(d);
  wire_form(id, r.user);
  wire_form(id, r.device);
}

void check_count(WEXEVENT id, const void *d) {
  decoded(id, static_cast<const SPECIFIC_COUNT *>(d)->vector);
}

void check_sub_vector(WEXEVENT id, const void *d) {
  decoded(id, static_cast<const SUB_VECTOR *>(d)->vector);
}

void check_user_profile(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const USER_PROFILE *>(d);
  wire_form(id, r.name);
  decoded(id, r.bandwidth);
  decoded(id, r.location);
  decoded(id, r.bio);
  if (r.consoles > 7) fail(id, "console bits beyond the three answers");
}

void check_user_sub_vector(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const USER_SUB_VECTOR *>(d);
  decoded(id, r.vector);
  decoded(id, r.description);
}

// The arena the event names is the one the library now holds.
void check_vector(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const VECTOR *>(d);
  decoded(id, r.vector);
  if (strcmp(r.vector, current_arena) != 0) fail(id, "current_arena differs from the arena reported");
}

void check_vector_disallowed(WEXEVENT id, const void *d) {
  auto &r = *static_cast<const VECTOR_DISALLOWED *>(d);
  decoded(id, r.vector);
  wire_form(id, r.reason);
}

// How each event carries its data.
enum class shape { never, none, wire_text, decoded_text, record };

struct rule {
  WEXEVENT id;
  shape kind;
  int size;  // of the record
  void (*check)(WEXEVENT, const void *);
};

template <class Record>
constexpr rule record(WEXEVENT id, void (*check)(WEXEVENT, const void *)) {
  return {id, shape::record, static_cast<int>(sizeof(Record)), check};
}

constexpr rule rules[] = {
    {WEX_ADD_CONTACT, shape::wire_text, 0, nullptr},
    {WEX_ADMIN_PRIVILEGES, shape::never, 0, nullptr},
    record<APP_SPECIFIC>(WEX_APP_SPECIFIC, check_app_specific),
    record<ARENA_CONTACT_PING>(WEX_ARENA_PING, check_arena_ping),
    record<ARENA_PM>(WEX_ARENA_PM, check_user_and_message<ARENA_PM>),
    record<ARENA_STATUS>(WEX_ARENA_STATUS, check_arena_status),
    {WEX_ATTACH, shape::none, 0, nullptr},
    {WEX_AUTHENTICATION_FAILED, shape::none, 0, nullptr},
    record<AVATAR>(WEX_AVATAR, check_avatar),
    record<CHAT>(WEX_CHAT, check_chat),
    {WEX_CHATMODE, shape::decoded_text, 0, nullptr},
    {WEX_CONNECTED_ARENA, shape::none, 0, nullptr},
    {WEX_CONNECTED_MESSENGER, shape::none, 0, nullptr},
    {WEX_CONTACT_OFFLINE, shape::wire_text, 0, nullptr},
    {WEX_CONTACT_ONLINE, shape::wire_text, 0, nullptr},
    record<CONTACT_PING>(WEX_CONTACT_PING, check_contact_ping),
    {WEX_DETACH, shape::none, 0, nullptr},
    {WEX_DHCP_FAILURE, shape::wire_text, 0, nullptr},
    record<ENGINE_HERE>(WEX_ENGINE_HERE, check_engine_here),
    {WEX_ENGINE_IN_USE, shape::none, 0, nullptr},
    record<INVITE>(WEX_INVITE, check_invite),
    record<JOINS_CHAT>(WEX_JOINS_CHAT, check_joins_chat),
    {WEX_JOINS_VECTOR, shape::wire_text, 0, nullptr},
    record<LEAVES_CHAT>(WEX_LEAVES_CHAT, check_leaves_chat),
    {WEX_LEAVES_VECTOR, shape::wire_text, 0, nullptr},
    {WEX_LOCAL_DEVICE, shape::wire_text, 0, nullptr},
    {WEX_LOGGED_IN, shape::none, 0, nullptr},
    record<METRICS>(WEX_METRICS, check_metrics),
    record<MODERATOR_PRIVILEGES>(WEX_MODERATOR_PRIVILEGES, check_moderator_privileges),
    record<NOT_LOGGED_IN>(WEX_NOT_LOGGED_IN, check_not_logged_in),
    record<PM>(WEX_PM, check_user_and_message<PM>),
    record<REMOTE_ARENA_DEVICE>(WEX_REMOTE_ARENA_DEVICE, check_remote_arena_device),
    {WEX_REMOVE_CONTACT, shape::wire_text, 0, nullptr},
    {WEX_REMOVE_SUB_VECTOR, shape::decoded_text, 0, nullptr},
    record<SPECIFIC_COUNT>(WEX_SPECIFIC_COUNT, check_count),
    {WEX_STATUS, shape::wire_text, 0, nullptr},
    record<SUB_VECTOR>(WEX_SUB_VECTOR, check_sub_vector),
    record<VECTOR_UPDATE>(WEX_SUB_VECTOR_UPDATE, check_count),
    {WEX_USER_DATA, shape::wire_text, 0, nullptr},
    record<USER_PROFILE>(WEX_USER_PROFILE, check_user_profile),
    record<USER_SUB_VECTOR>(WEX_USER_SUB_VECTOR, check_user_sub_vector),
    record<VECTOR>(WEX_VECTOR, check_vector),
    record<VECTOR_DISALLOWED>(WEX_VECTOR_DISALLOWED, check_vector_disallowed),
    {WEX_SPEEX, shape::never, 0, nullptr},
    {WEX_SPEEX_OFF, shape::wire_text, 0, nullptr},
    {WEX_SPEEX_ON, shape::wire_text, 0, nullptr},
    {WEX_SPEEX_START, shape::none, 0, nullptr},
    {WEX_SPEEX_STOP, shape::none, 0, nullptr},
    {WEX_SPEEX_RING, shape::wire_text, 0, nullptr},
    {WEX_ADMINS_REPLACED, shape::none, 0, nullptr},
};

const rule *rule_of(WEXEVENT id) {
  for (const rule &r : rules)
    if (r.id == id) return &r;
  return nullptr;
}

// What the connection state must be once an event is out.
void check_state(WEXEVENT id, const char *text) {
  switch (id) {
    case WEX_ATTACH:
    case WEX_ENGINE_IN_USE:
      // Every state the harness sets has found the engine; only the first
      // one has not been accepted by it yet.
      if (state_now != 0) fail(id, "event while already attached");
      if (id == WEX_ATTACH && attached != 1) fail(id, "attached not set");
      break;
    case WEX_ENGINE_HERE:
      fail(id, "a found engine was replaced");
    case WEX_DETACH:
      if (attached != 0 || Logged_in != 0 || discovered != 1) fail(id, "wrong state after detach");
      break;
    case WEX_LOGGED_IN:
      if (Logged_in != 1) fail(id, "Logged_in not set");
      break;
    case WEX_USER_DATA:
      if (Logged_in != 1) fail(id, "Logged_in not set");
      if (strlen(text) > 16) fail(id, "user name longer than 16");
      if (strcmp(text, nickname) != 0) fail(id, "nickname differs from the name reported");
      break;
    case WEX_CHATMODE:
      if (strcmp(text, current_chat_room) != 0) fail(id, "current_chat_room differs from the room reported");
      break;
    default:
      break;
  }
}

void on_event(WEXEVENT id, void *data, int data_size) {
  if (++events_this_input > 1) fail(id, "second event for one datagram");
  const rule *r = rule_of(id);
  if (!r || r->kind == shape::never) fail(id, "event that is never dispatched");
  const char *text = static_cast<const char *>(data);
  switch (r->kind) {
    case shape::never:
      break;
    case shape::none:
      if (data != nullptr || data_size != 0) fail(id, "data on an event without data");
      break;
    case shape::wire_text:
    case shape::decoded_text:
      if (!data) fail(id, "null text");
      if (static_cast<size_t>(data_size) != strlen(text)) fail(id, "data_size is not the text's length");
      if (r->kind == shape::wire_text) {
        wire_form(id, text);
        // Only the room of CHATMODE may be empty: every other text is a
        // required field, and an empty field never yields a value.
        nonempty(id, text);
      } else {
        decoded(id, text);
        if (id != WEX_CHATMODE) nonempty(id, text);
      }
      break;
    case shape::record:
      if (!data) fail(id, "null record");
      if (data_size != r->size) fail(id, "data_size is not the record's size");
      r->check(id, data);
      break;
  }
  check_state(id, text);
}

void set_state(uint8_t selector) {
  state_now = selector & 3;
  discovered = 1;
  attached = state_now >= 1;
  Logged_in = state_now >= 2;
  nickname[0] = '\0';
  const bool chat_mode = state_now == 3;
  snprintf(current_chat_room, sizeof current_chat_room, "%s", chat_mode ? "General Chat" : "");
  snprintf(current_arena, sizeof current_arena, "%s", chat_mode ? "Arena/A" : "");
  error_nr = lib_error::none;

  // Emptied before every input, so that memory stays bounded and an input
  // reproduces alone, whatever ran before it.
  clear_admin();
  clear_mods();
  if (selector & 4) {
    Insert_admin("Alice");
    Insert_admin("Carol");
    Insert_mod("Bob");
    Insert_mod("Carol");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quiet_stdout();
  ReInit(on_event);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  set_state(data[0]);
  // A buffer of exactly the datagram's size makes any read past its end
  // visible.
  const std::string body = input_datagram(data, size);
  char *datagram = new char[body.size() + 1];
  memcpy(datagram, body.c_str(), body.size() + 1);
  events_this_input = 0;
  parsePackets(datagram);
  delete[] datagram;
  return 0;
}
