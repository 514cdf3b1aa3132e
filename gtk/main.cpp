// SPDX-License-Identifier: GPL-2.0-or-later
// The entry point: translation, threads, the trace, GTK, the stores and
// pictures, the per-user directory, settings and remembered layout, the
// engine link, the start-up window and the main loop.
#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "callbacks.h"
#include "chat_log.h"
#include "events.h"
#include "files.h"
#include "gui_helper.h"
#include "interface.h"
#include "model.h"
#include "preferences.h"
#include "session.h"
#include "support.h"
#include "ui_state.h"
#include "wexui.h"

#ifndef ZIRUZA_LOCALEDIR
#define ZIRUZA_LOCALEDIR "/usr/local/share/locale"
#endif
#ifndef ZIRUZA_PIXMAPDIR
#define ZIRUZA_PIXMAPDIR "/usr/local/share/ziruza/pixmaps"
#endif

namespace {

// The GDK lock as a plain POSIX mutex: GLib's own mutex waits on the
// kernel directly, which leaves the lock invisible to the thread-race
// checker of the sanitizer build.
pthread_mutex_t gdk_lock = PTHREAD_MUTEX_INITIALIZER;
void lock_gdk() { pthread_mutex_lock(&gdk_lock); }
void unlock_gdk() { pthread_mutex_unlock(&gdk_lock); }

// `below` is a path under ~/.ziruza.
void add_home_pixmap_directory(const char *below) {
  gchar *dir = g_build_filename(g_get_home_dir(), ".ziruza", below, nullptr);
  add_pixmap_directory(dir);
  g_free(dir);
}

// The catalogues of the build tree while the binary the build made runs,
// so that it speaks the translations it was built with before any install;
// an installed copy lives elsewhere and takes the prefix's.
const char *locale_dir() {
#ifdef ZIRUZA_BUILD_BINARY
  char *running = realpath("/proc/self/exe", nullptr);
  char *built = realpath(ZIRUZA_BUILD_BINARY, nullptr);
  bool from_build = running && built && strcmp(running, built) == 0;
  free(running);
  free(built);
  if (from_build) return ZIRUZA_BUILD_LOCALEDIR;
#endif
  return ZIRUZA_LOCALEDIR;
}

// The engine link's trace and the program's own debugging lines; none
// unless asked for, so that a terminal the program was started from stays
// quiet.
FILE *trace = nullptr;

// GLib's messages, info and debug lines are the program's (and its
// libraries') debugging: they go to the trace.  Warnings and worse stay on
// standard error, trace or no trace.  One line at a time: GLib's threads
// log too, and the C library's time zone, which each line's time reads,
// is guarded by a lock of its own the race detector does not see.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer) {
  static std::mutex one_line;
  std::lock_guard<std::mutex> hold(one_line);
  if (!(level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG)))
    return g_log_writer_default(level, fields, n_fields, nullptr);
  if (trace) {
    gchar *line = g_log_writer_format_fields(level, fields, n_fields, FALSE);
    fprintf(trace, "%s\n", line);
    fflush(trace);
    g_free(line);
    return G_LOG_WRITER_HANDLED;
  }
  // G_MESSAGES_DEBUG still shows the debug lines where there is no trace.
  if (level & G_LOG_LEVEL_MESSAGE) return G_LOG_WRITER_HANDLED;
  return g_log_writer_default(level, fields, n_fields, nullptr);
}

// --trace: standard error; else the file ZIRUZA_TRACE names, appended to
// and created readable by the user alone; else nowhere.
void start_trace(bool to_stderr) {
  const char *path = g_getenv("ZIRUZA_TRACE");
  if (to_stderr) {
    trace = stderr;
  } else if (path && *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) trace = fdopen(fd, "a");
    if (!trace) {
      const int error = errno;
      if (fd >= 0) close(fd);
      fprintf(stderr, _("ziruza: cannot write the trace to %s: %s\n"), path, g_strerror(error));
    }
  }
  TraceTo(trace);
  g_log_set_writer_func(write_log, nullptr, nullptr);
}

// The program's own options and GTK's.  GTK's group opens no display, so
// that --help, --version and a wrong option are answered without one.
// Exits with 0 after --help or --version, with 2 after a wrong option.
// True with --trace.
bool read_options(int *argc, char ***argv) {
  gboolean version = FALSE;
  gboolean trace_option = FALSE;
  const GOptionEntry entries[] = {
      {"version", 0, 0, G_OPTION_ARG_NONE, &version, N_("Print the version and exit"), nullptr},
      {"trace", 0, 0, G_OPTION_ARG_NONE, &trace_option,
       N_("Write the engine link's trace and the debugging lines to standard error"), nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  GOptionContext *context = g_option_context_new(nullptr);
  g_option_context_set_summary(context, _("A desktop client for the Doru game-service engine on this "
                                          "machine or the local network."));
  g_option_context_add_main_entries(context, entries, "ziruza");
  g_option_context_set_translation_domain(context, "ziruza");
  g_option_context_add_group(context, gtk_get_option_group(FALSE));
  GError *error = nullptr;
  bool parsed = g_option_context_parse(context, argc, argv, &error);
  g_option_context_free(context);
  if (!parsed) {
    fprintf(stderr, _("ziruza: %s\nTry \"ziruza --help\" for the options.\n"), error->message);
    g_error_free(error);
    exit(2);
  }
  if (*argc > 1) {
    fprintf(stderr, _("ziruza: unexpected argument \"%s\"\nTry \"ziruza --help\" for the options.\n"),
            (*argv)[1]);
    exit(2);
  }
  if (version) {
    printf("ziruza %s\n", ZIRUZA_VERSION);
    exit(0);
  }
  return trace_option;
}

}  // namespace

int main(int argc, char **argv) {
  bindtextdomain("ziruza", locale_dir());
  bind_textdomain_codeset("ziruza", "UTF-8");
  textdomain("ziruza");

  gdk_threads_set_lock_functions(lock_gdk, unlock_gdk);
  gdk_threads_init();

  gtk_set_locale();
  start_trace(read_options(&argc, &argv));
  gtk_init(&argc, &argv);

  create_list_stores();

  add_pixmap_directory(ZIRUZA_PIXMAPDIR);
  checkAndCreateHomeDir();
  readConfig();
  ui_state = ReadUiState(UiStatePath());
  SetChatLogging(ui_state.log);
  add_home_pixmap_directory("pixmaps");
  add_home_pixmap_directory("ziruza/pixmaps");
  add_pixmap_directory("../pixmaps");
  add_pixmap_directory("./pixmaps");
  load_shared_pictures();
  set_window_icon();

  UseFrontend(WindowFrontend());
  Init(onEvent);
  g_strlcpy(my_arena, "Arena", sizeof my_arena);

  // The receive thread runs from Init on, so the windows are built under
  // the lock as well.
  gdk_threads_enter();
  main_window = create_main_window();
  ApplyRememberedLayout(main_window, ui_state);
  SayWhenTheLayoutStays();
  StartTimeStamps();
  init_window = create_init_window();
  gtk_widget_show(init_window);

  EndOnSignals();

  gtk_main();
  KeepLayout(main_window, &ui_state);
  // The main window shows only once logged in: its engine is the one to
  // compare the next login's with.
  if (init_win == 1 && !CurrentModel().engine.host.empty()) {
    ui_state.engine_host = CurrentModel().engine.host;
    ui_state.engine_port = CurrentModel().engine.port;
  }
  gdk_threads_leave();
  // When the engine's detach ended the program, PleaseExit ran on the
  // receive thread, which could not wait for itself: wait for it here.
  End();
  WriteUiState(UiStatePath(), ui_state);
  return 0;
}
