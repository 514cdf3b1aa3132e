// SPDX-License-Identifier: GPL-2.0-or-later
// Widget lookup by name and the picture search path, with real widgets and
// real picture files.

#include "support.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gtk_fixture.h"

// The search path itself, so a test can run with a path of its own.
extern GList *pixmaps_directories;

namespace {

// Collects the warnings our own code logs (the default log domain) while it lives.
class WarningCatcher {
 public:
  WarningCatcher() {
    id_ = g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, &WarningCatcher::keep, this);
  }
  ~WarningCatcher() { g_log_remove_handler(nullptr, id_); }
  const std::vector<std::string> &messages() const { return messages_; }

 private:
  static void keep(const gchar *, GLogLevelFlags, const gchar *message, gpointer self) {
    static_cast<WarningCatcher *>(self)->messages_.emplace_back(message);
  }
  guint id_;
  std::vector<std::string> messages_;
};

// A directory of its own under the system's temporary directory, removed with
// everything in it at the end.
class TempDir {
 public:
  TempDir() : path_(g_dir_make_tmp("ziruza-support-XXXXXX", nullptr)) {}
  ~TempDir() {
    remove_tree(path_);
    g_free(path_);
  }
  const gchar *path() const { return path_; }
  std::string sub(const char *name) const {
    gchar *p = g_build_filename(path_, name, nullptr);
    std::string s(p);
    g_free(p);
    return s;
  }

 private:
  static void remove_tree(const gchar *path) {
    if (g_file_test(path, G_FILE_TEST_IS_DIR)) {
      GDir *dir = g_dir_open(path, 0, nullptr);
      while (const gchar *name = g_dir_read_name(dir)) {
        gchar *child = g_build_filename(path, name, nullptr);
        remove_tree(child);
        g_free(child);
      }
      g_dir_close(dir);
    }
    g_remove(path);
  }
  gchar *path_;
};

// Writes a `size` by `size` PNG, so a test can tell pictures apart by size.
void write_png(const std::string &path, int size) {
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pixbuf, 0x3b82f6ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr)) << path;
  g_object_unref(pixbuf);
}

void make_dir(const std::string &path) { ASSERT_EQ(0, g_mkdir_with_parents(path.c_str(), 0700)); }

// Runs the body in `dir` as the current directory, and goes back afterwards.
class InDirectory {
 public:
  explicit InDirectory(const gchar *dir) : old_(g_get_current_dir()) { EXPECT_EQ(0, chdir(dir)); }
  ~InDirectory() {
    EXPECT_EQ(0, chdir(old_));
    g_free(old_);
  }

 private:
  gchar *old_;
};

int image_width(GtkWidget *image) {
  if (gtk_image_get_storage_type(GTK_IMAGE(image)) != GTK_IMAGE_PIXBUF) return -1;
  return gdk_pixbuf_get_width(gtk_image_get_pixbuf(GTK_IMAGE(image)));
}

// Drops a widget made for a test that no container took.
void drop(GtkWidget *widget) {
  g_object_ref_sink(widget);
  g_object_unref(widget);
}

using SupportLookup = GtkTest;
using PictureSearch = GtkTest;
using PictureFiles = GtkTest;

// A window named the way the window builders name theirs.
struct NamedWindow {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *box = gtk_vbox_new(FALSE, 0);
  GtkWidget *entry = gtk_entry_new();
  GtkWidget *status = gtk_statusbar_new();
  GtkWidget *menu_button = gtk_button_new_with_label("menu");

  NamedWindow() {
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), status, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), menu_button, FALSE, FALSE, 0);
    g_object_set_data(G_OBJECT(window), "main_window", window);
    name("main_box", box);
    name("chat_entry", entry);
    name("statusbar", status);
    name("menu_button", menu_button);
  }
  ~NamedWindow() { gtk_widget_destroy(window); }
  void name(const char *key, GtkWidget *widget) {
    g_object_set_data_full(G_OBJECT(window), key, g_object_ref(widget), g_object_unref);
  }
};

TEST_F(SupportLookup, ChildFindsSiblingAndTopLevel) {
  NamedWindow w;
  WarningCatcher warnings;
  EXPECT_EQ(w.status, lookup_widget(w.entry, "statusbar"));
  EXPECT_EQ(w.entry, lookup_widget(w.status, "chat_entry"));
  EXPECT_EQ(w.window, lookup_widget(w.entry, "main_window"));
  EXPECT_EQ(w.box, lookup_widget(w.window, "main_box"));
  EXPECT_TRUE(warnings.messages().empty());
}

TEST_F(SupportLookup, UnknownNameGivesNullAndWarning) {
  NamedWindow w;
  WarningCatcher warnings;
  EXPECT_EQ(nullptr, lookup_widget(w.entry, "address_entry"));
  ASSERT_EQ(1u, warnings.messages().size());
  EXPECT_EQ("Widget not found: address_entry", warnings.messages()[0]);
}

TEST_F(SupportLookup, NameOfAnotherWindowIsNotFound) {
  NamedWindow a, b;
  WarningCatcher warnings;
  GtkWidget *label = gtk_label_new("only in a");
  a.name("only_label", label);
  EXPECT_EQ(nullptr, lookup_widget(b.entry, "only_label"));
  EXPECT_EQ(1u, warnings.messages().size());
  drop(label);
}

// A menu sits in a popup window of its own; the climb must go through the
// widget it is attached to, or through "GladeParentKey" when it has none.
TEST_F(SupportLookup, MenuItemReachesTheWindow) {
  NamedWindow w;
  GtkWidget *attached = gtk_menu_new();
  GtkWidget *item = gtk_menu_item_new_with_label("Kick");
  gtk_menu_shell_append(GTK_MENU_SHELL(attached), item);
  gtk_menu_attach_to_widget(GTK_MENU(attached), w.menu_button, nullptr);

  // A menu attached to nothing is owned by whoever made it.
  GtkWidget *popup = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  GtkWidget *popup_item = gtk_menu_item_new_with_label("Ban");
  gtk_menu_shell_append(GTK_MENU_SHELL(popup), popup_item);
  g_object_set_data(G_OBJECT(popup), "GladeParentKey", w.window);

  WarningCatcher warnings;
  EXPECT_EQ(w.entry, lookup_widget(item, "chat_entry"));
  EXPECT_EQ(w.window, lookup_widget(attached, "main_window"));
  EXPECT_EQ(w.status, lookup_widget(popup_item, "statusbar"));
  EXPECT_TRUE(warnings.messages().empty());

  gtk_widget_destroy(popup);
  g_object_unref(popup);
  gtk_widget_destroy(attached);
}

// Start-up adds the installed directory first and "./pixmaps" last.
TEST_F(PictureSearch, LocalDirectoryWinsOverInstalledOne) {
  TempDir tmp;
  make_dir(tmp.sub("installed"));
  make_dir(tmp.sub("work/pixmaps"));
  write_png(tmp.sub("installed/search_order.png"), 5);
  write_png(tmp.sub("installed/only_installed.png"), 7);
  write_png(tmp.sub("work/pixmaps/search_order.png"), 3);

  InDirectory here(tmp.sub("work").c_str());
  add_pixmap_directory(tmp.sub("installed").c_str());
  add_pixmap_directory("./pixmaps");

  gchar *found = find_pixmap_file("search_order.png");
  EXPECT_STREQ("./pixmaps/search_order.png", found);
  g_free(found);

  GdkPixbuf *pixbuf = create_pixbuf("search_order.png");
  ASSERT_NE(nullptr, pixbuf);
  EXPECT_EQ(3, gdk_pixbuf_get_width(pixbuf));
  g_object_unref(pixbuf);

  GtkWidget *image = create_pixmap(nullptr, "search_order.png");
  EXPECT_EQ(3, image_width(image));
  drop(image);

  // A name that only the installed directory holds still comes from there.
  found = find_pixmap_file("only_installed.png");
  EXPECT_EQ(tmp.sub("installed/only_installed.png"), found ? found : "");
  g_free(found);
  GtkWidget *fallback = create_pixmap(nullptr, "only_installed.png");
  EXPECT_EQ(7, image_width(fallback));
  drop(fallback);
}

TEST_F(PictureSearch, MissingPictureWarnsAndGoesOn) {
  WarningCatcher warnings;
  EXPECT_EQ(nullptr, find_pixmap_file("no_such_picture.png"));
  EXPECT_TRUE(warnings.messages().empty());

  GtkWidget *image = create_pixmap(nullptr, "no_such_picture.png");
  ASSERT_TRUE(GTK_IS_IMAGE(image));
  EXPECT_EQ(GTK_IMAGE_EMPTY, gtk_image_get_storage_type(GTK_IMAGE(image)));
  drop(image);
  EXPECT_EQ(nullptr, create_pixbuf("no_such_picture.bmp"));

  ASSERT_EQ(2u, warnings.messages().size());
  EXPECT_EQ("Couldn't find pixmap file: no_such_picture.png", warnings.messages()[0]);
  EXPECT_EQ("Couldn't find pixmap file: no_such_picture.bmp", warnings.messages()[1]);
}

// An empty name joined to a directory names the directory itself, which
// exists: the lookup must not even start.
TEST_F(PictureSearch, EmptyNameIsQuiet) {
  WarningCatcher warnings;
  testing::internal::CaptureStderr();
  GtkWidget *image = create_pixmap(nullptr, "");
  GdkPixbuf *pixbuf = create_pixbuf("");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(GTK_IS_IMAGE(image));
  EXPECT_EQ(GTK_IMAGE_EMPTY, gtk_image_get_storage_type(GTK_IMAGE(image)));
  drop(image);
  EXPECT_EQ(nullptr, pixbuf);
  EXPECT_EQ("", err);
  EXPECT_TRUE(warnings.messages().empty());
}

TEST_F(PictureSearch, UndecodableFileReportsOnStderr) {
  TempDir tmp;
  const std::string broken = tmp.sub("undecodable.png");
  ASSERT_TRUE(g_file_set_contents(broken.c_str(), "not a picture at all", -1, nullptr));
  add_pixmap_directory(tmp.path());

  WarningCatcher warnings;
  testing::internal::CaptureStderr();
  GdkPixbuf *pixbuf = create_pixbuf("undecodable.png");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(nullptr, pixbuf);
  const std::string expected = "Failed to load pixbuf file: " + broken + ": ";
  EXPECT_EQ(0u, err.rfind(expected, 0)) << err;
  EXPECT_GT(err.size(), expected.size() + 1) << "the loader's reason is missing: " << err;
  EXPECT_EQ('\n', err.back());
  EXPECT_TRUE(warnings.messages().empty());
}

// The globals that load_shared_pictures() fills.
GdkPixbuf **const kSharedSlots[] = {
    &default_pixmap,          &default_pixmap_online,      &default_arena_no_pass,
    &default_arena_pass,      &default_user_arena_no_pass, &default_user_arena_pass,
    &pixmap_idle_user,        &pixmap_busy_user,           &pixmap_host_user,
    &pixmap_dedicated_user,
};
constexpr size_t kSharedCount = G_N_ELEMENTS(kSharedSlots);

// Loads the shared pictures from `dir` alone, and puts the search path and
// the process's own pictures back at the end.
class SharedPicturesFrom {
 public:
  explicit SharedPicturesFrom(const gchar *dir) : saved_path_(pixmaps_directories) {
    for (size_t i = 0; i < kSharedCount; i++) saved_[i] = *kSharedSlots[i];
    pixmaps_directories = nullptr;
    add_pixmap_directory(dir);
    WarningCatcher catcher;
    load_shared_pictures();
    warnings = catcher.messages();
  }
  ~SharedPicturesFrom() {
    g_list_free_full(pixmaps_directories, g_free);
    pixmaps_directories = saved_path_;
    for (size_t i = 0; i < kSharedCount; i++) {
      if (*kSharedSlots[i]) g_object_unref(*kSharedSlots[i]);
      *kSharedSlots[i] = saved_[i];
    }
  }
  // Each slot's picture width, -1 for an empty slot.
  std::vector<int> widths() const {
    std::vector<int> out;
    for (GdkPixbuf **slot : kSharedSlots) out.push_back(*slot ? gdk_pixbuf_get_width(*slot) : -1);
    return out;
  }
  std::vector<std::string> warnings;

 private:
  GList *saved_path_;
  GdkPixbuf *saved_[kSharedCount];
};

const std::string kMissing = "Couldn't find pixmap file: ";

// The files the shared pictures are asked for, as a search path without
// any of them tells.
std::vector<std::string> shared_picture_files() {
  TempDir empty;
  SharedPicturesFrom loaded(empty.path());
  std::vector<std::string> files;
  for (const std::string &w : loaded.warnings) {
    EXPECT_EQ(0u, w.rfind(kMissing, 0)) << w;
    files.push_back(w.substr(kMissing.size()));
  }
  EXPECT_EQ(loaded.widths(), std::vector<int>(kSharedCount, -1));
  return files;
}

// Every slot asks for a file of its own, and each of those files is in
// the repository's pictures and decodes.
TEST_F(PictureSearch, EverySharedPictureHasAFileOfItsOwnThatExists) {
  const std::vector<std::string> files = shared_picture_files();
  ASSERT_EQ(files.size(), kSharedCount) << "one warning for each empty slot";
  std::vector<std::string> distinct = files;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << "two slots share a file";
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    gchar *path = g_build_filename(PIXMAPS_DIR, file.c_str(), nullptr);
    GError *error = nullptr;
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(path, &error);
    g_free(path);
    EXPECT_NE(nullptr, pixbuf) << (error ? error->message : "");
    if (pixbuf) g_object_unref(pixbuf);
    g_clear_error(&error);
  }
  SharedPicturesFrom repository(PIXMAPS_DIR);
  EXPECT_EQ(repository.warnings, std::vector<std::string>{});
  for (int width : repository.widths()) EXPECT_GT(width, 0);
}

// Each slot gets the picture of its own file: with each file drawn at a
// size of its own, a missing one leaves exactly the slot that showed its
// size empty, warns of it alone, and every other slot keeps its picture.
TEST_F(PictureSearch, AMissingSharedPictureLeavesOnlyItsSlotEmpty) {
  const std::vector<std::string> files = shared_picture_files();
  ASSERT_EQ(files.size(), kSharedCount);
  auto size_of = [](size_t file) { return int(file) + 2; };
  std::vector<int> all;
  {
    TempDir tmp;
    for (size_t f = 0; f < files.size(); f++) write_png(tmp.sub(files[f].c_str()), size_of(f));
    SharedPicturesFrom loaded(tmp.path());
    EXPECT_EQ(loaded.warnings, std::vector<std::string>{});
    all = loaded.widths();
  }
  for (size_t missing = 0; missing < files.size(); missing++) {
    SCOPED_TRACE(files[missing]);
    TempDir tmp;
    for (size_t f = 0; f < files.size(); f++)
      if (f != missing) write_png(tmp.sub(files[f].c_str()), size_of(f));
    SharedPicturesFrom loaded(tmp.path());
    EXPECT_EQ(loaded.warnings, std::vector<std::string>{kMissing + files[missing]});
    std::vector<int> expected = all;
    std::replace(expected.begin(), expected.end(), size_of(missing), -1);
    EXPECT_EQ(loaded.widths(), expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), -1), 1);
  }
}

// Every picture the windows, the views and start-up name, with the size it is
// drawn for.  A toolbar is 24 px; list rows take 16 to 20 px.
struct Picture {
  const char *file;
  int min_size, max_size;
  bool alpha;
};

const Picture pictures[] = {
    {"icon_msg.png", 24, 24, true},
    {"icon_arena.png", 24, 24, true},
    {"icon_fav.png", 24, 24, true},
    {"icon_diag.png", 24, 24, true},
    {"icon_me_idle.png", 24, 24, true},
    {"icon_me_join.png", 24, 24, true},
    {"icon_me_host.png", 24, 24, true},
    {"icon_me_dedicated.png", 24, 24, true},
    {"icon_exit.png", 24, 24, true},
    {"icon_add_user.png", 24, 24, true},
    {"icon_remove.png", 24, 24, true},
    {"icon_follow.png", 24, 24, true},
    {"icon_info.png", 24, 24, true},
    {"icon_add_arena.png", 24, 24, true},
    {"icon_arena_back2.png", 24, 24, true},
    {"icon_add_fav.png", 24, 24, true},
    {"icon_ban.png", 24, 24, true},
    {"icon_bangame.png", 24, 24, true},
    {"icon_timestamp.png", 24, 24, true},
    {"icon_clear_chat_window.png", 24, 24, true},
    {"icon_save_chat_window.png", 24, 24, true},
    {"icon_diag_small.png", 16, 48, true},
    {"icon_diag_attached_orb.png", 24, 64, true},
    {"icon_diag_ip.png", 24, 64, true},
    {"icon_diag_networkcard.png", 24, 64, true},
    {"icon_diag_stat.png", 24, 64, true},
    {"icon_diag_produtinfo.png", 24, 64, true},
    {"avatar_default.png", 16, 20, true},
    {"avatar_default_online.png", 16, 20, true},
    {"avatar_arena.png", 16, 20, true},
    {"avatar_arena_locked.png", 16, 20, true},
    {"avatar_arena_personal.png", 16, 20, true},
    {"avatar_arena_personal_locked.png", 16, 20, true},
    {"idlearena.bmp", 16, 20, false},
    {"busy.bmp", 16, 20, false},
    {"host.bmp", 16, 20, false},
    {"dedicated.bmp", 16, 20, false},
    {"ziruza.png", 48, 48, true},
    {"ziruza-128.png", 128, 128, true},
};

TEST_F(PictureFiles, EveryNamedPictureExistsAndDecodes) {
  WarningCatcher warnings;
  for (const Picture &p : pictures) {
    SCOPED_TRACE(p.file);
    gchar *path = g_build_filename(PIXMAPS_DIR, p.file, nullptr);
    GError *error = nullptr;
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(path, &error);
    g_free(path);
    ASSERT_NE(nullptr, pixbuf) << (error ? error->message : "");
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    EXPECT_EQ(w, h);
    EXPECT_GE(w, p.min_size);
    EXPECT_LE(w, p.max_size);
    EXPECT_EQ(p.alpha, bool(gdk_pixbuf_get_has_alpha(pixbuf)));
    g_object_unref(pixbuf);
  }
  EXPECT_TRUE(warnings.messages().empty());
}

// The activity picture and its frames replace one another in one image
// widget, so they must all be the same size.
TEST_F(PictureFiles, ActivityFramesMatchTheStillPicture) {
  GdkPixbuf *still = create_pixbuf("quarn.gif");
  ASSERT_NE(nullptr, still);
  const int w = gdk_pixbuf_get_width(still), h = gdk_pixbuf_get_height(still);
  EXPECT_GE(w, 16);
  EXPECT_LE(w, 32);
  g_object_unref(still);
  for (int i = 1; i <= 8; ++i) {
    char name[16];
    snprintf(name, sizeof name, "orb%d.png", i);
    SCOPED_TRACE(name);
    GdkPixbuf *frame = create_pixbuf(name);
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(w, gdk_pixbuf_get_width(frame));
    EXPECT_EQ(h, gdk_pixbuf_get_height(frame));
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(frame));
    g_object_unref(frame);
  }
}

// The start-up window and the login dialog show the splash across their top.
TEST_F(PictureFiles, SplashIsAWideBanner) {
  GdkPixbuf *splash = create_pixbuf("wex_launch.bmp");
  ASSERT_NE(nullptr, splash);
  EXPECT_GE(gdk_pixbuf_get_width(splash), 300);
  EXPECT_LE(gdk_pixbuf_get_width(splash), 420);
  EXPECT_GE(gdk_pixbuf_get_height(splash), 90);
  EXPECT_LE(gdk_pixbuf_get_height(splash), 150);
  g_object_unref(splash);
}

}  // namespace
