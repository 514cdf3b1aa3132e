// The entry point: translation, threads, GTK, the stores and pictures, the
// per-user directory and settings, the engine link, the start-up window and
// the main loop.
#include <gtk/gtk.h>
#include <libintl.h>

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "events.h"
#include "files.h"
#include "gui_helper.h"
#include "interface.h"
#include "support.h"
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

}  // namespace

int main(int argc, char **argv) {
  // Answered before GTK starts, so that it works without a display.
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--version") == 0) {
      printf("ziruza %s\n", ZIRUZA_VERSION);
      return 0;
    }
  }
  bindtextdomain("ziruza", ZIRUZA_LOCALEDIR);
  bind_textdomain_codeset("ziruza", "UTF-8");
  textdomain("ziruza");

  gdk_threads_set_lock_functions(lock_gdk, unlock_gdk);
  gdk_threads_init();

  gtk_set_locale();
  gtk_init(&argc, &argv);

  create_list_stores();

  add_pixmap_directory(ZIRUZA_PIXMAPDIR);
  checkAndCreateHomeDir();
  readConfig();
  add_home_pixmap_directory("pixmaps");
  add_home_pixmap_directory("ziruza/pixmaps");
  add_pixmap_directory("../pixmaps");
  add_pixmap_directory("./pixmaps");
  load_shared_pictures();

  Init(onEvent);
  g_strlcpy(my_arena, "Arena", sizeof my_arena);

  // The receive thread runs from Init on, so the windows are built under
  // the lock as well.
  gdk_threads_enter();
  main_window = create_main_window();
  SetTimeStamps(options_file.time_used != 0);
  init_window = create_init_window();
  gtk_widget_show(init_window);

  EndOnSignals();

  gtk_main();
  gdk_threads_leave();
  // When the engine's detach ended the program, PleaseExit ran on the
  // receive thread, which could not wait for itself: wait for it here.
  End();
  return 0;
}
