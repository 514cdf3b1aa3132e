// SPDX-License-Identifier: LGPL-2.1-or-later
// wexui.h - the engine link library.
//
// The engine (Doru) is a daemon on this machine or the local network that
// speaks a text protocol over UDP port 34522.  This header is everything a
// front end needs: start the library with Init(), find an engine with
// Discover() or Connect(), and from then on every message the engine sends
// reaches the front end as one call of its event callback, on the library's
// receive thread.  Requests go out through the command functions below.
//
// Event data: the library owns every record and every text it hands to the
// callback.  They are valid only until the callback returns; copy whatever
// you keep.  Never free or write into them.
//
// Errors are never raised: an operation that fails records its error and
// returns as usual; LibError() gives the number and the text of the last
// one.  A command whose connection state does not allow it sends nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

// Event ids.  Each equals the number of the engine's message that carries it,
// but for WEX_DATAGRAMS_LOST, WEX_ENGINE_LOST and WEX_ADMINS_REPLACED, which
// are the library's own and lie outside the engine's numbers.
typedef int32_t WEXEVENT;

enum : WEXEVENT {
  WEX_ADD_CONTACT = 1,            // text: contact name
  WEX_ADMIN_PRIVILEGES = 2,       // never dispatched: see WEX_ADMINS_REPLACED
  WEX_APP_SPECIFIC = 3,           // APP_SPECIFIC
  WEX_ARENA_PING = 5,             // ARENA_CONTACT_PING
  WEX_ARENA_PM = 6,               // ARENA_PM
  WEX_ARENA_STATUS = 7,           // ARENA_STATUS
  WEX_ATTACH = 8,                 // no data
  WEX_AUTHENTICATION_FAILED = 9,  // no data
  WEX_AVATAR = 10,                // AVATAR
  WEX_CHAT = 11,                  // CHAT
  WEX_CHATMODE = 12,              // text: the new chat room, empty when left
  WEX_CONNECTED_ARENA = 13,       // no data
  WEX_CONNECTED_MESSENGER = 14,   // no data
  WEX_CONTACT_OFFLINE = 15,       // text: contact name
  WEX_CONTACT_ONLINE = 16,        // text: contact name
  WEX_CONTACT_PING = 17,          // CONTACT_PING
  WEX_DETACH = 18,                // no data
  WEX_DHCP_FAILURE = 19,          // text: console identifier
  WEX_ENGINE_HERE = 20,           // ENGINE_HERE
  WEX_ENGINE_IN_USE = 21,         // no data
  WEX_INVITE = 22,                // INVITE
  WEX_JOINS_CHAT = 23,            // JOINS_CHAT
  WEX_JOINS_VECTOR = 24,          // text: user who entered the current arena
  WEX_LEAVES_CHAT = 25,           // LEAVES_CHAT
  WEX_LEAVES_VECTOR = 26,         // text: user who left the current arena
  WEX_LOCAL_DEVICE = 27,          // text: console identifier
  WEX_LOGGED_IN = 28,             // no data
  WEX_METRICS = 29,               // METRICS
  WEX_MODERATOR_PRIVILEGES = 30,  // MODERATOR_PRIVILEGES
  WEX_NOT_LOGGED_IN = 31,         // NOT_LOGGED_IN
  WEX_PM = 32,                    // PM
  WEX_REMOTE_ARENA_DEVICE = 33,   // REMOTE_ARENA_DEVICE
  WEX_REMOVE_CONTACT = 34,        // text: contact name
  WEX_REMOVE_SUB_VECTOR = 35,     // text: path of a sub-arena that is gone
  WEX_SPECIFIC_COUNT = 36,        // SPECIFIC_COUNT
  WEX_STATUS = 37,                // text: status line
  WEX_SUB_VECTOR = 38,            // SUB_VECTOR
  WEX_SUB_VECTOR_UPDATE = 39,     // VECTOR_UPDATE
  WEX_USER_DATA = 40,             // text: the own user name (at most 16)
  WEX_USER_PROFILE = 41,          // USER_PROFILE
  WEX_USER_SUB_VECTOR = 42,       // USER_SUB_VECTOR
  WEX_VECTOR = 43,                // VECTOR
  WEX_VECTOR_DISALLOWED = 44,     // VECTOR_DISALLOWED
  WEX_SPEEX = 45,                 // never dispatched: voice data
  WEX_SPEEX_OFF = 46,             // text: user name
  WEX_SPEEX_ON = 47,              // text: user name
  WEX_SPEEX_START = 48,           // no data
  WEX_SPEEX_STOP = 49,            // no data
  WEX_SPEEX_RING = 50,            // text: user name
  // The kernel dropped datagrams of this socket because the receive buffer
  // was full.  Comes just before the engine's first datagram read after the loss;
  // the record counts what was lost since the last such event.  None is
  // raised for drops before an engine is discovered.
  WEX_DATAGRAMS_LOST = 100,       // DATAGRAMS_LOST
  // The engine is gone: three probes, the probe time apart, went
  // unanswered.  The library is then undiscovered again, as after Init, its
  // arena and chat room empty; it keeps probing the lost engine's address
  // every probe time, and the first engine that answers that probe or a
  // Discover() sweep raises WEX_ENGINE_HERE as at the start.  Raised on the
  // receive thread.
  //
  // While an engine is known, the receive thread probes it after the
  // silence time; at once when a request goes to an engine that has been
  // silent for the probe time or longer, and when the system refuses a
  // datagram to it (port or host unreachable, no route: a refusal anyone
  // may forge, so it alone loses nothing).  The probe is a unicast
  // WEX_CLIENT_DISCOVER before the attach and WEX_CLIENT_GETSTATE after it.
  // Any datagram from the engine's address and port counts as heard.  The
  // answer to a state probe is no event when it finds the session as it
  // was; a NOT_LOGGED_IN while logged in says that the engine no longer
  // holds this session (it restarted): the library is no longer logged in,
  // its arena, chat room and privileges are emptied, and the event is
  // raised as after an attach.  The silence time is 10 s and the probe time
  // 2 s;
  // ZIRUZA_LIVENESS="SILENCE_MS,PROBE_MS" in the environment at Init sets
  // others (for tests).
  WEX_ENGINE_LOST = 101,          // ENGINE_LOST
  // The engine's ADMIN_PRIVILEGES, which has no event of its own, replaced
  // the admin list.  Together with WEX_MODERATOR_PRIVILEGES (the moderator
  // list replaced), WEX_VECTOR (another arena) and WEX_ENGINE_LOST (both
  // lists emptied) it marks every moment at which MayModerate() may answer
  // otherwise.
  WEX_ADMINS_REPLACED = 102,      // no data
};

// The event callback.  `data` is null with size 0 for events without data, a
// NUL-terminated text with its length, or a pointer to the record named
// above with the record's size.
typedef void (*callback_t)(WEXEVENT id, void *data, int data_size);

// The stored callback, set by Init() and ReInit().
extern std::atomic<callback_t> Dispatch;

// One event's data as the callback received it, read the way its id says it
// is carried, so that a front end checks the size in one place instead of
// casting.
struct EventData {
  void *data;
  int data_size;

  // The record, or null when the data is not one: absent, or of another size.
  template <class Record>
  const Record *record() const {
    if (data == nullptr || data_size != static_cast<int>(sizeof(Record))) return nullptr;
    return static_cast<const Record *>(data);
  }
  // The text, or the empty text when the event carries none.
  const char *text() const { return data != nullptr && data_size >= 0 ? static_cast<const char *>(data) : ""; }
};

// Event records.  Texts marked "unescaped" have had the wire escape (byte
// 0x02 for ';') turned back into ';'.

struct APP_SPECIFIC {
  char *question;  // unescaped
  char *response;  // unescaped
};

struct ARENA_PM {
  char *user;  // sender
  char *msg;   // unescaped
};

// The capability flags are 1 when the capability text holds the digit
// "0" (ui), "1" (xbox_ui), "2" (console_and_voice), "3" (text_chat) or "4" (bot).
struct ARENA_CONTACT_PING {
  char *user;
  uint32_t ping;
  uint32_t status;  // 0 idle, 1 joining a game, 2 hosting, 3 dedicated host
  uint32_t players;
  uint32_t ui;
  uint32_t xbox_ui;
  uint32_t console_and_voice;
  uint32_t text_chat;
  uint32_t bot;
  char *ui_caps;  // the capability text as received; empty when absent
};

struct ARENA_STATUS {
  int32_t mode;
  int32_t localusers;
};

struct AVATAR {
  char *user;
  char *url;
};

struct CHAT {
  char *chatroom;  // the current chat room
  char *user;
  char *msg;  // unescaped
};

struct CONTACT_PING {
  char *user;
  char *state;  // empty when the contact reported none
  uint32_t ping;
  uint32_t ui;
  uint32_t xbox_ui;
  uint32_t console_and_voice;
  uint32_t text_chat;
  uint32_t bot;
  char *ui_caps;
};

struct ENGINE_HERE {
  char *engine_ip;  // dotted-decimal
  int32_t engine_port;  // host byte order
};

struct INVITE {
  char *user;
  char *vector;
  char *time;
  char *msg;  // empty when absent; kept in wire form
};

struct JOINS_CHAT {
  char *chatroom;
  char *user;
  int32_t admin;  // 1 when the user is in the admin list
  int32_t mod;    // 1 when the user is in the moderator list
};

struct LEAVES_CHAT {
  char *chatroom;
  char *user;
};

// Rates are bytes per second.
struct METRICS {
  char *orbname;
  char *reachable;
  char *myip;
  int32_t myport;
  char *engine_version;
  char *engine_platform;
  char *engine_author;
  char *adapter;
  char *locked;
  uint32_t engine_up;
  uint32_t engine_down;
  uint32_t chat_up;
  uint32_t chat_down;
  uint32_t orb_up;
  uint32_t orb_down;
  char *captech;
};

struct MODERATOR_PRIVILEGES {
  char *arena;  // empty when the engine named none
  char *mods;   // the list as received, names separated by "/"
};

// The credentials the engine holds; each empty when absent.
struct NOT_LOGGED_IN {
  char *user;
  char *pass;
};

struct PM {
  char *user;  // sender
  char *msg;   // unescaped
};

struct REMOTE_ARENA_DEVICE {
  char *user;
  char *device;
};

struct SPECIFIC_COUNT {
  char *vector;
  uint32_t user_count;
  uint32_t private_vector_count;
};
typedef SPECIFIC_COUNT VECTOR_UPDATE;

// Declared for voice data; no event carries it.
struct SPEEX {
  char *user;
  char *data;
};

struct SUB_VECTOR {
  char *vector;  // full path; the last "/" part is the sub-arena's name
  uint32_t user_count;
  uint32_t private_vector_count;
  int32_t ispass;  // nonzero when entering needs a password
  uint32_t maxplayers;
};

struct USER_PROFILE {
  char *name;
  uint32_t age;
  char *bandwidth;  // unescaped
  char *location;   // unescaped
  uint32_t consoles;  // bits 0..2: the three console answers were "Yes"
  char *bio;  // unescaped
};

struct USER_SUB_VECTOR {
  char *vector;
  uint32_t user_count;
  uint32_t private_vector_count;
  int32_t ispass;
  uint32_t maxplayers;
  char *description;  // unescaped; empty when absent
};

struct VECTOR {
  char *vector;  // the arena now current; empty in messenger mode
  int32_t cancreate;
};

struct VECTOR_DISALLOWED {
  char *vector;
  char *reason;
};

// The address of the engine that was lost.
struct ENGINE_LOST {
  char *engine_ip;  // dotted-decimal
  int32_t engine_port;  // host byte order
};

struct DATAGRAMS_LOST {
  uint32_t count;  // datagrams dropped since the previous report, > 0
};

// Life cycle.

// Creates the socket, resets the connection state and the last error (0,
// "No Error"), stores the callback and starts the receive thread.  The
// callback must be valid before the first datagram can arrive.
void Init(callback_t callback);

// Detaches from the engine when logged in, stops the receive thread (joining
// it unless End runs on it), empties the privilege lists and closes the
// socket.  The receive thread may be inside the callback: do not call End
// while holding a lock that the callback waits for.
void End();

// Replaces the callback; nothing else changes.
void ReInit(callback_t callback);

// Privileges.

// 1 while the client is in an arena and the engine's last privilege
// messages name `user` as an admin or a moderator, else 0: the engine
// refuses a kick, a ban or a broken stream from anyone else.  Names are
// compared ignoring letter case, on their first 16 characters, as the lists
// keep them.  Any thread may ask; the answer is the library's state at that
// moment, which may be ahead of events that a front end has yet to handle.
int MayModerate(const char *user);

// How many datagrams have come from the engine since Init.  A front end
// that notes it after each request it sends, and again when the engine is
// lost (inside the callback of WEX_ENGINE_LOST), knows which requests the
// engine never answered anything after.  Any thread.
uint64_t EngineAnswers();

// Datagrams the kernel dropped since the last WEX_DATAGRAMS_LOST or the last
// call, which no WEX_DATAGRAMS_LOST will tell, as the socket's drop counter
// stands now: drops after the last datagram of a burst, which the event
// tells only when the next datagram comes.  0 before an engine is
// discovered.  Any thread.
uint32_t TakeDatagramsLost();

// The trace: a line for every datagram in either direction (passwords
// masked), for each discovery sweep that differs from the one before, and
// for the loss of the engine.  It goes to standard output unless this names
// another stream, and nowhere after TraceTo(nullptr).  The stream must stay
// open while the library runs.  Any thread; best before Init.
void TraceTo(FILE *stream);

// Copies the text of the last error into `descr` (at least 75 bytes) and
// returns its number.  The number is kept.
int LibError(char *descr);

// Discovery.

// One sweep: a probe to 127.0.0.1, then to the broadcast address of every
// interface that is up, not loopback and can broadcast, or to
// 255.255.255.255 when none qualified.  The first engine that answers from
// the engine port becomes the engine (event WEX_ENGINE_HERE); an answer
// from any other port is not taken, as any user's program may bind one.
void Discover();

// One probe to a named host.  Returns 0 when sent; -1 when an engine is
// already known or `ip` is null or empty; -2 host not found, -3 no address,
// -4 unrecoverable resolver failure, -5 temporary failure; -6 send failed.
int Connect(const char *ip);

// Ends the attachment: clears the connection flags, tells the engine and
// stops the receive thread.  The library serves again only after Init.
void Detach();

// Waits `s` seconds.
void mysleep(int s);

// Commands.  Each sends one datagram when the connection state allows it:
// Attach only to a found engine that has not accepted us yet; GetState,
// Login and Takeover always; every other command only while logged in.
// Text arguments are escaped on a copy; a datagram is cut at 16383 bytes.

void AddContact(const char *user);
void AppSpecific(const char *question);
void ArenaBan(const char *user);
void ArenaBreakStream(const char *user);
void ArenaKick(const char *user);
void ArenaPM(const char *user, const char *message);
void ArenaStatus(unsigned int status, unsigned int players);
void Attach();
void Avatar(const char *user);
void Chat(const char *msg);
void Chatmode(const char *chatroom);
void CreateVector(const char *password, int maxplayers, const char *description);
void GetMetrics();
void GetProfile(const char *user);
void GetVectors(const char *vector);
void GetState();
void Invite(const char *user, const char *vector, const char *message);
void Login(const char *user, const char *password);
void SendClientCapabilities(int ui, int xbox_ui, int console_and_chat, int text_chat, int bot);
void SendPrivateMsg(const char *user, const char *message);
void RemoveContact(const char *user);
void SpecificCount(const char *vector);
void Takeover();
void Vector(const char *vector, const char *password);
void SpeexOff(const char *user);
void SpeexOn(const char *user);
// Sends the `len` voice bytes at `voice` as they are, as one datagram.
void Speex(const char *user, const char *voice, int len);

// Swaps ';' and the wire escape byte 0x02 in place; its own inverse.
void EscapeUIMsg(char *msg);

// Arena navigation.

// Copies the current arena path into `arena` (at least 16384 bytes).
void GetCurrentArena(char *arena);
// 1 while in a chat room, else 0.
int GetChatmode();
// Requests the parent of the current arena.
void GoUp();
// Requests an arena: "/Arena/A" names it absolutely, "B" below the current
// one.  `pass` is its password, empty for none.
void GoArena(const char *arena, const char *pass);
