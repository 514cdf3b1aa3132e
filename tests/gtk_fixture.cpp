#include "gtk_fixture.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gui_helper.h"
#include "support.h"

namespace {

pthread_mutex_t gdk_lock;

void lock_gdk() {
  int rc = pthread_mutex_lock(&gdk_lock);
  if (rc != 0) {
    fprintf(stderr, "GDK lock: %s (taken twice by one thread?)\n", strerror(rc));
    abort();
  }
}

void unlock_gdk() {
  int rc = pthread_mutex_unlock(&gdk_lock);
  if (rc != 0) {
    fprintf(stderr, "GDK lock: %s (released by a thread that does not hold it?)\n", strerror(rc));
    abort();
  }
}

// GTK comes up once per process, and only when a test runs, so that
// listing the tests needs no display.
void start_gtk() {
  static bool started = false;
  if (started) return;
  started = true;
  pthread_mutexattr_t kind;
  pthread_mutexattr_init(&kind);
  pthread_mutexattr_settype(&kind, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&gdk_lock, &kind);
  gdk_threads_set_lock_functions(lock_gdk, unlock_gdk);
  gdk_threads_init();
  int argc = 0;
  char **argv = nullptr;
  ASSERT_TRUE(gtk_init_check(&argc, &argv)) << "no X display: run under tests/xvfb-run-test";
  create_list_stores();
  add_pixmap_directory(PIXMAPS_DIR);
  load_shared_pictures();
}

}  // namespace

void GtkTest::SetUp() {
  ASSERT_NO_FATAL_FAILURE(start_gtk());
  gdk_threads_enter();
}

void GtkTest::TearDown() {
  pump_events();
  gdk_threads_leave();
}

void pump_events() {
  while (gtk_events_pending()) gtk_main_iteration();
}

void on_receive_thread(const std::function<void()> &work) {
  gdk_threads_leave();
  std::thread(work).join();
  gdk_threads_enter();
  pump_events();
}
