// SPDX-License-Identifier: GPL-2.0-or-later
#include "control.h"

#include <glib.h>

#include <cstdio>
#include <vector>

#include "link.h"
#include "sim.h"
#include "wire.h"

namespace {

GIOChannel *input = nullptr;
// Zero once the source is gone, so that control_stop does not remove a source on_input has already
// ended.
guint watch = 0;

using Args = std::vector<std::string>;

// Words from `first` to the end, joined by single spaces.
std::string rest(const Args &a, size_t first) {
  std::string out;
  for (size_t i = first; i < a.size(); ++i) out += (i > first ? " " : "") + a[i];
  return out;
}

// a[0] is the command word itself. control_line has checked min_args before the call, so these
// functions index their required words without a test.
void do_join(const Args &a) { user_move(a[1], a[2]); }
void do_leave(const Args &a) { user_move(a[1], ""); }
void do_say(const Args &a) { user_say(a[1], a[2], rest(a, 3)); }
void do_pm(const Args &a) { send_ui(datagram("PM", {a[1], rest(a, 2)})); }
void do_arena_pm(const Args &a) { send_ui(datagram("ARENA_PM", {a[1], rest(a, 2)})); }
void do_online(const Args &a) { contact_online(a[1], true); }
void do_offline(const Args &a) { contact_online(a[1], false); }
void do_invite(const Args &a) { send_ui(datagram("INVITE", {a[1], a[2], "now", rest(a, 3)})); }

void do_voice_on(const Args &a) { send_ui(datagram("SPEEX_ON", {a[1]})); }
void do_voice_off(const Args &a) { send_ui(datagram("SPEEX_OFF", {a[1]})); }
void do_ring(const Args &a) { send_ui(datagram("SPEEX_RING", {a[1]})); }
void do_voice_start(const Args &) { send_ui(datagram("SPEEX_START", {})); }
void do_voice_stop(const Args &) { send_ui(datagram("SPEEX_STOP", {})); }

void do_status(const Args &a) {
  world.users[a[1]].status = static_cast<int>(to_number(a[2]));
  user_state(a[1]);
}

// A contact has its own copy of the ping, so a user who is also a contact needs both changed.
void do_ping(const Args &a) {
  world.users[a[1]].ping = static_cast<int>(to_number(a[2]));
  auto c = world.contacts.find(a[1]);
  if (c != world.contacts.end()) c->second.ping = world.users[a[1]].ping;
  user_state(a[1]);
}

void do_avatar(const Args &a) { user_avatar(a[1], a.size() > 2 ? a[2] : world.avatar_base + a[1] + ".png"); }

// DETACH goes out while the UI still holds the engine; after hold_for_nobody there is no holder to
// send it to.
void do_takeover(const Args &) {
  send_ui(datagram("DETACH", {}));
  hold_for_nobody();
}

// While this is set, handle_datagram still notes who sent a datagram but drops the request.
void do_mute(const Args &) { link_state.muted = true; }
void do_unmute(const Args &) { link_state.muted = false; }
void do_quit(const Args &) { g_main_loop_quit(main_loop); }

struct Command {
  const char *word;
  size_t min_args;  // words after the command word
  void (*run)(const Args &);
  const char *usage;
};

constexpr Command kCommands[] = {
    {"join", 2, do_join, "join USER ARENA"},
    {"leave", 1, do_leave, "leave USER"},
    {"say", 3, do_say, "say USER ROOM TEXT"},
    {"pm", 2, do_pm, "pm USER TEXT"},
    {"arena-pm", 2, do_arena_pm, "arena-pm USER TEXT"},
    {"contact-online", 1, do_online, "contact-online NAME"},
    {"contact-offline", 1, do_offline, "contact-offline NAME"},
    {"invite", 2, do_invite, "invite USER ARENA [TEXT]"},
    {"voice-on", 1, do_voice_on, "voice-on USER"},
    {"voice-off", 1, do_voice_off, "voice-off USER"},
    {"ring", 1, do_ring, "ring USER"},
    {"voice-start", 0, do_voice_start, "voice-start"},
    {"voice-stop", 0, do_voice_stop, "voice-stop"},
    {"status", 2, do_status, "status USER N"},
    {"ping", 2, do_ping, "ping USER MS"},
    {"avatar", 1, do_avatar, "avatar USER [URL]"},
    {"takeover", 0, do_takeover, "takeover"},
    {"mute", 0, do_mute, "mute"},
    {"unmute", 0, do_unmute, "unmute"},
    {"quit", 0, do_quit, "quit"},
};

// Without a holder the bytes go to the last address heard from, so a UI can be sent datagrams
// before it attaches. With no peer at all nothing is sent, and the line still counts as
// understood.
bool send_raw(const std::string &line) {
  std::optional<std::string> bytes = unprintable(line);
  if (!bytes) {
    fprintf(stderr, "doru-sim: control: bad \\x escape in a datagram\n");
    return false;
  }
  // The limit applies after unescaping, so \x41 counts as one byte, not four.
  if (bytes->size() > kMaxDatagram) bytes->resize(kMaxDatagram);
  if (link_state.held)
    send_ui(*bytes);
  else if (link_state.have_peer)
    send_to(link_state.last_peer, *bytes);
  return true;
}

gboolean on_input(GIOChannel *channel, GIOCondition, gpointer) {
  gchar *line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_NORMAL) {
    std::string text(line, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) control_line(text);
  }
  // At end of input `line` is still null, which g_free accepts.
  g_free(line);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    // Returning G_SOURCE_REMOVE ends the source, so its id must be forgotten here.
    watch = 0;
    g_main_loop_quit(main_loop);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool control_line(const std::string &line) {
  // Raw datagrams are caught before the shell parsing, which would eat their backslashes and
  // quotes.
  if (g_str_has_prefix(line.c_str(), "WEX_CLIENT_")) return send_raw(line);
  gchar **argv = nullptr;
  GError *error = nullptr;
  // Parsing also fails on a line without words, such as one of blanks only, so args[0] exists from
  // here on.
  if (!g_shell_parse_argv(line.c_str(), nullptr, &argv, &error)) {
    fprintf(stderr, "doru-sim: control: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  Args args(argv, argv + g_strv_length(argv));
  g_strfreev(argv);
  for (const Command &c : kCommands) {
    if (args[0] != c.word) continue;
    // The size includes the command word: "join bob" has 2 words, fewer than 2 + 1, and gets the
    // usage text.
    if (args.size() < c.min_args + 1) {
      fprintf(stderr, "doru-sim: control: usage: %s\n", c.usage);
      return false;
    }
    c.run(args);
    return true;
  }
  fprintf(stderr, "doru-sim: control: unknown action \"%s\"\n", args[0].c_str());
  return false;
}

void control_start() {
  input = g_io_channel_unix_new(0);
  // A null encoding makes the channel binary; otherwise GLib would expect UTF-8 and report an
  // error on other bytes.
  g_io_channel_set_encoding(input, nullptr, nullptr);
  watch = g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
}

// May be called after on_input has ended the watch, or twice: each part is skipped once its
// variable is cleared.
void control_stop() {
  if (watch) g_source_remove(watch);
  watch = 0;
  if (input) g_io_channel_unref(input);
  input = nullptr;
}
