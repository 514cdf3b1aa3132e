// SPDX-License-Identifier: GPL-2.0-or-later
// GTK brought up the way main() brings it up, for the programs that drive
// the front end in-process: the tests, the fuzz target of the events and
// the benchmark of the events.  Header only, so that a program outside
// tests/ needs nothing but this include.
//
// The GDK lock is an error-checking mutex: a thread that takes it twice,
// or lets go of it without holding it, aborts with a message instead of
// hanging or carrying on.
#pragma once

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "events.h"
#include "gui_helper.h"
#include "interface.h"
#include "session.h"
#include "support.h"

namespace gtk_start_detail {

inline pthread_mutex_t &gdk_lock() {
  static pthread_mutex_t lock = [] {
    pthread_mutex_t made;
    pthread_mutexattr_t kind;
    pthread_mutexattr_init(&kind);
    pthread_mutexattr_settype(&kind, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&made, &kind);
    pthread_mutexattr_destroy(&kind);
    return made;
  }();
  return lock;
}

inline void lock_gdk() {
  int rc = pthread_mutex_lock(&gdk_lock());
  if (rc != 0) {
    fprintf(stderr, "GDK lock: %s (taken twice by one thread?)\n", strerror(rc));
    abort();
  }
}

inline void unlock_gdk() {
  int rc = pthread_mutex_unlock(&gdk_lock());
  if (rc != 0) {
    fprintf(stderr, "GDK lock: %s (released by a thread that does not hold it?)\n", strerror(rc));
    abort();
  }
}

}  // namespace gtk_start_detail

// Threads, GTK, the six list stores, `pixmaps` on the picture search path,
// the shared pictures loaded from it, and the window as the core's front
// end.  False, with nothing else done
// after GTK's start, when there is no X display.  Once per process, before
// any other thread uses GTK; the caller does not hold the GDK lock.
inline bool start_front_end_gtk(const char *pixmaps) {
  gdk_threads_set_lock_functions(gtk_start_detail::lock_gdk, gtk_start_detail::unlock_gdk);
  gdk_threads_init();
  int argc = 0;
  char **argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) return false;
  create_list_stores();
  add_pixmap_directory(pixmaps);
  load_shared_pictures();
  UseFrontend(WindowFrontend());
  return true;
}

// The main window and the start-up window from their builders, as main()
// builds them.  The start-up window stays hidden: showing it starts the
// engine discovery.  The caller holds the GDK lock.
inline void build_front_end_windows() {
  main_window = create_main_window();
  init_window = create_init_window();
}
