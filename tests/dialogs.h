// SPDX-License-Identifier: GPL-2.0-or-later
// Answers the dialogs that the code under test runs, as a user would.
//
// Whatever opens a dialog runs it with gtk_dialog_run(), whose loop waits
// for an answer.  The answerer is a main-loop source that ticks in every
// loop, those of the dialogs included, and on each tick answers every modal
// dialog on screen: the first time as the test says (its entry filled in,
// then the button of the answer clicked), then again with the bare
// response on every tick while it stays up, because a response given
// before the dialog's own loop runs is lost.  A dialog still up after
// kDialogLimit of answers fails the test and is closed as its window's
// close button would, so that a dialog that ignores its answer cannot
// hang the test.  The login dialog is not modal and is never answered.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// How a dialog is answered: the button of that response, or for kClose the
// window's close button.
enum class Reply { kOk, kCancel, kYes, kNo, kClose };

// What one answered dialog showed when it was first seen.
struct DialogSeen {
  GtkWidget *dialog = nullptr;  // null once the dialog is destroyed
  bool message_box = false;
  std::string text;             // a message box's text
  std::string details;          // what the text views inside it hold, if any
  bool details_scroll = false;  // each of those text views scrolls
  GtkMessageType type = GTK_MESSAGE_OTHER;
  bool modal = false;
  bool has_parent = false;
  bool has_entry = false;
  bool entry_hidden = false;    // its entry hides what is typed
  int answers = 0;              // times it was answered, the first included
};

class DialogAnswerer {
 public:
  static constexpr std::chrono::seconds kDialogLimit{20};
  // An action run by run_on_receive_thread() that has not ended after this
  // long ends the process: the thread cannot be stopped, and waiting on
  // would only end at the test's timeout.
  static constexpr std::chrono::seconds kActionLimit{45};

  // Every dialog is answered `reply`, `typed` put into its entry first.
  explicit DialogAnswerer(Reply reply = Reply::kOk, std::string typed = "");
  ~DialogAnswerer();
  DialogAnswerer(const DialogAnswerer &) = delete;
  DialogAnswerer &operator=(const DialogAnswerer &) = delete;

  // `look` sees each new dialog once, inside the GDK lock, before its
  // first answer.
  void inspect(std::function<void(GtkWidget *)> look) { look_ = std::move(look); }
  // `act` runs once for each new dialog still up, holding the GDK lock, as
  // an idle of the loop after the dialog was first seen; the dialog is not
  // answered before `act` begins.  Being outside the answerer's own tick,
  // `act` may run a loop of its own in which the answerer goes on
  // answering, as an end that waits for the dialog does.
  void when_up(std::function<void(GtkWidget *)> act) { act_ = std::move(act); }
  // The first answer waits this long after a dialog is first seen, for a
  // test in which something else should close it first.
  void answer_after(std::chrono::milliseconds wait) { wait_ = wait; }

  // Answers from now until stop(), in whichever loop runs.  start(), stop()
  // and the destructor are called with the GDK lock held.
  void start();
  void stop();

  // Runs `action` on this thread, holding the GDK lock, while answering.
  void run(const std::function<void()> &action);
  // Runs `action` on a thread of its own without the GDK lock, as the
  // engine link's receive thread runs an event handler, while answering;
  // this thread lets go of the lock until it ends, then handles the
  // pending GTK events.  Called with the GDK lock held.
  void run_on_receive_thread(const std::function<void()> &action);

  // The dialogs answered so far, in the order they came up.
  const std::deque<DialogSeen> &seen() const { return seen_; }
  // The text of each message box answered, and after a blank what its
  // text views hold, if any.
  std::vector<std::string> texts() const;

 private:
  // How far the answering of one dialog of seen_ has come.
  struct Progress {
    std::chrono::steady_clock::time_point seen;
    std::chrono::steady_clock::time_point first_answer;
    bool answered = false;
    bool acted = false;  // act_ has begun, or there is none
    bool given_up = false;
  };
  struct PendingAct {
    DialogAnswerer *answerer;
    size_t dialog;  // index into seen_
  };

  static gboolean tick(gpointer self);
  static gboolean run_act(gpointer pending);
  void answer_open_dialogs();
  void answer(GtkWidget *dialog, size_t i);
  DialogSeen &first_look(GtkWidget *dialog);
  gint response() const;

  Reply reply_;
  std::string typed_;
  std::function<void(GtkWidget *)> look_;
  std::function<void(GtkWidget *)> act_;
  std::chrono::milliseconds wait_{0};
  guint source_ = 0;
  std::deque<DialogSeen> seen_;
  std::vector<Progress> progress_;
  std::vector<guint> act_sources_;  // idles of act_ not yet run
};
