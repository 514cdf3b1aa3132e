// SPDX-License-Identifier: GPL-2.0-or-later
#include "dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "gtk_fixture.h"

namespace {

constexpr guint kTickMs = 20;

std::vector<GtkWidget *> children_of_type(GtkWidget *top, GType type) {
  std::vector<GtkWidget *> found;
  for (GtkWidget *w : widgets_under(top))
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) found.push_back(w);
  return found;
}

// The button of the dialog's action area that gives `response`, or null.
GtkWidget *button_for(GtkWidget *dialog, gint response) {
  GtkWidget *found = nullptr;
  GList *buttons = gtk_container_get_children(GTK_CONTAINER(GTK_DIALOG(dialog)->action_area));
  for (GList *l = buttons; l && !found; l = l->next)
    if (gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), GTK_WIDGET(l->data)) == response)
      found = GTK_WIDGET(l->data);
  g_list_free(buttons);
  return found;
}

bool is_open_dialog(GtkWidget *w) {
  return GTK_IS_DIALOG(w) && gtk_widget_get_visible(w) && gtk_window_get_modal(GTK_WINDOW(w));
}

}  // namespace

DialogAnswerer::DialogAnswerer(Reply reply, std::string typed) : reply_(reply), typed_(std::move(typed)) {}

DialogAnswerer::~DialogAnswerer() {
  stop();
  // A dialog that outlived seen_ would have null written into freed memory when destroyed. One
  // already destroyed has nulled its pointer and needs nothing here.
  for (DialogSeen &s : seen_)
    if (s.dialog) g_object_remove_weak_pointer(G_OBJECT(s.dialog), reinterpret_cast<gpointer *>(&s.dialog));
}

void DialogAnswerer::start() {
  // Timeouts added this way run with the GDK lock held, which the GTK calls of a tick need. A
  // second start() keeps the running source.
  if (!source_) source_ = gdk_threads_add_timeout(kTickMs, tick, this);
}

void DialogAnswerer::stop() {
  if (source_) g_source_remove(source_);
  source_ = 0;
  // Removing an idle also deletes its PendingAct, through the destroy function given when it was
  // added.
  for (guint act : act_sources_) g_source_remove(act);
  act_sources_.clear();
}

void DialogAnswerer::run(const std::function<void()> &action) {
  start();
  action();
  stop();
}

// The promise allows a wait with a time limit, which join() lacks. The lock is released first and
// retaken only after the join, because an action that takes the lock could not finish while this
// thread held it.
void DialogAnswerer::run_on_receive_thread(const std::function<void()> &action) {
  start();
  std::promise<void> ended;
  std::future<void> end = ended.get_future();
  gdk_threads_leave();
  std::thread worker([&] {
    action();
    ended.set_value();
  });
  if (end.wait_for(kActionLimit) != std::future_status::ready) {
    fprintf(stderr, "the action was still running %lld s after it started, with its dialogs answered\n",
            static_cast<long long>(kActionLimit.count()));
    abort();
  }
  worker.join();
  gdk_threads_enter();
  stop();
  pump_events();
}

std::vector<std::string> DialogAnswerer::texts() const {
  std::vector<std::string> out;
  for (const DialogSeen &s : seen_)
    if (s.message_box) out.push_back(s.details.empty() ? s.text : s.text + " " + s.details);
  return out;
}

gboolean DialogAnswerer::tick(gpointer self) {
  static_cast<DialogAnswerer *>(self)->answer_open_dialogs();
  return G_SOURCE_CONTINUE;
}

gint DialogAnswerer::response() const {
  switch (reply_) {
    case Reply::kOk: return GTK_RESPONSE_OK;
    case Reply::kCancel: return GTK_RESPONSE_CANCEL;
    case Reply::kYes: return GTK_RESPONSE_YES;
    case Reply::kNo: return GTK_RESPONSE_NO;
    case Reply::kClose: break;
  }
  return GTK_RESPONSE_DELETE_EVENT;
}

DialogSeen &DialogAnswerer::first_look(GtkWidget *dialog) {
  // seen_ and progress_ grow together, so one index serves both.
  seen_.emplace_back();
  progress_.emplace_back();
  progress_.back().seen = std::chrono::steady_clock::now();
  DialogSeen &s = seen_.back();
  s.dialog = dialog;
  // GLib keeps the address of this field, which stays valid because a deque does not move its
  // elements when it grows at the end.
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer *>(&s.dialog));
  s.message_box = GTK_IS_MESSAGE_DIALOG(dialog);
  if (s.message_box) {
    gchar *text = nullptr;
    g_object_get(dialog, "text", &text, "message-type", &s.type, nullptr);
    s.text = text ? text : "";
    g_free(text);
  }
  std::vector<GtkWidget *> views = children_of_type(dialog, GTK_TYPE_TEXT_VIEW);
  // Starts true only if there is a text view; one that is hidden or not directly inside a scrolled
  // window turns it false for good.
  s.details_scroll = !views.empty();
  for (GtkWidget *view : views) {
    if (!s.details.empty()) s.details += " ";
    s.details += text_of(GTK_TEXT_VIEW(view));
    s.details_scroll = s.details_scroll && gtk_widget_get_visible(view) &&
                       GTK_IS_SCROLLED_WINDOW(gtk_widget_get_parent(view));
  }
  s.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
  s.has_parent = gtk_window_get_transient_for(GTK_WINDOW(dialog)) != nullptr;
  std::vector<GtkWidget *> entries = children_of_type(dialog, GTK_TYPE_ENTRY);
  s.has_entry = !entries.empty();
  if (s.has_entry) s.entry_hidden = !gtk_entry_get_visibility(GTK_ENTRY(entries.front()));
  if (look_) look_(dialog);
  return s;
}

gboolean DialogAnswerer::run_act(gpointer data) {
  const PendingAct &pending = *static_cast<PendingAct *>(data);
  DialogAnswerer &me = *pending.answerer;
  std::vector<guint> &sources = me.act_sources_;
  // The id is dropped before act_ runs: GLib removes this source itself on return, and stop() must
  // not remove it a second time.
  sources.erase(std::find(sources.begin(), sources.end(), g_source_get_id(g_main_current_source())));
  // Set before act_ is called, since act_ may wait in its own loop for the dialog to close, and
  // ticks answer only dialogs marked so.
  me.progress_[pending.dialog].acted = true;
  if (GtkWidget *dialog = me.seen_[pending.dialog].dialog) me.act_(dialog);
  return G_SOURCE_REMOVE;
}

void DialogAnswerer::answer_open_dialogs() {
  std::vector<GtkWidget *> open;
  GList *windows = gtk_window_list_toplevels();
  for (GList *l = windows; l; l = l->next)
    if (is_open_dialog(GTK_WIDGET(l->data))) open.push_back(GTK_WIDGET(l->data));
  g_list_free(windows);

  for (GtkWidget *dialog : open) {
    // A destroyed dialog's entry holds null, so a new dialog at the same address is not taken for
    // the old one.
    size_t i = 0;
    while (i < seen_.size() && seen_[i].dialog != dialog) i++;
    if (i == seen_.size()) {
      // Appends one entry to each list, which makes i the new dialog's index.
      first_look(dialog);
      // Queued, not called here: GLib does not dispatch a source again while its callback is
      // running, so a loop inside act_ would get no ticks.
      if (act_)
        act_sources_.push_back(gdk_threads_add_idle_full(G_PRIORITY_DEFAULT, run_act, new PendingAct{this, i},
                                                         [](gpointer p) { delete static_cast<PendingAct *>(p); }));
      else
        progress_[i].acted = true;
    }
    // With no act_ and a zero wait, the dialog is answered in the tick that first sees it; with a
    // wait of 50 ms, at the first tick 50 ms or more later.
    if (progress_[i].acted && std::chrono::steady_clock::now() - progress_[i].seen >= wait_) answer(dialog, i);
  }
}

void DialogAnswerer::answer(GtkWidget *dialog, size_t i) {
  Progress &p = progress_[i];
  const gint wanted = response();
  const auto now = std::chrono::steady_clock::now();
  seen_[i].answers++;
  if (!p.answered) {
    p.answered = true;
    p.first_answer = now;
    std::vector<GtkWidget *> entries = children_of_type(dialog, GTK_TYPE_ENTRY);
    if (!entries.empty()) gtk_entry_set_text(GTK_ENTRY(entries.front()), typed_.c_str());
    GtkWidget *button = reply_ == Reply::kClose ? nullptr : button_for(dialog, wanted);
    // Without a button that can be clicked, the response is sent directly.
    if (button && gtk_widget_is_sensitive(button))
      gtk_button_clicked(GTK_BUTTON(button));
    else
      gtk_dialog_response(GTK_DIALOG(dialog), wanted);
    return;
  }
  // With the first answer at 0 s, ticks before 20 s repeat the wanted response, the first tick
  // from 20 s on reports the failure, and later ones send only the close response, so the failure
  // is reported once.
  if (p.given_up || now - p.first_answer < kDialogLimit) {
    gtk_dialog_response(GTK_DIALOG(dialog), p.given_up ? GTK_RESPONSE_DELETE_EVENT : wanted);
    return;
  }
  p.given_up = true;
  ADD_FAILURE() << "a dialog was still up " << kDialogLimit.count() << " s after its first answer"
                << (seen_[i].text.empty() ? "" : ": " + seen_[i].text);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
}
