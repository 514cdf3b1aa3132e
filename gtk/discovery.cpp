// SPDX-License-Identifier: GPL-2.0-or-later
#include "discovery.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "signals.h"
#include "support.h"
#include "wexui.h"

namespace {

// One sweep a second until stopped.  The wait is on a condition variable,
// so a stop wakes the thread at once instead of after its second.
class Discovery {
 public:
  ~Discovery() { stop(); }

  void start() {
    std::lock_guard<std::mutex> lock(control_);
    if (thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> flag(mutex_);
      stop_ = false;
    }
    thread_ = std::thread(&Discovery::run, this);
  }

  void stop() {
    std::lock_guard<std::mutex> lock(control_);
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> flag(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  bool running() {
    std::lock_guard<std::mutex> lock(control_);
    return thread_.joinable();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      lock.unlock();
      Discover();
      lock.lock();
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
    }
  }

  std::mutex control_;  // start and stop, one at a time
  std::mutex mutex_;    // stop_
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

Discovery discovery;

// How long the sweeps go on alone before the note asks for an address.
constexpr guint kQuietMilliseconds = 3000;
// The start-up window keeps the timer of that note under this key; the
// timer goes with the window.
constexpr char kQuietTimer[] = "quiet_timer";

const struct {
  int code;
  const char *why;
} kConnectRefusals[] = {
    {-1, N_("an engine is already known")},
    {-2, N_("host not found")},
    {-3, N_("the host has no address")},
    {-4, N_("the name server failed")},
    {-5, N_("the name server did not answer in time; try again")},
    {-6, N_("the probe could not be sent")},
};

void set_note(GtkWidget *window, const char *text) {
  GtkWidget *note = lookup_widget(window, "engine_note");
  if (note && GTK_IS_LABEL(note)) gtk_label_set_text(GTK_LABEL(note), text);
}

void remove_timer(gpointer id) { g_source_remove(GPOINTER_TO_UINT(id)); }

gboolean quiet_too_long(gpointer window) {
  g_object_steal_data(G_OBJECT(window), kQuietTimer);
  // A stopped discovery found its engine, or the program is ending.
  if (discovery.running())
    set_note(GTK_WIDGET(window), _("No engine found yet. Type its address and press Return."));
  return G_SOURCE_REMOVE;
}

std::string taken(gchar *text) {
  std::string copy(text);
  g_free(text);
  return copy;
}

// What became of a probe to `address`, in words.
std::string probe_note(const std::string &address, int result) {
  if (result == 0) return taken(g_strdup_printf(_("Looking for an engine at %s..."), address.c_str()));
  const char *why = nullptr;
  for (const auto &refusal : kConnectRefusals)
    if (refusal.code == result) why = _(refusal.why);
  if (why) return taken(g_strdup_printf(_("Cannot look for an engine at %s: %s."), address.c_str(), why));
  return taken(g_strdup_printf(_("Cannot look for an engine at %s (error %d)."), address.c_str(), result));
}

}  // namespace

void StartDiscovery() { discovery.start(); }

void StopDiscovery() { discovery.stop(); }

void on_start_up_window_show(GtkWidget *window, gpointer) {
  guint id = gdk_threads_add_timeout(kQuietMilliseconds, quiet_too_long, window);
  g_object_set_data_full(G_OBJECT(window), kQuietTimer, GUINT_TO_POINTER(id), remove_timer);
}

void on_address_entry_activate(GtkEntry *entry, gpointer) {
  GtkWidget *window = gtk_widget_get_toplevel(GTK_WIDGET(entry));
  // From here on the note speaks of the address the user gave.
  g_object_set_data(G_OBJECT(window), kQuietTimer, nullptr);
  std::string address = gtk_entry_get_text(entry);
  if (address.empty()) {
    set_note(window, _("Type the engine's address first: its name or number."));
    return;
  }
  set_note(window, probe_note(address, Connect(address.c_str())).c_str());
}
