// SPDX-License-Identifier: GPL-2.0-or-later
#include "gtk_fixture.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "chat_pane.h"
#include "gtk_start.h"
#include "support.h"

namespace {

// Lets a test drive GTK widgets from its own thread and read back what they show. hold_gtk()
// starts GTK if needed and takes the GDK lock, and release_gtk() handles what is pending before
// letting go, so the helpers between them run with the lock held. The waiting helpers build on
// pump_events(), and pump_until() adds round trips to the X server. Separately, a ComplaintWatch
// routes the log messages of these domains into one shared list with a mutex of its own and turns
// them into test failures when it ends.
const char *const kWatchedDomains[] = {"Gtk", "Gdk", "GLib-GObject", "GLib", "Pango", "GdkPixbuf"};
std::mutex complaints_lock;
std::vector<std::string> complaints;

// GLib calls this on whichever thread logged the message, hence the mutex. It only stores the
// text; the watch's destructor reports it.
void collect(const gchar *domain, GLogLevelFlags, const gchar *message, gpointer) {
  std::lock_guard<std::mutex> hold(complaints_lock);
  complaints.push_back(std::string(domain ? domain : "") + ": " + (message ? message : ""));
}

}  // namespace

// GTK comes up once per process, and only when a test runs, so that
// listing the tests needs no display.
void hold_gtk() {
  // The start is tried once and its result remembered, so without a display every later call fails
  // here too, before the lock is taken.
  static const bool started = start_front_end_gtk(PIXMAPS_DIR);
  ASSERT_TRUE(started) << "no X display: run under tests/xvfb-run-test";
  gdk_threads_enter();
}

void release_gtk() {
  pump_events();
  gdk_threads_leave();
}

void GtkTest::SetUp() {
  ASSERT_NO_FATAL_FAILURE(hold_gtk());
  // Set only once the lock is held: googletest runs TearDown() even after a fatal failure in
  // SetUp(), and must not then release a lock that was never taken.
  holding_ = true;
}

void GtkTest::TearDown() {
  if (holding_) release_gtk();
  holding_ = false;
}

// Also until the lines the passes gathered are in the chat pane, which
// puts them in at the next frame.
void pump_events() {
  while (gtk_events_pending() || ChatPaneHolding()) gtk_main_iteration();
}

bool pump_until(const std::function<bool()> &done, guint limit_seconds) {
  const gint64 limit = g_get_monotonic_time() + gint64(limit_seconds) * G_USEC_PER_SEC;
  for (;;) {
    pump_events();
    // Waits until the server has processed every request sent so far. The events this brings in
    // are handled by the second pump, before `done` is asked.
    gdk_display_sync(gdk_display_get_default());
    pump_events();
    // Asked before the clock is checked, so a condition that already holds succeeds even with a
    // limit of 0.
    if (done()) return true;
    if (g_get_monotonic_time() >= limit) return false;
    g_usleep(2000);
  }
}

bool laid_out(GtkWidget *window) {
  GdkWindow *gdk = gtk_widget_get_window(window);
  if (!gdk || !gtk_widget_get_mapped(window) || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_WITHDRAWN))
    return false;
  gint width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
  // An unset default size is -1, so the requisition wins. A default of 300x200 with contents
  // needing 340x150 gives 340x200, which both the server's window and GTK's allocation must match.
  width = MAX(width, window->requisition.width);
  height = MAX(height, window->requisition.height);
  gint shown_width = 0, shown_height = 0;
  gdk_window_get_geometry(gdk, nullptr, nullptr, &shown_width, &shown_height, nullptr);
  return shown_width == width && shown_height == height && window->allocation.width == width &&
         window->allocation.height == height;
}

void on_receive_thread(const std::function<void()> &work) {
  // The lock must go before the join: work that takes it would otherwise wait for this thread
  // while this thread waits for the work.
  gdk_threads_leave();
  std::thread(work).join();
  gdk_threads_enter();
  pump_events();
}

void TemporaryHome::SetUp() {
  char dir[] = "/tmp/ziruza-home-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  *home_ = dir;
  setenv("HOME", dir, 1);
  // GLib remembers the home directory from the first time it is asked, so this fails if something
  // asked before $HOME was changed.
  ASSERT_EQ(*home_, g_get_home_dir()) << "GLib does not take the home directory from $HOME";
}

void TemporaryHome::TearDown() {
  // Empty when SetUp() could not make the folder, and then there is nothing to remove.
  if (!home_->empty()) remove_tree(*home_);
}

void remove_tree(const std::string &path) {
  std::error_code ec;
  // Only an error gives this value. A path that does not exist counts as 0 removed and passes.
  if (std::filesystem::remove_all(path, ec) == static_cast<std::uintmax_t>(-1))
    ADD_FAILURE() << "could not remove " << path << ": " << ec.message();
}

std::vector<std::string> names_in(const std::string &folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

ComplaintWatch::ComplaintWatch() {
  {
    std::lock_guard<std::mutex> hold(complaints_lock);
    complaints.clear();
  }
  // The handler ids are stored in the order of the domains, because removing one needs both its
  // domain and its id.
  for (const char *domain : kWatchedDomains)
    handlers_.push_back(
        g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), collect, nullptr));
}

ComplaintWatch::~ComplaintWatch() {
  // The handlers go first, so nothing is collected into the list once it is being reported.
  for (size_t i = 0; i < handlers_.size(); i++) g_log_remove_handler(kWatchedDomains[i], handlers_[i]);
  std::lock_guard<std::mutex> hold(complaints_lock);
  for (const std::string &c : complaints) ADD_FAILURE() << c;
  complaints.clear();
}

GtkWidget *widget(const char *name) {
  GtkWidget *w = lookup_widget(main_window, name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

namespace {

// Adds the widget before going down into its children, which gives the parent-first order. The
// children are listed completely before the recursion starts.
void gather(GtkWidget *w, Children which, std::vector<GtkWidget *> *all) {
  all->push_back(w);
  if (!GTK_IS_CONTAINER(w)) return;
  std::vector<GtkWidget *> children;
  auto add = [](GtkWidget *child, gpointer out) { static_cast<std::vector<GtkWidget *> *>(out)->push_back(child); };
  if (which == Children::kWithInternal)
    gtk_container_forall(GTK_CONTAINER(w), add, &children);
  else
    gtk_container_foreach(GTK_CONTAINER(w), add, &children);
  for (GtkWidget *child : children) gather(child, which, all);
}

}  // namespace

std::vector<GtkWidget *> widgets_under(GtkWidget *top, Children which) {
  std::vector<GtkWidget *> all;
  gather(top, which, &all);
  return all;
}

GdkEvent *key_press(GtkWidget *w, guint keyval, guint state) {
  GdkEvent *event = gdk_event_new(GDK_KEY_PRESS);
  // Freeing the event drops a reference to its window, so the event needs one of its own.
  event->key.window = GDK_WINDOW(g_object_ref(w->window));
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = state;
  GdkKeymapKey *keys = nullptr;
  gint n = 0;
  // The first key that yields `keyval` is used. When the keymap has none, the key code stays 0.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n) && n > 0)
    event->key.hardware_keycode = guint16(keys[0].keycode);
  g_free(keys);
  return event;
}

std::string text_of(GtkTextView *view) {
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string copy(text);
  g_free(text);
  return copy;
}

std::string chat_text() { return text_of(GTK_TEXT_VIEW(widget("text_chat"))); }

void empty_chat_pane() {
  GtkTextBuffer *fresh = gtk_text_buffer_new(nullptr);
  gtk_text_view_set_buffer(GTK_TEXT_VIEW(widget("text_chat")), fresh);
  // The view holds its own reference to the new buffer, so the one from its creation is given up
  // here.
  g_object_unref(fresh);
}

std::string statusbar_text() {
  GtkWidget *area = gtk_statusbar_get_message_area(GTK_STATUSBAR(widget("statusbar")));
  GList *children = gtk_container_get_children(GTK_CONTAINER(area));
  std::string text;
  for (GList *l = children; l; l = l->next)
    if (GTK_IS_LABEL(l->data)) text = gtk_label_get_text(GTK_LABEL(l->data));
  g_list_free(children);
  return text;
}

std::vector<std::string> column_values(GtkListStore *store, int column) {
  return column_values(GTK_TREE_MODEL(store), column);
}

std::vector<std::string> column_values(GtkTreeModel *model, int column) {
  std::vector<std::string> values;
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
    gchar *value = nullptr;
    // The column must hold strings: the model hands back a newly allocated copy, freed below, and
    // a null cell becomes an empty string.
    gtk_tree_model_get(model, &iter, column, &value, -1);
    values.push_back(value ? value : "");
    g_free(value);
  }
  return values;
}
