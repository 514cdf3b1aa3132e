// SPDX-License-Identifier: GPL-2.0-or-later
#include "gtk_fixture.h"

#include <thread>

#include "chat_pane.h"
#include "gtk_start.h"
#include "support.h"

namespace {

const char *const kWatchedDomains[] = {"Gtk", "Gdk", "GLib-GObject", "GLib", "Pango", "GdkPixbuf"};
std::mutex complaints_lock;
std::vector<std::string> complaints;

void collect(const gchar *domain, GLogLevelFlags, const gchar *message, gpointer) {
  std::lock_guard<std::mutex> hold(complaints_lock);
  complaints.push_back(std::string(domain ? domain : "") + ": " + (message ? message : ""));
}

}  // namespace

// GTK comes up once per process, and only when a test runs, so that
// listing the tests needs no display.
void hold_gtk() {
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

void on_receive_thread(const std::function<void()> &work) {
  gdk_threads_leave();
  std::thread(work).join();
  gdk_threads_enter();
  pump_events();
}

ComplaintWatch::ComplaintWatch() {
  {
    std::lock_guard<std::mutex> hold(complaints_lock);
    complaints.clear();
  }
  for (const char *domain : kWatchedDomains)
    handlers_.push_back(
        g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), collect, nullptr));
}

ComplaintWatch::~ComplaintWatch() {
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
    gtk_tree_model_get(model, &iter, column, &value, -1);
    values.push_back(value ? value : "");
    g_free(value);
  }
  return values;
}
