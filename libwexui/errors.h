// SPDX-License-Identifier: LGPL-2.1-or-later
// errors.h - the library's last error and the text of each error.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

// The numbers are what LibError() returns, so front ends may hold on to them:
// a number never changes meaning.
enum class lib_error : int {
  none,
  mod_alloc,
  admin_alloc,
  user_alloc,
  chat_user_alloc,
  chat_channel_alloc,
  discover_send,
  engine_send,
  attach_send,
  attach_refused,
  bind,
  select,
  interface_list,
  interface_flags,
  broadcast_address,
  // Not an error: how many there are.
  count,
};

// The last error; none after Init.  Written by whichever thread fails.
extern std::atomic<lib_error> error_nr;

// Room LibError() may fill, the terminating NUL included.
constexpr size_t error_text_room = 75;

struct error_row {
  lib_error number;
  const char *text;
};

inline constexpr error_row error_table[] = {
    {lib_error::none, "No Error"},
    {lib_error::mod_alloc, "Error in malloc() inserting mod user"},
    {lib_error::admin_alloc, "Error in malloc() inserting admin user"},
    {lib_error::user_alloc, "Error in malloc() inserting user"},
    {lib_error::chat_user_alloc, "Error in malloc() inserting chat user"},
    {lib_error::chat_channel_alloc, "Error in malloc() inserting chat channel"},
    {lib_error::discover_send, "Error in sendto() - SendingBC Discover"},
    {lib_error::engine_send, "Error in sendto() - SendToEngine"},
    {lib_error::attach_send, "Error in sendto() - Attaching to server"},
    {lib_error::attach_refused, "I tried 5 times to Attach...but the server refused it?!.. going to exit..."},
    {lib_error::bind, "Bind error! Your port number could be in use if you specified it..."},
    {lib_error::select, "Select error"},
    {lib_error::interface_list, "Error in SIOCGIFCONF ioctl() - no network?!?!"},
    {lib_error::interface_flags, "Error in SIOCGIFFLAGS ioctl() - no flags set in network adapter??"},
    {lib_error::broadcast_address, "Error in SIOCGIFBRDADDR ioctl() - no broadcast address?!"},
};

// LibError() looks a text up by its number, so the rows must stand in the
// enumerators' order with none left out, and every text must fit the room a
// caller is promised.
static_assert(
    [] {
      constexpr size_t rows = sizeof error_table / sizeof error_table[0];
      if (static_cast<size_t>(lib_error::count) != rows) return false;
      for (size_t i = 0; i < rows; ++i)
        if (static_cast<size_t>(error_table[i].number) != i ||
            std::string_view(error_table[i].text).size() >= error_text_room)
          return false;
      return true;
    }(),
    "error_table must hold one row per lib_error, in order, each text shorter than error_text_room");
