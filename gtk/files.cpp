// SPDX-License-Identifier: GPL-2.0-or-later
// The per-user directory, the settings file and the one way out.
#include "files.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "chat_pane.h"
#include "discovery.h"
#include "gui_helper.h"
#include "session.h"
#include "support.h"
#include "ui_state.h"
#include "wexui.h"

config_struct options_file;

namespace {

// Static initialisation runs on the process's first thread, which is the
// one that later runs the GTK main loop; PleaseExit compares against it to
// know whether the GDK lock is already held.
const std::thread::id main_thread = std::this_thread::get_id();

std::atomic<bool> exiting{false};

gboolean close_event_dialog(gpointer) {
  CloseEventDialog();
  return G_SOURCE_CONTINUE;
}

gchar *config_path() { return g_build_filename(g_get_home_dir(), ".ziruza", "ziruza.config", nullptr); }

void make_dir(const gchar *path) {
  if (g_file_test(path, G_FILE_TEST_EXISTS)) return;
  g_message("%s: directory '%s' does NOT exist, creating...", "checkAndCreateHomeDir", path);
  if (mkdir(path, 0700) != 0) {
    // A warning, not a message: messages go to the trace, and this one must
    // reach the user, trace or none.
    g_warning("you don't have enough permissions to write to %s. Exiting...", path);
    exit(255);
  }
}

// The integer fields are little-endian on disk; these swap them in place
// on a big-endian host and do nothing on a little-endian one.
void ints_from_disk(config_struct *c) {
  c->ignore_config = GINT32_FROM_LE(c->ignore_config);
  c->useconfig = GINT32_FROM_LE(c->useconfig);
  c->useWexdlocal = GINT32_FROM_LE(c->useWexdlocal);
  c->checkandStartDoru = GINT32_FROM_LE(c->checkandStartDoru);
  c->specifyip = GINT32_FROM_LE(c->specifyip);
  c->first_time = GINT32_FROM_LE(c->first_time);
  c->time_used = GINT32_FROM_LE(c->time_used);
}

void ints_to_disk(config_struct *c) {
  c->ignore_config = GINT32_TO_LE(c->ignore_config);
  c->useconfig = GINT32_TO_LE(c->useconfig);
  c->useWexdlocal = GINT32_TO_LE(c->useWexdlocal);
  c->checkandStartDoru = GINT32_TO_LE(c->checkandStartDoru);
  c->specifyip = GINT32_TO_LE(c->specifyip);
  c->first_time = GINT32_TO_LE(c->first_time);
  c->time_used = GINT32_TO_LE(c->time_used);
}

// False for a regular file this process may not both read and write: one
// it could not write is the user's to keep, and one it could not read may
// hold a first word asking to be left alone.  Anything else is absent or
// fails the write itself.
bool may_replace(const gchar *path) {
  struct stat st {};
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return true;
  return access(path, R_OK | W_OK) == 0 || (errno != EACCES && errno != EROFS && errno != EPERM);
}

// Both under the GDK lock.  After a signal nobody is there to answer a
// box: the reason of a failed save is on standard error already.
bool ended_by_signal = false;
GtkWidget *error_box = nullptr;

void show_write_error() {
  if (ended_by_signal) return;
  error_box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                     _("The application was unable to write to the config file! Maybe "
                                       "permissions??.. check ~/.ziruza directory"));
  PlaceMessageBox(error_box);
  gtk_dialog_run(GTK_DIALOG(error_box));
  gtk_widget_destroy(error_box);
  error_box = nullptr;
}

// Answers the write-error box as its close button would, again on every
// tick until it is gone: an answer given before the box's own loop runs is
// lost.
gboolean close_error_box(gpointer) {
  if (!error_box) return G_SOURCE_REMOVE;
  gtk_dialog_response(GTK_DIALOG(error_box), GTK_RESPONSE_DELETE_EVENT);
  return G_SOURCE_CONTINUE;
}

// Answers every modal dialog up as its close button would: each runs a
// loop of its own (gtk_dialog_run) inside the main loop, whose end waits
// for them all.  Again on every tick until none is left: an answer given
// before a dialog's loop runs is lost, and one dialog may be up over
// another (a file chooser's question whether to replace a file).
gboolean close_modal_dialogs(gpointer) {
  bool any = false;
  GList *all = gtk_window_list_toplevels();
  for (GList *l = all; l; l = l->next) {
    GtkWidget *w = GTK_WIDGET(l->data);
    if (!GTK_IS_DIALOG(w) || !gtk_widget_get_visible(w) || !gtk_window_get_modal(GTK_WINDOW(w))) continue;
    any = true;
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_DELETE_EVENT);
  }
  g_list_free(all);
  return any ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// A signal source is dispatched without the GDK lock, by the main loop or
// by the loop of a modal box; PleaseExit expects the lock held on the main
// thread and takes it itself elsewhere.  When an end
// already in progress shows the write-error box, the signal closes it;
// PleaseExit then does nothing more.  Once this has run the source is
// gone, and a further signal has its default effect.
gboolean on_quit_signal(gpointer) {
  bool on_main = std::this_thread::get_id() == main_thread;
  gdk_threads_enter();
  ended_by_signal = true;
  if (error_box) gdk_threads_add_timeout(50, close_error_box, nullptr);
  if (on_main) PleaseExit();
  gdk_threads_leave();
  if (!on_main) PleaseExit();
  return G_SOURCE_REMOVE;
}

}  // namespace

void checkAndCreateHomeDir() {
  gchar *top = g_build_filename(g_get_home_dir(), ".ziruza", nullptr);
  gchar *avatars = g_build_filename(top, "avatarCache", nullptr);
  gchar *arenas_dir = g_build_filename(top, "arenaCache", nullptr);
  make_dir(top);
  make_dir(avatars);
  make_dir(arenas_dir);
  g_free(arenas_dir);
  g_free(avatars);
  g_free(top);
}

void readConfig() {
  options_file.ignore_config = 0;
  options_file.useconfig = 0;
  options_file.useWexdlocal = 0;
  options_file.checkandStartDoru = 0;
  options_file.specifyip = 0;
  options_file.first_time = 0;
  options_file.time_used = 0;

  gchar *path = config_path();
  // Only a regular file is a settings file: a directory or a pipe in its
  // place counts as missing (a pipe would otherwise block the read).
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  FILE *f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!f) {
    if (fd >= 0) close(fd);
    options_file.first_time = 1;
    g_warning("config file not found (%s).. this will be treated as first time", path);
    g_free(path);
    return;
  }
  g_free(path);

  // A short file overwrites only the bytes it holds; the rest keep their
  // start values.
  config_struct disk = options_file;
  size_t got = fread(&disk, 1, sizeof disk, f);
  fclose(f);
  memcpy(&options_file, &disk, got);
  ints_from_disk(&options_file);
  options_file.first_time = got < sizeof options_file ? 1 : 0;
}

int writeConfig() {
  options_file.first_time = 0;
  if (options_file.ignore_config != 0) return 0;

  gchar *path = config_path();
  // The rename below would replace even a file the user made read-only:
  // such a file stays as the user left it.
  if (!may_replace(path)) {
    g_warning("the settings file %s cannot be both read and written: it is left as it is", path);
    g_free(path);
    return 0;
  }
  config_struct disk = options_file;
  ints_to_disk(&disk);
  // A temporary file renamed over the old one: a failed or interrupted
  // write leaves the previous settings whole.
  GError *error = nullptr;
  // Newer GLib (2.84) gives the new file an existing one's mode instead of
  // the one asked for, so that one is made private first.
  chmod(path, 0600);
  gboolean ok = g_file_set_contents_full(path, reinterpret_cast<const gchar *>(&disk), sizeof disk,
                                         G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error);
  if (!ok) {
    g_warning("could not save the settings: %s", error->message);
    g_error_free(error);
  }
  g_free(path);
  return ok ? 0 : -1;
}

void SayWhenTheLayoutStays() {
  const std::string path = UiStatePath();
  GText text;
  switch (UiStateWritable(path)) {
    case UiStateWriting::kAllowed: return;
    case UiStateWriting::kFileReadOnly:
      text.reset(g_strdup_printf(_("%s is read-only: the window's layout and preferences of this run will not be "
                                   "saved."),
                                 path.c_str()));
      break;
    case UiStateWriting::kFolderReadOnly:
      text.reset(g_strdup_printf(_("The folder of %s is read-only: the window's layout and preferences of this "
                                   "run will not be saved."),
                                 path.c_str()));
      break;
  }
  PaneLineStyle unlogged;
  unlogged.logged = false;
  AddPaneLine((std::string(text.get()) + "\n").c_str(), unlogged);
}

void EndOnSignals() {
  g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
  g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
}

void PleaseExit() {
  if (exiting.exchange(true)) return;
  SessionStop();
  bool on_main = std::this_thread::get_id() == main_thread;
  StopDiscovery();

  if (on_main) {
    // End() joins the receive thread, which only queues events and never
    // waits for this one; End() still runs beside us while we keep handling
    // events, so the windows stay drawn while the engine is told.  The user
    // asked to leave, so an event's box that is up is answered for them:
    // this may run inside its loop, which would otherwise wait for them.
    std::atomic<bool> ended{false};
    std::thread ender([&ended] {
      End();
      ended = true;
      g_main_context_wakeup(nullptr);
    });
    // Again on every tick: an answer given before the box's own loop runs
    // is lost.
    guint closer = gdk_threads_add_timeout(50, close_event_dialog, nullptr);
    while (!ended) gtk_main_iteration_do(TRUE);
    g_source_remove(closer);
    ender.join();
    CloseEventDialog();
  } else {
    End();
  }

  int written = writeConfig();
  if (!on_main) gdk_threads_enter();
  if (written == -1) show_write_error();
  gtk_main_quit();
  // Whatever the user had open (the save dialog, a password dialog, a
  // message box) would keep the window up after the main loop's end.
  gdk_threads_add_timeout(50, close_modal_dialogs, nullptr);
  if (!on_main) gdk_threads_leave();
}
