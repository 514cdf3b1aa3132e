// SPDX-License-Identifier: GPL-2.0-or-later
// gui_helper.h - the list stores behind the main window's views, the
// front end's globals, and the display helpers through which engine events
// change what the user sees.  The helpers run on the main thread inside the
// GDK lock, where the event queue's passes and the widgets' handlers run,
// and never take it themselves.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Most of the helpers below write lines into the chat pane.
#include "chat_pane.h"
// The models of the two lists that grow long, and their columns.
#include "list_rows.h"

// A text that GLib or GTK handed out, freed with g_free.
struct GFree {
  void operator()(gchar *text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFree>;

// Columns of the stores.  Column 0 of each is the row's key.  Those of
// the arena's users and of the arenas are in list_rows.h.
enum {  // user_list, the contacts (msg_list)
  USER_NICK,      // gchararray
  USER_PICTURE,   // GdkPixbuf: online or offline picture
  USER_PING,      // guint
  USER_WHERE,     // gchararray: arena path, "Messenger Mode" or empty
  USER_ONLINE,    // gint: 1 online, 0 offline
  USER_ARENA,     // gchararray: last part of the arena path, "Messenger Mode" or empty
  USER_AVATAR,    // GdkPixbuf: the user's own picture at the list's size, null until it is known
  USER_COLUMNS
};
enum {  // chat_list, the users of the chat room (chat_users_list)
  CHAT_NICK,      // gchararray: the name, or the name and " (Admin)" / " (Mod)"
  CHAT_TALKING,   // GdkPixbuf: TalkingMark() while the user talks, else null
  CHAT_AVATAR,    // GdkPixbuf: the user's own picture at kUserListAvatarSide, null until it is known
  CHAT_COLUMNS
};
enum {  // consoles, seen on the local network (consoles_tree)
  CONSOLE_MAC,    // gchararray
  CONSOLE_STATE,  // gchararray: "XBox OK" or "DHCP Failure"
  CONSOLE_COLUMNS
};
enum {  // app_answers, the engine's last answers to application questions (app_answers_list)
  APP_QUESTION,   // gchararray: ShownPart of the question
  APP_ANSWER,     // gchararray: ShownPart of the answer
  APP_COLUMNS
};
// The answers list keeps the newest this many questions, in arrival order.
constexpr int kAppAnswers = 20;

extern GtkWidget *main_window;
extern GtkWidget *init_window;
extern GtkWidget *login_diag;  // the one login dialog, null until asked or once destroyed
extern GtkWidget *question;    // the password dialog while it runs

extern GtkListStore *user_list;
extern GtkListStore *chat_list;
// Models of their own (list_rows.h): these grow to 100,000 rows in a burst.
extern GtkTreeModel *user_vect_list;
extern GtkTreeModel *arenas;
extern GtkListStore *consoles;
extern GtkListStore *app_answers;

// Makes the view set-up run once.
extern std::mutex view_setup_mutex;
// 1 once the views are set up and the main window shown.
extern int init_win;
// The user's own arena status as the engine last reported it (0 idle,
// 1 joining, 2 hosting, 3 dedicated); kept apart from `mode`.
extern int my_status;
// Frames 1 to 8 of the activity picture; slot 0 stays empty.
extern GdkPixbuf *orbpic[9];
// The main window's activity picture.
extern GtkWidget *activity_picture;
// The last arena the user was in.
extern char my_arena[800];

// Engine texts have no bound, and laying out a long one (above all one long
// word in a wrapped label) can hold the main loop for seconds.  A place
// whose layout grows with its text, a wrapped label or a tooltip, gets at
// most this many characters of valid UTF-8 `text`: all of it when it fits,
// else its start and its end around "…".
constexpr glong kShownChars = 200;
// A place that must stay shorter gives its own bound as `most`.
std::string ShownPart(const std::string &text, glong most = kShownChars);

// The side of the square a user's own picture is shown in, in the
// contacts list: that of the default pictures, so that every row keeps the
// one height the view measures once.
constexpr int kListAvatarSide = 18;
// The same in the arena's and the chat room's users lists, where it stands
// beside the status picture and the talking mark: the mark's size, which
// the rows of the chat room's list are measured with.
constexpr int kUserListAvatarSide = 16;

// Creates the six lists with their column types and initial sort.
void create_list_stores();

// A row put into a sorted store is compared with a dozen others, and each
// comparison reads both texts out of the store.  While one of these lives,
// each row's text is read once; the store must not change otherwise meanwhile.
class SortedInsert {
 public:
  SortedInsert();
  ~SortedInsert();
  SortedInsert(const SortedInsert &) = delete;
  SortedInsert &operator=(const SortedInsert &) = delete;
};

void InitializeUI();
// The status buttons show `mode1`, the status the engine reports: its
// button alone is pressed, or none when no button has that status.
void UIsetStatus(int mode1, int users);
// Presses the button of `my_status` again, and only it.
void drawUIstatus();
// True while drawUIstatus changes the buttons: their "toggled" handlers
// then leave the engine alone.
bool DrawingStatusButtons();
void DisplayArenaPM(const char *user, const char *msg);
void DisplayPrivateMessage(const char *user, const char *msg);
void DisplayChatMsg(const char *user, const char *msg);
// Shows the model's invitation above the chat pane, with Join and
// Dismiss, and asks for attention while the main window is not focused;
// hides it when there is none.
void ShowInvitation();
// `user` rings: "NAME is calling you" in the chat pane, and attention asked
// for while the main window is not focused.
void ShowRing(const char *user);
// The status bar says whether voice is on.
void ShowVoice(bool on);
// A private message (`arena` false) or an arena message the user sent to
// `user`: a pane line, and a line of the conversation with `user`.
void DisplaySentMessage(bool arena, const char *user, const char *msg);
// While on, each new pane line starts with the local time, "[HH:MM] ";
// the timestamp toggle follows.
void SetTimeStamps(bool on);
bool TimeStamps();
// The chat room's name as the engine last gave it; empty before any.
std::string ChatRoomName();
// The engine put the user in the chat room `ch` (empty: in none): the
// label says so, the log and the pane's history are the room's, and the
// history left, if another, says that the user left it.
void WeAreInChatChannel(const char *ch);
// `user` (valid UTF-8) joined the room or left it: "*** NAME joined the
// room" or "*** NAME left the room", while ui_state.joins is on, for
// anyone but the user, and for no join that belongs to the members named
// on entering (JoinIsNews()).
void ShowRoomMember(const std::string &user, bool joined);
void GoMessengerMode();
void GoArenaMode();
// The engine's status line: in the status bar, and in the chat pane.
void DisplayStatus(const char *st);
void DisplayRequestDenied(const char *vector, const char *reason);
// Something the engine sent never reached the windows: the status bar and
// the chat pane say `text`, which the core makes (datagrams lost by the
// kernel, events by the queue).
void ShowLoss(const std::string &text);

// Makes kick, ban and ban-from-game sensitive or not: the caller knows
// whether the engine would take them from the user now.  The views come up
// without them.
void OfferModeration(bool allowed);
// Shows the login dialog, made on the first request and the same one after
// that, with its password emptied.
void LetsLogin();

// Runs a modal dialog of an engine event; the caller holds the GDK lock.
// Later events wait in the queue until it is answered, so the shutdown
// answers it through CloseEventDialog() rather than wait for the user.
gint RunEventDialog(GtkWidget *dialog);
// Answers the dialog an engine event waits on, if any, as its window's
// close button would.  GDK lock held.
void CloseEventDialog();

// Run the password dialog of the arena at `path` (a leading "/" is not
// shown) and give what its OK button took from the entry (at most 49
// bytes), or nothing when it was cancelled or closed.  The caller holds
// the GDK lock: AskPassword for the widgets' handlers, AskPasswordForEvent
// for an event's (see RunEventDialog), which says above the question that
// the engine refused the password typed for `path` (`password_refused`),
// or else that it refused `path` and why.
std::optional<std::string> AskPassword(const std::string &path);
std::optional<std::string> AskPasswordForEvent(const std::string &path, const std::string &reason,
                                               bool password_refused);
// The OK button's part: takes the typed text off the entry of the password
// dialog that `widget` belongs to and keeps it with the dialog for the
// runner, so the entry holds no password once it is answered.
void TakeTypedPassword(GtkWidget *widget);

// --- the engine lost and found again ---------------------------------------

// "Lost contact with the engine at IP:PORT; looking for it again...",
// translated.
std::string EngineLostText(const std::string &ip, int port);
// The status bar and the chat pane say that the engine at `ip`:`port` is
// lost; until the session is back the chat entry sends nothing.  No
// dialog: the user may be away.
void ShowEngineLost(const std::string &ip, int port);
// The status bar and the chat pane say that the engine at `ip`:`port` is
// back.
void ShowEngineBack(const std::string &ip, int port);
// The same for another engine than the one lost, named by `engine`
// (EngineDescription).
void ShowOtherEngine(const std::string &engine);
// For a line typed into the chat entry while the engine is lost: shows
// that it was not sent and returns true.  False, and nothing shown, while
// an engine is there.
bool LineHeldWhileLost(const char *line);
// Hides the login dialog, when it is up, without taking what it holds:
// the engine it would log in to is gone.
void HideLoginForLoss();
// The login dialog as LetsLogin() shows it, with `user` in its name field.
void LetsLoginAs(const std::string &user);
