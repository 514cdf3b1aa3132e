// SPDX-License-Identifier: GPL-2.0-or-later
// Users' pictures against a picture server of the test's own on 127.0.0.1
// (the test runs in a network namespace of its own): what is shown in the
// contacts list, the arena's and the room's users lists and the profile
// window, what is kept in the cache, and
// every way a picture can be refused, each of which leaves the default
// picture, says nothing in the chat pane and never stalls the main loop.
//
// GLib reads $HOME once, so the whole process shares one temporary home,
// set before anything reads it; each test starts with the cache emptied.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "avatars.h"
#include "files.h"
#include "gui_helper.h"
#include "list_rows.h"
#include "main_window_fixture.h"
#include "people.h"
#include "picture_server.h"
#include "session.h"
#include "support.h"

namespace {

using namespace testing_support;

// Drives the avatar code the way a session does: messages are handed to onEvent() on the receive
// thread, the pictures come from a local server, and the tests pump the GTK loop before they look
// at list rows, widgets, cache files and the server's request counts. The home and environment are
// set up once for the process, while the fixture empties the cache for each test. After avatar() a
// test calls settled() before it expects a result; looking earlier is done on purpose, to see the
// state while a fetch is pending. The AvatarChecks tests call the address, naming, size, decoding
// and scaling functions directly, with tables of cases.
std::string home;

class AvatarsHome : public TemporaryHome {
 public:
  using TemporaryHome::TemporaryHome;
  void SetUp() override {
    // A fatal failure in the base only returns from the base; this check stops here as well,
    // before folders are made in a home that was not set up.
    ASSERT_NO_FATAL_FAILURE(TemporaryHome::SetUp());
    checkAndCreateHomeDir();
    // Long enough for a fetch under the sanitizers, short for the server
    // that never answers.
    setenv("ZIRUZA_AVATAR_TIMEOUT_MS", "3000", 1);
    for (const char *proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(proxy);
  }
};
// Initialised before main(), so the environment is registered by the time the tests run.
// GoogleTest takes ownership and deletes the object. `home` is defined above in this file and is
// therefore constructed before its address is used here.
const auto *const temporary_home = ::testing::AddGlobalTestEnvironment(new AvatarsHome(&home));

std::string cache_dir() { return home + "/.ziruza/avatarCache"; }

void empty_cache() {
  // The star stands outside the quotes so that the shell expands it, while the quotes protect the
  // folder's name. With -f an already empty cache is no error.
  const std::string command = "rm -f '" + cache_dir() + "'/*";
  ASSERT_EQ(system(command.c_str()), 0);
}

// --- pictures --------------------------------------------------------------

std::string picture_of(int width, int height, const char *format = "png") {
  // Only the PNG gets an alpha channel. The fill value is red, green, blue, alpha, so its last
  // byte makes the picture opaque.
  GdkPixbuf *p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, !strcmp(format, "png"), 8, width, height);
  gdk_pixbuf_fill(p, 0x3366ccff);
  gchar *data = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(p, &data, &size, format, nullptr, nullptr));
  // The length has to be passed, because picture data holds NUL bytes. The string is a copy, so
  // GLib's buffer is freed right after.
  std::string bytes(data, size);
  g_free(data);
  g_object_unref(p);
  return bytes;
}

// --- the window's side -----------------------------------------------------------

class AvatarsTest : public MainWindowTest {
 public:
  AvatarsTest() : MainWindowTest(Start::kViewsUp) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MainWindowTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(empty_cache());
    empty_chat_pane();
    // A tick every 10 ms shows whether the main loop is running; settled() compares the count
    // before and after each turn.
    heartbeat_ = g_timeout_add(10, beat, &beats_);
  }
  void TearDown() override {
    // The source holds a pointer to beats_ in this fixture, so it must be gone before the fixture
    // is.
    g_source_remove(heartbeat_);
    MainWindowTest::TearDown();
  }

  // The message structs take writable char pointers, so each text is kept in the fixture until the
  // test ends. texts_ is a deque because push_back there leaves existing elements in place; a
  // vector could move them and leave earlier pointers dangling.
  char *t(const std::string &text) {
    texts_.push_back(text);
    return &texts_.back()[0];
  }
  void add_contact(const std::string &user) {
    char *name = t(user);
    // The length given is that of the name without its closing NUL; the messages sent as structs
    // pass their sizeof instead.
    on_receive_thread([&] { onEvent(WEX_ADD_CONTACT, name, int(user.size())); });
  }
  void joins_arena(const std::string &user) {
    char *name = t(user);
    on_receive_thread([&] { onEvent(WEX_JOINS_VECTOR, name, int(user.size())); });
  }
  void joins_room(const std::string &user, int mod) {
    JOINS_CHAT j{t("Arena/Xbox"), t(user), 0, mod};
    on_receive_thread([&] { onEvent(WEX_JOINS_CHAT, &j, int(sizeof j)); });
  }
  void avatar(const std::string &user, const std::string &url) {
    AVATAR a{t(user), t(url)};
    on_receive_thread([&] { onEvent(WEX_AVATAR, &a, int(sizeof a)); });
  }

  // Pumps the main loop until every read of a picture has ended; false
  // after a limit far above what any build needs.  `beat_while_running`
  // tells whether the loop ran anything else while one was still running.
  bool settled(bool *beat_while_running = nullptr) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    bool beat = false;
    while (AvatarFetchesRunning() > 0) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      const int before = beats_;
      // FALSE makes this return at once when nothing is pending; the 1 ms sleep below then keeps
      // the wait from spinning.
      gtk_main_iteration_do(FALSE);
      // The count is asked again after the turn, so a beat that ran in the same turn as the end of
      // the last read does not count.
      if (beats_ != before && AvatarFetchesRunning() > 0) beat = true;
      g_usleep(1000);
    }
    // Whatever the last read left queued in the loop runs here, before the caller looks at the
    // lists.
    pump_events();
    if (beat_while_running) *beat_while_running = beat;
    return true;
  }

  // The contact's own picture in its row, or null.
  GdkPixbuf *row_avatar(const std::string &user) {
    GtkTreeModel *model = GTK_TREE_MODEL(user_list);
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
      gchar *name = nullptr;
      GdkPixbuf *picture = nullptr, *fallback = nullptr;
      // The model hands out a copy of the name and new references to the pictures, so each has to
      // be released on every path through the loop.
      gtk_tree_model_get(model, &iter, USER_NICK, &name, USER_AVATAR, &picture, USER_PICTURE, &fallback, -1);
      const bool found = name && user == name;
      g_free(name);
      if (fallback) g_object_unref(fallback);
      if (found) {
        // Only the addresses are compared, which is why `fallback` can be released beforehand.
        EXPECT_EQ(fallback, default_pixmap) << "the default picture stays in its column";
        // The store keeps its reference while the row lives.
        if (picture) g_object_unref(picture);
        // The caller gets a borrowed pointer: it must not be released, and it is good only until
        // the row changes or goes.
        return picture;
      }
      if (picture) g_object_unref(picture);
    }
    ADD_FAILURE() << "no row for " << user;
    return nullptr;
  }

  // The picture in `column` of the first row of `store` whose `name_column`
  // starts with `user` (the room's list may add " (Mod)"), or null; the store
  // keeps its reference while the row lives.
  GdkPixbuf *listed_picture(GtkTreeModel *model, gint name_column, gint column, const std::string &user) {
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
      gchar *name = nullptr;
      GdkPixbuf *picture = nullptr;
      gtk_tree_model_get(model, &iter, name_column, &name, column, &picture, -1);
      // A prefix match takes the first fit: "bob" would also find "bobby", so the users of one
      // test must not have names that begin alike.
      const bool found = name && g_str_has_prefix(name, user.c_str());
      g_free(name);
      if (picture) g_object_unref(picture);
      if (found) return picture;
    }
    // Null is also the answer for a row without a picture; the failure recorded here tells the two
    // apart.
    ADD_FAILURE() << "no row for " << user;
    return nullptr;
  }
  GdkPixbuf *arena_avatar(const std::string &user) {
    return listed_picture(user_vect_list, VUSER_NAME, VUSER_AVATAR, user);
  }
  GdkPixbuf *room_avatar(const std::string &user) { return listed_picture(GTK_TREE_MODEL(chat_list), CHAT_NICK, CHAT_AVATAR, user); }

  // GoogleTest builds the fixture anew for each test, so no test sees the paths or request counts
  // of another.
  PictureServer server;

 private:
  static gboolean beat(gpointer beats) {
    // Runs on the main loop only, as does settled(), so the plain int needs no lock.
    ++*static_cast<int *>(beats);
    return G_SOURCE_CONTINUE;
  }
  guint heartbeat_ = 0;
  int beats_ = 0;
  std::deque<std::string> texts_;
};

std::vector<std::string> cache_files() {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, the same as an empty one. The order of the
  // names is not defined, so comparing the whole list suits at most one file.
  if (GDir *dir = g_dir_open(cache_dir().c_str(), 0, nullptr)) {
    while (const gchar *name = g_dir_read_name(dir)) names.push_back(name);
    g_dir_close(dir);
  }
  return names;
}

TEST_F(AvatarsTest, APictureIsShownInTheContactsRowAndKeptInTheCache) {
  server.serve("/bob.png", HttpOk("image/png", picture_of(200, 100)));
  add_contact("bob");
  const std::string url = server.url("/bob.png");
  avatar("bob", url);
  ASSERT_TRUE(settled());

  GdkPixbuf *shown = row_avatar("bob");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(shown), kListAvatarSide);
  // The sides keep their ratio: 200x100 is twice as wide as high, so the width fills the square
  // and the height is half of it.
  EXPECT_EQ(gdk_pixbuf_get_height(shown), kListAvatarSide / 2);
  EXPECT_EQ(gdk_pixbuf_get_height(AvatarOf("bob")), kAvatarSide / 2);
  ASSERT_NE(AvatarOf("bob"), nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(AvatarOf("bob")), kAvatarSide);

  // Kept scaled, under the hash of its address, for this user alone.
  EXPECT_EQ(cache_files(), std::vector<std::string>{AvatarCacheName(url)});
  struct stat st {};
  ASSERT_EQ(stat(AvatarCachePath(url).c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be reading and writing for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Read back from the disk, because the picture in memory says nothing about which size was
  // stored.
  GdkPixbuf *kept = gdk_pixbuf_new_from_file(AvatarCachePath(url).c_str(), nullptr);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(kept), kAvatarSide);
  EXPECT_EQ(gdk_pixbuf_get_height(kept), kAvatarSide / 2);
  g_object_unref(kept);
  EXPECT_EQ(chat_text(), "");
}

// The arena's and the room's users lists show the picture at their own
// size: rows there before it came change, rows put in later have it at once,
// and users who share an address share one scaled copy.
TEST_F(AvatarsTest, TheUsersListsShowThePictureAtTheirOwnSize) {
  // The answer is held until release(), so the checks in between see rows that exist while the
  // picture is still on its way.
  server.serve_held("/wide.png", HttpOk("image/png", picture_of(200, 100)));
  joins_arena("bob");
  joins_room("bob", 1);
  add_contact("bob");
  const std::string url = server.url("/wide.png");
  avatar("bob", url);
  EXPECT_EQ(arena_avatar("bob"), nullptr);
  EXPECT_EQ(room_avatar("bob"), nullptr);
  server.release("/wide.png");
  ASSERT_TRUE(settled());

  GdkPixbuf *shown = arena_avatar("bob");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(shown), kUserListAvatarSide);
  EXPECT_EQ(gdk_pixbuf_get_height(shown), kUserListAvatarSide / 2);
  // The same pointer, not merely an equal picture: this is what shows that both lists share one
  // scaled copy.
  EXPECT_EQ(room_avatar("bob"), shown);
  EXPECT_EQ(AvatarOf("bob", kUserListAvatarSide), shown);
  EXPECT_EQ(gdk_pixbuf_get_width(row_avatar("bob")), kListAvatarSide);
  EXPECT_EQ(AvatarOf("bob", kListAvatarSide), row_avatar("bob"));

  // The picture at this address is already known, so carol's rows, added after it, must have it
  // from the start, and the request count below stays at 1.
  avatar("carol", url);
  ASSERT_TRUE(settled());
  joins_arena("carol");
  joins_room("carol", 0);
  EXPECT_EQ(arena_avatar("carol"), shown);
  EXPECT_EQ(room_avatar("carol"), shown);
  EXPECT_EQ(server.requests("/wide.png"), 1);
  joins_arena("dave");
  EXPECT_EQ(arena_avatar("dave"), nullptr) << "a user with no picture";
}

TEST_F(AvatarsTest, OneAddressIsFetchedOnceASession) {
  server.serve("/shared.png", HttpOk("image/png", picture_of(40, 40)));
  add_contact("bob");
  add_contact("carol");
  const std::string url = server.url("/shared.png");
  // The two messages follow each other without a wait, so the second can find the first fetch
  // still running. The third, below, comes after it has ended. Neither may cause another request.
  avatar("bob", url);
  avatar("carol", url);
  ASSERT_TRUE(settled());
  avatar("bob", url);
  ASSERT_TRUE(settled());
  EXPECT_EQ(server.requests("/shared.png"), 1);
  EXPECT_NE(row_avatar("bob"), nullptr);
  EXPECT_NE(row_avatar("carol"), nullptr);
  // A contact added later shows what the session knows of them.
  gtk_list_store_clear(user_list);
  add_contact("carol");
  EXPECT_NE(row_avatar("carol"), nullptr);
}

TEST_F(AvatarsTest, ACachedPictureIsShownWithoutFetching) {
  // Nothing is served at this path, so the picture can come only from the file put into the cache
  // below.
  const std::string url = server.url("/cached.png");
  const std::string png = picture_of(20, 30);
  ASSERT_TRUE(g_file_set_contents(AvatarCachePath(url).c_str(), png.data(), gssize(png.size()), nullptr));
  add_contact("bob");
  avatar("bob", url);
  ASSERT_TRUE(settled());
  EXPECT_EQ(server.requests("/cached.png"), 0);
  EXPECT_NE(row_avatar("bob"), nullptr);
  ASSERT_NE(AvatarOf("bob"), nullptr);
  // 20x30 already fits the square and must not be enlarged.
  EXPECT_EQ(gdk_pixbuf_get_width(AvatarOf("bob")), 20);
  EXPECT_EQ(gdk_pixbuf_get_height(AvatarOf("bob")), 30);
}

TEST_F(AvatarsTest, ABrokenCachedCopyIsFetchedAgain) {
  server.serve("/again.png", HttpOk("image/png", picture_of(10, 10)));
  const std::string url = server.url("/again.png");
  // The -1 lets GLib take the length from the closing NUL. The file exists under the right name
  // but does not decode, so its mere presence must not stop the fetch.
  ASSERT_TRUE(g_file_set_contents(AvatarCachePath(url).c_str(), "not a picture", -1, nullptr));
  add_contact("bob");
  avatar("bob", url);
  ASSERT_TRUE(settled());
  EXPECT_EQ(server.requests("/again.png"), 1);
  EXPECT_NE(row_avatar("bob"), nullptr);
}

TEST_F(AvatarsTest, ARefusedPictureKeepsTheDefaultAndSaysNothing) {
  // The body exceeds the limit by 4096 bytes. The eight bytes of the PNG signature replace eight
  // of the filler, so the length stays the same and the start looks like a picture.
  std::string big(kAvatarMaxBytes + 4096, 'x');
  big.replace(0, 8, "\x89PNG\r\n\x1a\n");
  const std::string png = picture_of(16, 16);
  struct Case {
    const char *what;
    std::string path;  // served, or empty when the address is `url`
    std::string answer;
    std::string url;
    // The number of requests the server must have seen for `path`: one try and no retry.
    int requests;
    size_t trickle = 0;  // bytes sent each 100 ms; 0: all at once
  };
  // The cases cover how the server answers, what it sends and which address is named. At one byte
  // each 100 ms, the 3000 ms timeout lets through about 30 bytes, less than any PNG. The body of
  // unsaid length carries no Content-Length, so only counting the bytes as they arrive can stop
  // it.
  const Case cases[] = {
      {"a server that never answers", "/slow.png", PictureServer::kHold, "", 1},
      // The limit is on the whole fetch, not on the wait for each byte.
      {"a server that trickles its answer", "/trickle.png", HttpOk("image/png", png), "", 1, 1},
      {"a body longer than the limit, said so", "/big.png", HttpOk("image/png", big), "", 1},
      {"a body longer than the limit, unsaid", "/endless.png",
       HttpResponse("200 OK", "Content-Type: image/png\r\n", big), "", 1},
      {"not a picture", "/text.png", HttpOk("text/plain", "hello, world\n"), "", 1},
      {"a picture wider than the limit", "/wide.png", HttpOk("image/png", picture_of(4100, 2)), "", 1},
      {"a picture that claims 30000x30000 pixels", "/bomb.png",
       HttpOk("image/png", PngHeaderClaiming(30000, 30000)), "", 1},
      {"a redirect to a file", "/redirect.png",
       HttpResponse("302 Found", "Location: file:///etc/passwd\r\nContent-Length: 0\r\n", ""), "", 1},
      {"a redirect to ftp", "/ftp.png",
       HttpResponse("302 Found", "Location: ftp://127.0.0.1/bob.png\r\nContent-Length: 0\r\n", ""), "", 1},
      {"a picture behind an error status", "/missing.png", HttpWithLength("404 Not Found", "image/png", png), "", 1},
      {"an ftp address", "", "", "ftp://127.0.0.1/bob.png", 0},
      {"a file address", "", "", "file:///etc/passwd", 0},
      {"no address", "", "", "", 0},
      {"no host", "", "", "http:///bob.png", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Every case uses the same user, so what the previous one left in the lists or in memory has
    // to go first.
    ForgetAvatars();
    gtk_list_store_clear(user_list);
    ClearRows(user_vect_list);
    add_contact("bob");
    joins_arena("bob");
    if (!c.path.empty() && c.trickle) server.serve_slowly(c.path, c.answer, c.trickle, 100);
    if (!c.path.empty() && !c.trickle) server.serve(c.path, c.answer);
    const std::string url = c.path.empty() ? c.url : server.url(c.path);
    avatar("bob", url);
    bool beat = false;
    ASSERT_TRUE(settled(&beat));
    // The server that never answers holds the read longest: the loop goes
    // on meanwhile.
    if (c.requests && c.answer == PictureServer::kHold) {
      EXPECT_TRUE(beat) << "the main loop ran nothing else while the picture was read";
    }
    EXPECT_EQ(row_avatar("bob"), nullptr);
    EXPECT_EQ(arena_avatar("bob"), nullptr);
    EXPECT_EQ(AvatarOf("bob"), nullptr);
    // The cases without a path name an address that is not the server's, so there is no count to
    // ask for.
    if (!c.path.empty()) {
      EXPECT_EQ(server.requests(c.path), c.requests);
    }
    // A refused picture must not be kept, or a later lookup in the cache would find it.
    EXPECT_EQ(cache_files(), std::vector<std::string>{});
    EXPECT_EQ(chat_text(), "");
  }
}

TEST_F(AvatarsTest, AnotherAddressIsNotTheUsersPictureUntilItComes) {
  server.serve("/first.png", HttpOk("image/png", picture_of(8, 8)));
  server.serve("/second.png", PictureServer::kHold);
  add_contact("bob");
  avatar("bob", server.url("/first.png"));
  ASSERT_TRUE(settled());
  ASSERT_NE(row_avatar("bob"), nullptr);
  joins_arena("bob");
  ASSERT_NE(arena_avatar("bob"), nullptr);
  avatar("bob", server.url("/second.png"));
  // Looked at before settled(): the old picture has to go as soon as the new address is announced,
  // not when the fetch ends.
  EXPECT_EQ(row_avatar("bob"), nullptr);
  EXPECT_EQ(arena_avatar("bob"), nullptr);
  EXPECT_EQ(AvatarOf("bob"), nullptr);
  // The second answer never comes, so this lasts until the fetch times out. The first picture must
  // not return then.
  ASSERT_TRUE(settled());
  EXPECT_EQ(row_avatar("bob"), nullptr);
}

TEST_F(AvatarsTest, TheProfileWindowShowsAKnownPicture) {
  server.serve("/eve.png", HttpOk("image/png", picture_of(90, 90)));
  avatar("eve", server.url("/eve.png"));
  ASSERT_TRUE(settled());
  // Sends a profile message, finds the window it opened and returns the image among the direct
  // children of its content area, or null when there is none. A missing window is recorded as a
  // failure, so that null is not mistaken for a profile without a picture.
  auto profile_image = [this](const std::string &user) -> GtkWidget * {
    USER_PROFILE p{t(user), 30, t("DSL"), t("Lyon"), 1, t("")};
    on_receive_thread([&] { onEvent(WEX_USER_PROFILE, &p, int(sizeof p)); });
    GtkWidget *window = ProfileWindow(user);
    EXPECT_NE(window, nullptr);
    GList *children = window ? gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(window))))
                             : nullptr;
    GtkWidget *image = nullptr;
    for (GList *c = children; c; c = c->next)
      if (GTK_IS_IMAGE(c->data)) image = GTK_WIDGET(c->data);
    // Only the list belongs to the caller; the widgets stay the container's, so `image` is still
    // good afterwards.
    g_list_free(children);
    return image;
  };
  GtkWidget *image = profile_image("eve");
  ASSERT_NE(image, nullptr);
  // The window shows the session's own copy, at the size AvatarOf() gives by default, rather than
  // one scaled again.
  EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(image)), AvatarOf("eve"));
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(image)), "Avatar of eve");
  // No picture was ever announced for this user: the window must open, but without an image.
  EXPECT_EQ(profile_image("mallory"), nullptr);
}

// The Avatar column shows the own picture over the default one, which tells
// online from offline alone until the own picture comes; after that an
// offline contact's is greyed.
TEST_F(AvatarsTest, TheAvatarColumnShowsTheOwnPictureOverTheDefault) {
  GtkTreeViewColumn *column = gtk_tree_view_get_column(GTK_TREE_VIEW(widget("msg_list")), 0);
  ASSERT_NE(column, nullptr);
  EXPECT_STREQ(gtk_tree_view_column_get_title(column), "Avatar");
  GdkPixbuf *own = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
  // Own picture and online state are combined in all four ways. Only the offline contact with an
  // own picture is insensitive, because the default pictures already differ between online and
  // offline.
  const struct {
    const char *what;
    GdkPixbuf *own;
    gint online;
    GdkPixbuf *shown;
    gboolean sensitive;
  } cases[] = {
      {"online, no picture yet", nullptr, 1, default_pixmap_online, TRUE},
      {"offline, no picture yet", nullptr, 0, default_pixmap, TRUE},
      {"online with a picture", own, 1, own, TRUE},
      {"offline with a picture", own, 0, own, FALSE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    gtk_list_store_clear(user_list);
    GtkTreeIter iter;
    // The row goes straight into the store instead of through messages, so that each combination
    // can be set up exactly. The store takes its own reference to `own`.
    gtk_list_store_insert_with_values(user_list, &iter, -1, USER_NICK, "bob", USER_PICTURE,
                                      c.online ? default_pixmap_online : default_pixmap, USER_ONLINE, c.online,
                                      USER_AVATAR, c.own, -1);
    // Makes the column fill its renderers from this row, so that their properties can be read
    // without drawing the window.
    gtk_tree_view_column_cell_set_cell_data(column, GTK_TREE_MODEL(user_list), &iter, FALSE, FALSE);
    GList *cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    ASSERT_EQ(g_list_length(cells), 1u);
    GdkPixbuf *shown = nullptr;
    gboolean sensitive = FALSE;
    // g_object_get adds a reference to the pixbuf, which is dropped at the end of the pass.
    g_object_get(cells->data, "pixbuf", &shown, "sensitive", &sensitive, nullptr);
    g_list_free(cells);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(sensitive, c.sensitive);
    if (shown) g_object_unref(shown);
  }
  gtk_list_store_clear(user_list);
  // Drops the reference from gdk_pixbuf_new; the store gave up its own when it was cleared.
  g_object_unref(own);
}

// --- the checks on their own ---------------------------------------------------------

TEST(AvatarChecks, OnlyHttpAndHttpsAddressesWithAHostAreFetched) {
  const struct {
    const char *url;
    bool allowed;
  } cases[] = {
      {"http://avatars.example/bob.png", true}, {"https://avatars.example/bob.png", true},
      {"HTTPS://avatars.example:8443/b?c=d", true}, {"ftp://avatars.example/bob.png", false},
      {"file:///etc/passwd", false},           {"data:image/png;base64,AAAA", false},
      {"javascript:alert(1)", false},          {"http:///bob.png", false},
      {"avatars.example/bob.png", false},      {"", false},
  };
  for (const auto &c : cases) EXPECT_EQ(AvatarAddressAllowed(c.url), c.allowed) << c.url;
}

TEST(AvatarChecks, TheCacheNameIsTheAddressesHash) {
  // The expected name is written out, so a change in how names are made fails here; after such a
  // change, pictures kept earlier would no longer be found.
  EXPECT_EQ(AvatarCacheName("http://avatars.example/bob.png"),
            "333702b82bb8f19d050acf0f898ddb28dc493948dd36a9111787df2012580320.png");
  // Nothing of the address reaches the file name.
  EXPECT_EQ(AvatarCacheName("http://x/../../.bashrc").find('/'), std::string::npos);
}

TEST(AvatarChecks, DeclaredSizesBeyondTheLimitAreRefused) {
  // The limit is inclusive and applies to each side by itself: 4096x4096 passes, while 4097x1 is
  // refused in spite of its few pixels. Zero and negative sides are refused as well.
  const struct {
    int width, height;
    bool allowed;
  } cases[] = {{1, 1, true},       {4096, 4096, true}, {4097, 1, false}, {1, 4097, false},
               {30000, 30000, false}, {0, 10, false},   {10, -1, false}};
  for (const auto &c : cases) EXPECT_EQ(AvatarSizeAllowed(c.width, c.height), c.allowed) << c.width << "x" << c.height;
}

TEST(AvatarChecks, OnlySmallPicturesOfTheCommonFormatsAreDecoded) {
  // The BMP is a sound picture that GdkPixbuf can write, so it is refused for its format and not
  // for damage. The 30000x30000 case has to be refused for the size its header claims.
  const struct {
    const char *what;
    std::string bytes;
    int width, height;  // 0: refused
    const char *why;    // part of the reason, when refused
  } cases[] = {
      {"a PNG", picture_of(200, 100), 64, 32, ""},
      {"a JPEG", picture_of(30, 60, "jpeg"), 30, 60, ""},
      // What the end-to-end tests serve.
      {"a PNG of stored blocks", SolidPng(40, 20, 0xcc3333), 40, 20, ""},
      {"a BMP", picture_of(30, 30, "bmp"), 0, 0, "not a PNG, JPEG or GIF"},
      {"a PNG too high", picture_of(2, 4097), 0, 0, "2x4097"},
      {"a header that claims 30000x30000", PngHeaderClaiming(30000, 30000), 0, 0, "30000x30000"},
      {"text", "hello", 0, 0, ""},
      {"nothing", "", 0, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    GdkPixbuf *p = DecodeAvatar(reinterpret_cast<const guint8 *>(c.bytes.data()), c.bytes.size(), &why);
    if (!c.width) {
      EXPECT_EQ(p, nullptr);
      EXPECT_NE(why, "");
      // An empty `why` in the table is found in any text; for those cases the check above, that
      // some reason was given, is the one that counts.
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      continue;
    }
    ASSERT_NE(p, nullptr) << why;
    EXPECT_EQ(gdk_pixbuf_get_width(p), c.width);
    EXPECT_EQ(gdk_pixbuf_get_height(p), c.height);
    // Each decoded picture is the caller's to release.
    g_object_unref(p);
  }
}

TEST(AvatarChecks, PicturesAreScaledDownWithinTheirSquareOnly) {
  // The longer side is brought down to `side` and the other follows: 200x100 in 64 gives 64 and
  // 100 * 64 / 200 = 32. For 4096x1 the height would come to 64 / 4096, far below one pixel, and
  // is held at 1. 20x30 fits already and keeps its size.
  const struct {
    int width, height, side, shown_width, shown_height;
  } cases[] = {{64, 64, 64, 64, 64},   {20, 30, 64, 20, 30},   {200, 100, 64, 64, 32},
               {100, 200, 64, 32, 64}, {4096, 1, 64, 64, 1},   {1, 4096, 32, 1, 32},
               {64, 32, 32, 32, 16}};
  for (const auto &c : cases) {
    int w = 0, h = 0;
    AvatarShownSize(c.width, c.height, c.side, &w, &h);
    EXPECT_EQ(w, c.shown_width) << c.width << "x" << c.height << " in " << c.side;
    EXPECT_EQ(h, c.shown_height) << c.width << "x" << c.height << " in " << c.side;
  }
}

}  // namespace
