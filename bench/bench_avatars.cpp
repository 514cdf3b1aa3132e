// SPDX-License-Identifier: GPL-2.0-or-later
// bench_avatars - what hostile picture servers cost the window: one that
// trickles its answer, one whose body never ends, one that says 10 MB, a
// redirect to file:///etc/passwd, a page that is no picture, a PNG header
// that claims 30000x30000 pixels and a real 4097x4097 PNG, beside two good
// pictures as anchors: 64x64, and 4096x4096, the largest accepted.
//
// The real main window is built and shown in messenger mode, and for each
// kind 50 users are made contacts, then a thread plays the engine link's
// receive thread and hands onEvent() a WEX_AVATAR for each, every user with
// an address of their own on the picture server of the tests (127.0.0.1,
// a port of its own: run it in a network namespace).  The main loop
// fetches, checks and decodes them as the program does.
//
// Printed for each kind: the longest the main loop went without
// dispatching, by a timeout at the priority of input that should run every
// millisecond; the time until every fetch had ended; the main thread's
// processor time; and how many rows show the user's own picture and how
// many the default.  The process runs in a home of its own, removed at the
// end, so the cache starts empty.  Exits 1 when a row shows what it should
// not.  Run it as tests/netns-xvfb-run build/release/bench/bench_avatars.
#include <gtk/gtk.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "avatars.h"
#include "chat_log.h"
#include "files.h"
#include "gui_helper.h"
#include "model.h"
#include "picture_server.h"
#include "session.h"
#include "window_bench.h"

namespace {

using window_bench::thread_seconds;

using namespace testing_support;

constexpr int kUsers = 50;

GMainLoop *loop;
std::atomic<bool> fed{false};

// Below everything else: runs once no event waits and no fetch runs.
gboolean done_yet(gpointer) {
  if (!fed || SessionEventsWaiting() != 0 || AvatarFetchesRunning() != 0) return G_SOURCE_CONTINUE;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

// Hands the events `give` makes for each of the users to onEvent() from a
// thread of their own, and runs the main loop until all are applied and
// every fetch has ended.
void deliver(const std::function<void(int)> &give) {
  fed = false;
  std::thread feeder([&give] {
    for (int i = 0; i < kUsers; i++) give(i);
    fed = true;
  });
  g_timeout_add_full(G_PRIORITY_LOW, 1, done_yet, nullptr, nullptr);
  g_main_loop_run(loop);
  feeder.join();
}

std::string png_of(int side) {
  GdkPixbuf *p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, side, side);
  gdk_pixbuf_fill(p, 0x3366ccff);
  gchar *data = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(p, &data, &size, "png", nullptr, "compression", "9", nullptr)) {
    fprintf(stderr, "cannot make a %dx%d PNG\n", side, side);
    exit(1);
  }
  std::string bytes(data, size);
  g_free(data);
  g_object_unref(p);
  return bytes;
}

struct Kind {
  const char *name;
  bool shows_own;  // else the default
  std::function<void(PictureServer &, const std::string &)> serve;
};

// How many of the kind's contacts' rows show a picture of their own.
int rows_with_own_picture(const std::string &kind) {
  int own = 0;
  gdk_threads_enter();
  GtkTreeModel *model = GTK_TREE_MODEL(user_list);
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
    gchar *name = nullptr;
    GdkPixbuf *picture = nullptr;
    gtk_tree_model_get(model, &iter, USER_NICK, &name, USER_AVATAR, &picture, -1);
    if (name && g_str_has_prefix(name, (kind + "_").c_str()) && picture) ++own;
    g_free(name);
    if (picture) g_object_unref(picture);
  }
  gdk_threads_leave();
  return own;
}

// False when a row shows what it should not.
bool measure(PictureServer &server, const Kind &kind) {
  std::deque<std::string> texts;
  auto t = [&texts](const std::string &text) {
    texts.push_back(text);
    return &texts.back()[0];
  };
  std::vector<std::string> users, urls;
  for (int i = 0; i < kUsers; i++) {
    users.push_back(std::string(kind.name) + "_" + std::to_string(i));
    const std::string path = "/" + std::string(kind.name) + "/" + std::to_string(i) + ".png";
    kind.serve(server, path);
    urls.push_back(server.url(path));
  }
  deliver([&](int i) {
    std::string name = users[size_t(i)];
    onEvent(WEX_ADD_CONTACT, &name[0], int(name.size()));
  });

  std::vector<AVATAR> avatars;
  for (int i = 0; i < kUsers; i++) avatars.push_back(AVATAR{t(users[size_t(i)]), t(urls[size_t(i)])});
  const gint64 start = g_get_monotonic_time();
  const double cpu_start = thread_seconds();
  window_bench::GapProbe gap;
  gap.start();
  deliver([&](int i) { onEvent(WEX_AVATAR, &avatars[size_t(i)], int(sizeof(AVATAR))); });
  gap.stop();
  const double seconds = (g_get_monotonic_time() - start) / 1e6;
  const double cpu = thread_seconds() - cpu_start;
  const int own = rows_with_own_picture(kind.name);
  const bool right = own == (kind.shows_own ? kUsers : 0);
  printf("%-22s %3d users: longest gap %7.1f ms, all ended after %6.2f s, main thread %6.2f s, "
         "own picture %2d, default %2d  %s\n",
         kind.name, kUsers, gap.worst_ms(), seconds, cpu, own, kUsers - own, right ? "as expected" : "WRONG");
  fflush(stdout);
  return right;
}

}  // namespace

int main() {
  // A home of its own, before GLib reads $HOME, so that the cache starts
  // empty and the user's is left alone; no proxy between it and the server.
  char home[] = "/tmp/ziruza-bench-avatars-XXXXXX";
  if (!mkdtemp(home)) {
    perror("mkdtemp");
    return 1;
  }
  setenv("HOME", home, 1);
  for (const char *proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(proxy);

  if (!window_bench::start_window("tests/netns-xvfb-run", [] {
        checkAndCreateHomeDir();
        SetChatLogging(false);
        options_file.ignore_config = 1;
        CurrentModel().mode = 1;
      }))
    return 1;
  loop = g_main_loop_new(nullptr, FALSE);

  const std::string small = png_of(kAvatarSide), largest = png_of(kAvatarMaxDeclaredSide),
                    too_large = png_of(kAvatarMaxDeclaredSide + 1);
  printf("PNG files: %dx%d %zu bytes, %dx%d %zu bytes, %dx%d %zu bytes; limit %zu bytes, timeout %u ms\n",
         kAvatarSide, kAvatarSide, small.size(), kAvatarMaxDeclaredSide, kAvatarMaxDeclaredSide, largest.size(),
         kAvatarMaxDeclaredSide + 1, kAvatarMaxDeclaredSide + 1, too_large.size(), size_t(kAvatarMaxBytes),
         kAvatarTimeoutMs);
  if (largest.size() > kAvatarMaxBytes || too_large.size() > kAvatarMaxBytes) {
    fprintf(stderr, "the large PNG files are longer than the limit: they would be refused for that\n");
    return 1;
  }

  const std::string endless_head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n";
  const Kind kinds[] = {
      {"good_64", true, [&](PictureServer &s, const std::string &p) { s.serve(p, HttpOk("image/png", small)); }},
      {"good_4096", true, [&](PictureServer &s, const std::string &p) { s.serve(p, HttpOk("image/png", largest)); }},
      // A byte every 100 ms: the whole answer would take a minute.
      {"slow", false,
       [&](PictureServer &s, const std::string &p) { s.serve_slowly(p, HttpOk("image/png", small), 1, 100); }},
      {"endless_body", false, [&](PictureServer &s, const std::string &p) { s.serve_endless(p, endless_head); }},
      {"says_10MB", false,
       [&](PictureServer &s, const std::string &p) {
         s.serve_endless(p, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 10485760\r\n"
                            "Connection: close\r\n\r\n");
       }},
      {"redirect_file", false,
       [&](PictureServer &s, const std::string &p) {
         s.serve(p, HttpResponse("302 Found", "Location: file:///etc/passwd\r\nContent-Length: 0\r\n", ""));
       }},
      {"not_an_image", false,
       [&](PictureServer &s, const std::string &p) {
         s.serve(p, HttpOk("text/html", "<html><body>No picture here.</body></html>\n"));
       }},
      {"claims_30000", false,
       [&](PictureServer &s, const std::string &p) { s.serve(p, HttpOk("image/png", PngHeaderClaiming(30000, 30000))); }},
      {"real_4097", false,
       [&](PictureServer &s, const std::string &p) { s.serve(p, HttpOk("image/png", too_large)); }},
  };
  bool right = true;
  {
    PictureServer server;
    for (const Kind &kind : kinds) right = measure(server, kind) && right;
  }
  g_main_loop_unref(loop);
  const std::string command = std::string("rm -rf '") + home + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "%s left behind\n", home);
  return right ? 0 : 1;
}
