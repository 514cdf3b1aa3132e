// SPDX-License-Identifier: LGPL-2.1-or-later
// wexui_priv.h - state shared by the library's units (transport, decoder,
// commands).  Not for front ends.
#pragma once

#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

#include "wexui.h"

// Connection flags, 0 or 1.  Written on the receive thread, read by commands
// on any thread.
extern std::atomic<int> discovered;
extern std::atomic<int> attached;
extern std::atomic<int> Logged_in;

// Guards the texts and lists below against readers on other threads: the
// receive thread writes them under it, and reads them freely.
extern std::mutex state_mutex;

// The own user name, at most 16 characters.
extern char nickname[17];
// Path of the arena the engine last reported; empty in messenger mode.
extern char current_arena[16384];
// The chat room the engine last reported; empty outside chat mode.
extern char current_chat_room[16384];

// Largest datagram in either direction, and the buffer that holds one.
constexpr int max_datagram = 16383;

// Privilege lists: admins and moderators of the current arena, newest first.
struct ADM_LIST {
  char nick[17];
  ADM_LIST *next;
};
typedef ADM_LIST MOD_LIST;

extern ADM_LIST *admins;
extern MOD_LIST *mods;

ADM_LIST *Search_adm(const char *n);
MOD_LIST *Search_mods(const char *n);
ADM_LIST *Insert_admin(const char *n);
MOD_LIST *Insert_mod(const char *n);
// Empty the list, then insert each name as Insert_admin / Insert_mod would.
void Refill_admin(const std::vector<std::string_view> &names);
void Refill_mods(const std::vector<std::string_view> &names);
void clear_admin();
void clear_mods();

// Transport (linux/netcode.cpp).
void SendToEngine(const char *msg);
void SendDataToEngine(const void *bytes, int len);
void GoDiscovered();
void GoAttach();
void GoEngineInUse();
// The decoder has a LOGGED_IN or a NOT_LOGGED_IN: true when it answers a
// liveness probe (which it then settles).  Decoding loop only.
bool TakeStateAnswer();
// The engine answered a liveness probe as one that does not hold this
// session: the login and what came with it are gone.  Decoding loop only.
void EngineForgotSession();

// Decoder (parse.cpp).
int parseopcode(const char *s);
// A message the decoder knows: its opcode, its event id and how many fields
// must follow the opcode before it is decoded.
struct decoder_message {
  std::string_view opcode;
  WEXEVENT number;
  unsigned needs;
};
// Every message the decoder knows, in its table's order.
std::vector<decoder_message> decoder_messages();
// Decodes one NUL-terminated datagram, cutting it into fields in place.  Runs
// on the receive thread, or on any thread while no receive thread runs.
void parsePackets(char *msg_recv);
