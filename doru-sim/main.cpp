// SPDX-License-Identifier: GPL-2.0-or-later
// doru-sim: a stand-in for the engine daemon, for running the client, for
// its end-to-end tests and for its benchmarks.
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>

#include "bots.h"
#include "control.h"
#include "flood.h"
#include "handlers.h"
#include "link.h"
#include "sim.h"
#include "wire.h"

namespace {

// Runs the simulator on a GLib main loop. main() parses the options and makes the random generator
// and the loop; run() then loads the world, opens the log and the socket, and waits in the loop
// until a quit. Datagrams reach handle_datagram() through on_readable(), which logs them first.
// Options owns the strings the parser allocates and outlives run(). The exit status is 2 for a bad
// option, scenario, flood or log file, 1 when the socket cannot be opened, and 0 after a normal
// end.
struct Options {
  gchar *bind = nullptr;
  gint port = 34522;
  gchar *scenario = nullptr;
  gchar *log = nullptr;
  gboolean control = FALSE;
  gchar *flood = nullptr;
  gint64 seed = -1;
  gboolean quiet = FALSE;
  gchar *avatar_base = nullptr;
  ~Options() {
    g_free(avatar_base);
    g_free(bind);
    g_free(scenario);
    g_free(log);
    g_free(flood);
  }
};

gboolean on_readable(gint fd, GIOCondition, gpointer) {
  // A bounded batch, so a flood of requests cannot starve the timers.
  for (int i = 0; i < 256; ++i) {
    char buf[kMaxDatagram + 1];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
    // An empty queue ends the batch here, as MSG_DONTWAIT makes recvfrom() fail instead of
    // blocking. A datagram of no bytes gives 0 and is still handled.
    if (n < 0) break;
    // A datagram longer than kMaxDatagram is cut to that length; recvfrom() has already dropped
    // what did not fit in buf.
    size_t size = static_cast<size_t>(n) > kMaxDatagram ? kMaxDatagram : static_cast<size_t>(n);
    log_datagram('<', std::string_view(buf, size));
    handle_datagram(std::string_view(buf, size), from);
  }
  // The watch stays. If 300 datagrams were waiting, the 44 left keep the descriptor readable, so
  // the loop calls again.
  return G_SOURCE_CONTINUE;
}

gboolean on_signal(gpointer) {
  g_main_loop_quit(main_loop);
  // Keeping the source lets run() remove it by its id afterwards; a source already gone would draw
  // a GLib warning there.
  return G_SOURCE_CONTINUE;
}

bool parse_options(int argc, char **argv, Options &o) {
  const GOptionEntry entries[] = {
      {"bind", 'b', 0, G_OPTION_ARG_STRING, &o.bind, "Listen on this IPv4 address (default 127.0.0.1; 0.0.0.0 for the LAN)", "ADDR"},
      {"port", 'p', 0, G_OPTION_ARG_INT, &o.port, "Listen on this UDP port (default 34522)", "N"},
      {"scenario", 's', 0, G_OPTION_ARG_FILENAME, &o.scenario, "Load the world from this key file instead of the built-in one", "FILE"},
      {"log", 'l', 0, G_OPTION_ARG_FILENAME, &o.log, "Write every datagram received (<) and sent (>) to FILE, one a line", "FILE"},
      {"control", 'c', 0, G_OPTION_ARG_NONE, &o.control, "Read control lines on standard input; end when it closes", nullptr},
      {"flood", 'f', 0, G_OPTION_ARG_STRING, &o.flood, "After login send a load, e.g. count=50000,rate=0,mix=chat:4,ping:3,sub:2,join:1 (kinds: chat ping sub join contact pm row user)", "SPEC"},
      {"seed", 0, 0, G_OPTION_ARG_INT64, &o.seed, "Seed of the world's randomness, for repeatable runs", "N"},
      {"quiet-world", 'q', 0, G_OPTION_ARG_NONE, &o.quiet, "No bots: the world changes only on the client's requests and control lines", nullptr},
      {"avatar-base", 0, 0, G_OPTION_ARG_STRING, &o.avatar_base, "Users' pictures are at URL + name + .png, unless the world names another (default: the world's avatar-base)", "URL"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(
      g_option_context_new("- a stand-in for the Doru engine"), g_option_context_free);
  g_option_context_set_summary(context.get(),
                               "Speaks the engine's side of the UI protocol over UDP, in a simulated world.");
  g_option_context_add_main_entries(context.get(), entries, nullptr);
  GError *error = nullptr;
  if (!g_option_context_parse(context.get(), &argc, &argv, &error)) {
    fprintf(stderr, "doru-sim: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  return true;
}

bool load_world(const Options &o) {
  if (o.scenario) {
    GError *error = nullptr;
    if (!load_scenario(o.scenario, world, &error)) {
      fprintf(stderr, "doru-sim: %s: %s\n", o.scenario, error->message);
      g_error_free(error);
      return false;
    }
  } else {
    world = default_world();
  }
  // Both overrides follow the loading, since assigning the default world would wipe out an earlier
  // change.
  if (o.avatar_base) world.avatar_base = o.avatar_base;
  if (o.quiet) {
    world.bots = false;
    for (auto &[name, u] : world.users) u.bot = false;
  }
  return true;
}

int run(const Options &o) {
  if (!load_world(o)) return 2;
  if (o.flood && !flood_parse(o.flood)) return 2;
  if (o.log && !log_open(o.log)) return 2;
  if (!link_open(o.bind ? o.bind : "127.0.0.1", o.port)) return 1;
  guint socket_watch = g_unix_fd_add(link_state.fd, G_IO_IN, on_readable, nullptr);
  guint term = g_unix_signal_add(SIGTERM, on_signal, nullptr);
  guint interrupt = g_unix_signal_add(SIGINT, on_signal, nullptr);
  if (o.control) control_start();
  bots_start();
  g_main_loop_run(main_loop);
  // The senders stop while the socket is still open, and the watch goes before its descriptor is
  // closed. The log closes last because send_to() writes to it.
  bots_stop();
  flood_stop();
  control_stop();
  g_source_remove(interrupt);
  g_source_remove(term);
  g_source_remove(socket_watch);
  link_close();
  log_close();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse_options(argc, argv, o)) return 2;
  // A negative seed, the default, means a random one. Only the low 32 bits are used, so 4294967296
  // gives the same run as 0.
  rng = o.seed >= 0 ? g_rand_new_with_seed(static_cast<guint32>(o.seed)) : g_rand_new();
  main_loop = g_main_loop_new(nullptr, FALSE);
  int status = run(o);
  g_main_loop_unref(main_loop);
  g_rand_free(rng);
  world = World();
  return status;
}
