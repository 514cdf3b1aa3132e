// SPDX-License-Identifier: GPL-2.0-or-later
// Widget handlers: clicks and key presses become engine requests.  No
// handler changes a list itself; the lists follow the engine's answers.
#include "callbacks.h"

#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <glib/gi18n.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "chat_entry.h"
#include "conversations.h"
#include "discovery.h"
#include "files.h"
#include "gui_helper.h"
#include "command_language.h"
#include "interface.h"
#include "layout.h"
#include "model.h"
#include "people.h"
#include "preferences.h"
#include "session.h"
#include "support.h"
#include "ui_state.h"
#include "wexui.h"

GtkWidget *add_user_dialog;
int last_side_page = -1;

namespace {

// The hardware key code of a PC keyboard's Return key.  The keypad's Enter
// has another: the chat entry takes it by its key value as well, the login
// dialog's password entry does not.
constexpr guint16 kReturnKeyCode = 36;
// The longest chat line handed to the interpreter, in bytes.
constexpr size_t kMaxChatLine = 7999;
constexpr char kMessengerMarker[] = "Messenger Mode";

GtkWidget *main_named(const char *name) { return main_window ? lookup_widget(main_window, name) : nullptr; }

// After an action on a list the keys go back to the chat entry: typed into
// a list they would open its search popup instead.
void focus_chat_entry() {
  GtkWidget *entry = main_named("chat_entry");
  if (entry && gtk_widget_is_sensitive(entry)) gtk_widget_grab_focus(entry);
}

// --- the chat entry's history ---------------------------------------------------

// The lines sent in this session, oldest first; Up and Down walk them.
class History {
 public:
  void add(const char *line) {
    if (line[0] != '\0' && (lines_.empty() || lines_.back() != line)) {
      lines_.emplace_back(line);
      if (lines_.size() > kKept) lines_.pop_front();
    }
    pos_ = lines_.size();
    draft_.clear();
  }

  // The line to show after Up (older) or Down (newer), or null when the
  // entry stays as it is.  `typed` is what the entry holds now.
  const char *step(bool older, const char *typed) {
    if (older) {
      if (pos_ == 0) return nullptr;
      if (pos_ == lines_.size()) draft_ = typed;
      return lines_[--pos_].c_str();
    }
    if (pos_ >= lines_.size()) return nullptr;
    ++pos_;
    return pos_ == lines_.size() ? draft_.c_str() : lines_[pos_].c_str();
  }

 private:
  static constexpr size_t kKept = 200;
  std::deque<std::string> lines_;
  size_t pos_ = 0;
  std::string draft_;  // what was typed before walking back
};

History history;

void set_entry(GtkEntry *entry, const char *text) {
  gtk_entry_set_text(entry, text);
  gtk_editable_set_position(GTK_EDITABLE(entry), -1);
}

// --- confirmed actions on a selected user -----------------------------------

// The view whose selected row names the user each confirmed action is for.
struct OnSelected {
  const char *list;
  Confirmed action;
};
const OnSelected kDelete = {"msg_list", Confirmed::kRemoveContact};
const OnSelected kKick = {"arena_users_list", Confirmed::kKick};
const OnSelected kBan = {"arena_users_list", Confirmed::kBan};
const OnSelected kBanGame = {"arena_users_list", Confirmed::kBanFromGame};

// Column `column` of the selected row of the main window's view `list`, or
// null when no row is selected.
GText selected_text(const char *list, gint column) {
  GtkWidget *view = main_named(list);
  if (!view || !GTK_IS_TREE_VIEW(view)) return nullptr;
  GtkTreeModel *model = nullptr;
  GtkTreeIter row;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &model, &row))
    return nullptr;
  gchar *text = nullptr;
  gtk_tree_model_get(model, &row, column, &text, -1);
  return GText(text);
}

void confirm_and_send(const OnSelected &on) {
  GText name = selected_text(on.list, 0);
  if (name) ConfirmAndDo(on.action, name.get());
}

// A click asks the engine for the button's status; the buttons go on
// showing the status the engine holds until its answer (ARENA_STATUS)
// moves them.  The window's own drawing of them sends nothing.
void status_button_toggled(int status) {
  if (DrawingStatusButtons()) return;
  if (status != my_status) ArenaStatus(unsigned(status), 1);
  drawUIstatus();
}

void login_from(GtkWidget *widget) {
  GtkWidget *user = lookup_widget(widget, "username");
  GtkWidget *pass = lookup_widget(widget, "pass");
  if (!user || !pass) return;
  // The session keeps the password; the entry holds it no longer.
  std::string password = gtk_entry_get_text(GTK_ENTRY(pass));
  gtk_entry_set_text(GTK_ENTRY(pass), "");
  SessionLogin(gtk_entry_get_text(GTK_ENTRY(user)), password);
  gtk_widget_hide(login_diag ? login_diag : gtk_widget_get_toplevel(widget));
}

}  // namespace

// --- the ways out -----------------------------------------------------------

gboolean on_main_window_delete_event(GtkWidget *, GdkEvent *, gpointer) {
  PleaseExit();
  return TRUE;
}

gboolean on_init_window_delete_event(GtkWidget *, GdkEvent *, gpointer) {
  PleaseExit();
  return TRUE;
}

void on_quit_button_button_press_event(GtkToolButton *, gpointer) { PleaseExit(); }

void on_login_cancel_button_clicked(GtkButton *, gpointer) { PleaseExit(); }

// --- start-up ---------------------------------------------------------------

void on_init_window_show(GtkWidget *, gpointer) { StartDiscovery(); }

// One path for the click and Return, so that the note under the box tells
// what became of either.
void on_use_address_button_clicked(GtkButton *button, gpointer) {
  GtkWidget *entry = lookup_widget(GTK_WIDGET(button), "address_entry");
  if (entry && GTK_IS_ENTRY(entry)) on_address_entry_activate(GTK_ENTRY(entry), nullptr);
}

gboolean on_pass_key_press_event(GtkWidget *widget, GdkEventKey *event, gpointer) {
  if (event->hardware_keycode == kReturnKeyCode) login_from(widget);
  return FALSE;
}

void on_login_ok_button_clicked(GtkButton *button, gpointer) { login_from(GTK_WIDGET(button)); }

void on_login_dialog_show(GtkWidget *dialog, gpointer) {
  GtkWidget *engine = lookup_widget(dialog, "login_engine");
  GtkWidget *other = lookup_widget(dialog, "login_other_engine");
  if (!engine || !other) return;
  // Who owns the engine's socket now, not when it was found.
  const EngineIdentity now = IdentifyEngine(CurrentModel().engine.host, CurrentModel().engine.port);
  if (now.host.empty()) {
    gtk_widget_hide(engine);
  } else {
    // TRANSLATORS: the engine's address and port, and the user who runs it when it is on this machine.
    GText text(g_strdup_printf(_("Logging in to the engine at %s"), EngineDescription(now).c_str()));
    gtk_label_set_text(GTK_LABEL(engine), text.get());
    gtk_widget_show(engine);
  }
  // Any host may answer the discovery first and be given the password: an
  // engine other than the one just lost, or than the last one, is worth a
  // second look.
  const EngineIdentity &lost = SessionLostEngine();
  const bool changed = !now.host.empty() && !ui_state.engine_host.empty() &&
                       (now.host != ui_state.engine_host || now.port != ui_state.engine_port);
  if (!lost.host.empty() && !now.host.empty()) {
    if (SameEngine(lost, now)) {
      gtk_widget_hide(other);
    } else {
      GText text(g_strdup_printf(_("This is not the engine that was lost (%s)."),
                                 EngineDescription(lost).c_str()));
      gtk_label_set_text(GTK_LABEL(other), text.get());
      gtk_widget_show(other);
    }
  } else if (changed) {
    GText text(g_strdup_printf(_("This is not the engine you used last time (%s:%d)."),
                               ui_state.engine_host.c_str(), ui_state.engine_port));
    gtk_label_set_text(GTK_LABEL(other), text.get());
    gtk_widget_show(other);
  } else {
    gtk_widget_hide(other);
  }
}

// Escape and the window's close button answer as Cancel does.
void on_login_dialog_response(GtkDialog *, gint response, gpointer) {
  if (response == GTK_RESPONSE_DELETE_EVENT) PleaseExit();
}

// --- the tool bar -----------------------------------------------------------

void on_msg_toggle_toggled(GtkToggleToolButton *, gpointer) {}
void on_arena_toggle_toggled(GtkToggleToolButton *, gpointer) {}

void on_diagnostic_button_clicked(GtkToolButton *, gpointer) {
  GtkWidget *book = main_named("side_notebook");
  if (book && GTK_IS_NOTEBOOK(book) && gtk_notebook_get_current_page(GTK_NOTEBOOK(book)) != 2)
    gtk_notebook_set_current_page(GTK_NOTEBOOK(book), 2);
  GetMetrics();
}

void on_idle_button_toggled(GtkToggleToolButton *, gpointer) { status_button_toggled(0); }
void on_join_button_toggled(GtkToggleToolButton *, gpointer) { status_button_toggled(1); }
void on_hosting_button_toggled(GtkToggleToolButton *, gpointer) { status_button_toggled(2); }
void on_dedicated_button_toggled(GtkToggleToolButton *, gpointer) { status_button_toggled(3); }

void on_toggle_timestamp_toggled(GtkToggleToolButton *button, gpointer) {
  KeepTimeStamps(gtk_toggle_tool_button_get_active(button));
}

namespace {

// "zIruZA chat ROOM DATE.txt"; a "/" of an arena path would name a folder.
// The room is cut, between characters, so that the name fits a file
// system's NAME_MAX: the chooser takes no longer name and would not say so.
std::string chat_file_name() {
  std::string room = ValidText(ChatRoomName().c_str());
  for (char &c : room)
    if (c == '/') c = '-';
  GDateTime *now = g_date_time_new_now_local();
  GText date(g_date_time_format(now, "%Y-%m-%d"));
  g_date_time_unref(now);
  const std::string start = _("zIruZA chat");
  const std::string end = std::string(" ") + date.get() + ".txt";
  const size_t room_fits = NAME_MAX > start.size() + 1 + end.size() ? NAME_MAX - start.size() - 1 - end.size() : 0;
  if (room.size() > room_fits) {
    size_t cut = room_fits;
    while (cut > 0 && (static_cast<unsigned char>(room[cut]) & 0xC0) == 0x80) cut--;
    room.resize(cut);
  }
  std::string name = start;
  if (!room.empty()) name += " " + room;
  return name + end;
}

// Why what stands at `path` is not to be replaced by the saved chat, or
// null: a link is not followed, and a pipe or device is no place for it.
// The open neither follows a link nor waits for a pipe's other end.  A
// file to be replaced is made private first: newer GLib (2.84, Debian 13)
// gives the file that replaces another the mode that one had.
const char *unfit_to_replace(const char *path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? _("It is a symbolic link.") : nullptr;
  struct stat st {};
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Refused for another user's file: save_chat_to makes its own private
  // once it stands there.
  if (regular && (st.st_mode & 07777) != 0600) (void)fchmod(fd, 0600);
  close(fd);
  return regular ? nullptr : _("It is not a regular file.");
}

void say_not_saved(const char *why) {
  GtkWidget *box = gtk_message_dialog_new(GTK_WINDOW(main_window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_OK, "%s", _("The chat could not be saved."));
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", why);
  PlaceMessageBox(box);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

// g_file_set_contents writes a new file beside the old one and renames it
// over it: a failure leaves the old file as it was and no part of the new.
// The chat is as private as the logs: mode 0600.
void save_chat_to(const char *path, GtkWidget *chat) {
  if (const char *why = unfit_to_replace(path)) {
    say_not_saved(why);
    return;
  }
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(chat));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  GText text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
  GError *error = nullptr;
  if (g_file_set_contents_full(path, text.get(), -1, G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    (void)chmod(path, 0600);
    return;
  }
  say_not_saved(error->message);
  g_error_free(error);
}

}  // namespace

void on_save_chat_contents_clicked(GtkToolButton *, gpointer) {
  GtkWidget *chat = main_named("text_chat");
  if (!chat || !GTK_IS_TEXT_VIEW(chat)) return;
  GtkWidget *chooser = gtk_file_chooser_dialog_new(
      _("Save the chat"), GTK_WINDOW(main_window), GTK_FILE_CHOOSER_ACTION_SAVE, GTK_STOCK_CANCEL,
      GTK_RESPONSE_CANCEL, GTK_STOCK_SAVE, GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser *files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_file_chooser_set_current_folder(files, g_get_home_dir());
  gtk_file_chooser_set_current_name(files, chat_file_name().c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    GText path(gtk_file_chooser_get_filename(files));
    if (path) save_chat_to(path.get(), chat);
  }
  gtk_widget_destroy(chooser);
}

void on_clear_chat_contents_clicked(GtkToolButton *, gpointer) {
  GtkWidget *chat = main_named("text_chat");
  if (!chat || !GTK_IS_TEXT_VIEW(chat)) return;
  GtkTextBuffer *empty = gtk_text_buffer_new(nullptr);
  gtk_text_view_set_buffer(GTK_TEXT_VIEW(chat), empty);
  g_object_unref(empty);
}

// --- pages ------------------------------------------------------------------

void on_side_notebook_switch_page(GtkNotebook *, gpointer, guint page_num, gpointer) {
  switch (page_num) {
    case 0:
      if (last_side_page == 1) return;
      last_side_page = 1;
      if (!LibraryArena().empty()) Vector("", "");
      return;
    case 1: {
      if (last_side_page == 2) return;
      last_side_page = 2;
      if (!LibraryArena().empty()) return;
      const char *last = my_arena[0] ? my_arena : "Arena";
      Vector(last, "");
      GetVectors(last);
      return;
    }
    case 2:
      GetMetrics();
      return;
  }
}

// --- contacts ---------------------------------------------------------------

void on_add_button_clicked(GtkToolButton *, gpointer) {
  add_user_dialog = create_add_user();
  gtk_dialog_run(GTK_DIALOG(add_user_dialog));
  gtk_widget_destroy(add_user_dialog);
  add_user_dialog = nullptr;
  focus_chat_entry();
}

void on_add_user_ok_button_clicked(GtkButton *button, gpointer) {
  GtkWidget *entry = lookup_widget(GTK_WIDGET(button), "contact_name_entry");
  if (!entry) return;
  const gchar *user = gtk_entry_get_text(GTK_ENTRY(entry));
  if (user[0] != '\0') AddContact(user);
}

void on_del_button_clicked(GtkToolButton *, gpointer) { confirm_and_send(kDelete); }

void on_msg_list_cursor_changed(GtkTreeView *view, gpointer) {
  GtkTreeModel *model = nullptr;
  GtkTreeIter row;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &row)) return;
  gint online = 0;
  gtk_tree_model_get(model, &row, USER_ONLINE, &online, -1);
  if (GtkWidget *follow = lookup_widget(GTK_WIDGET(view), "follow_button"))
    gtk_widget_set_sensitive(follow, online == 1);
}

void on_follow_button_clicked(GtkToolButton *, gpointer) {
  GText where = selected_text("msg_list", USER_WHERE);
  if (!where || where.get()[0] == '\0' || strcmp(where.get(), kMessengerMarker) == 0) return;
  std::string target = std::string("/") + where.get();
  GoArena(target.c_str(), "");
  focus_chat_entry();
}

// --- arenas -----------------------------------------------------------------

void on_create_arena_button_clicked(GtkToolButton *, gpointer) {
  GtkWidget *dialog = create_new_arena();
  const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
  GtkEntry *password_entry = GTK_ENTRY(lookup_widget(dialog, "new_arena_password"));
  if (answer == GTK_RESPONSE_OK) {
    std::string password = gtk_entry_get_text(password_entry);
    if (password.size() > kMaxArenaPassword) password.resize(kMaxArenaPassword);
    GtkSpinButton *players = GTK_SPIN_BUTTON(lookup_widget(dialog, "new_arena_players"));
    // A number typed and not yet taken by the button counts as well.
    gtk_spin_button_update(players);
    SessionGiveArenaPassword("", password);
    CreateVector(password.c_str(), gtk_spin_button_get_value_as_int(players),
                 gtk_entry_get_text(GTK_ENTRY(lookup_widget(dialog, "new_arena_description"))));
  }
  // The entry holds no password once the dialog has answered.
  gtk_entry_set_text(password_entry, "");
  gtk_widget_destroy(dialog);
}

void on_goup_button_clicked(GtkToolButton *, gpointer) {
  GoUp();
  focus_chat_entry();
}

void on_arena_list_cursor_changed(GtkTreeView *view, GtkTreePath *path, GtkTreeViewColumn *, gpointer) {
  GtkTreeModel *model = gtk_tree_view_get_model(view);
  GtkTreeIter row;
  bool found = model && path ? gtk_tree_model_get_iter(model, &row, path)
                             : gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &row);
  if (!found) return;
  gchar *full = nullptr;
  guint locked = 0;
  gtk_tree_model_get(model, &row, ARENA_PATH, &full, ARENA_LOCKED, &locked, -1);
  GText arena(full);
  if (!arena || arena.get()[0] == '\0') return;
  std::string target = std::string("/") + arena.get();
  if (locked == 0)
    GoArena(target.c_str(), "");
  else if (std::optional<std::string> password = AskPassword(target)) {
    SessionGiveArenaPassword(target, *password);
    GoArena(target.c_str(), password->c_str());
  }
  focus_chat_entry();
}

void on_kick_button_clicked(GtkToolButton *, gpointer) { confirm_and_send(kKick); }
void on_ban_button_clicked(GtkToolButton *, gpointer) { confirm_and_send(kBan); }
void on_bangame_button_clicked(GtkToolButton *, gpointer) { confirm_and_send(kBanGame); }

void on_arena_password_ok_button_clicked(GtkButton *button, gpointer) {
  TakeTypedPassword(question ? question : GTK_WIDGET(button));
}

// --- the chat entry ---------------------------------------------------------

namespace {

// The entry's text, at most kMaxChatLine bytes of it, cut before a
// character rather than inside one; the entry is emptied.
std::string take_line(GtkEntry *entry) {
  const gchar *text = gtk_entry_get_text(entry);
  size_t length = strlen(text);
  if (length > kMaxChatLine) {
    length = kMaxChatLine;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) length--;
  }
  std::string line(text, length);
  gtk_entry_set_text(entry, "");
  return line;
}

GtkEntry *main_entry(const char *name) {
  GtkWidget *widget = main_named(name);
  return widget && GTK_IS_ENTRY(widget) ? GTK_ENTRY(widget) : nullptr;
}

// What is typed into a conversation goes to its person alone: a private
// message, or an arena message when that is how the person last wrote.
void send_in_conversation() {
  GtkEntry *entry = main_entry("conversation_entry");
  const std::string person = ShownConversation();
  if (!entry || person.empty()) return;
  const std::string line = take_line(entry);
  if (line.empty() || LineHeldWhileLost(line.c_str())) return;
  const bool arena = KeptConversations().replies_in_arena(person);
  if (arena)
    ArenaPM(person.c_str(), line.c_str());
  else
    SendPrivateMsg(person.c_str(), line.c_str());
  DisplaySentMessage(arena, person.c_str(), line.c_str());
}

}  // namespace

void on_send_button_clicked(GtkButton *, gpointer) {
  GtkEntry *entry = main_entry("chat_entry");
  if (!entry) return;
  std::string line = take_line(entry);
  history.add(line.c_str());
  // Neither needs the engine, so they are not held while it is lost.
  const bool local = IsCommand(line, "quit") || IsCommand(line, "clear");
  if (!local && LineHeldWhileLost(line.c_str())) return;
  if (parse_input_command(&line[0], WindowChatHost()) == kQuitCommand) PleaseExit();
}

void on_conversation_entry_activate(GtkEntry *, gpointer) { send_in_conversation(); }

// Join enters the invitation's arena; the engine asks for the password of
// a locked one and refuses one that is gone.  Either answer takes it.
void on_invitation_bar_response(GtkInfoBar *bar, gint response, gpointer) {
  std::optional<Invitation> invitation = std::exchange(CurrentModel().invitation, std::nullopt);
  gtk_widget_hide(GTK_WIDGET(bar));
  if (response == GTK_RESPONSE_ACCEPT && invitation) GoArena(("/" + invitation->arena).c_str(), "");
  focus_chat_entry();
}
void on_conversation_send_button_clicked(GtkButton *, gpointer) { send_in_conversation(); }

// Double-click or Return on a user of any list: the conversation with them.
void on_user_row_activated(GtkTreeView *view, GtkTreePath *path, GtkTreeViewColumn *, gpointer) {
  if (path) OpenConversation(UserAt(view, path));
}

void ForgetChatEntryHistory() { history = History(); }

gboolean on_chat_entry_key_press_event(GtkWidget *widget, GdkEventKey *event, gpointer) {
  if (event->hardware_keycode == kReturnKeyCode || event->keyval == GDK_KP_Enter) {
    on_send_button_clicked(nullptr, nullptr);
    return FALSE;
  }
  GtkEntry *entry = GTK_ENTRY(widget);
  if (EntryKeyForWindow(entry, event)) return TRUE;
  switch (event->keyval) {
    case GDK_Up:
    case GDK_Down:
      if (const char *line = history.step(event->keyval == GDK_Up, gtk_entry_get_text(entry)))
        set_entry(entry, line);
      // Kept here: GTK would move the focus out of the entry.
      return TRUE;
    case GDK_Tab: {
      // With no word before the cursor to complete, Tab moves the focus on
      // as elsewhere.
      const gchar *text = gtk_entry_get_text(entry);
      const gint cursor = gtk_editable_get_position(GTK_EDITABLE(entry));
      if (cursor == 0 || g_unichar_isspace(g_utf8_get_char(g_utf8_offset_to_pointer(text, cursor - 1))))
        return FALSE;
      CompleteNameInEntry(entry);
      return TRUE;
    }
  }
  return FALSE;
}

// --- the remembered layout ---------------------------------------------------

namespace {

// Least of a window's title bar that must lie on a monitor for the user
// to take hold of it.
constexpr int kGrip = 48;

bool on_some_monitor(GdkScreen *screen, int x, int y, int width) {
  GdkRectangle grip = {x, y, MIN(width, kGrip * 2), kGrip / 2};
  for (gint m = 0; m < gdk_screen_get_n_monitors(screen); ++m) {
    GdkRectangle monitor, common;
    gdk_screen_get_monitor_geometry(screen, m, &monitor);
    if (gdk_rectangle_intersect(&grip, &monitor, &common) && common.width >= MIN(grip.width, kGrip) &&
        common.height >= grip.height)
      return true;
  }
  return false;
}

void set_pane(GtkWidget *window, const char *name, int position) {
  GtkWidget *paned = lookup_widget(window, name);
  if (position >= 0 && paned && GTK_IS_PANED(paned)) gtk_paned_set_position(GTK_PANED(paned), position);
}

int pane_of(GtkWidget *window, const char *name) {
  GtkWidget *paned = lookup_widget(window, name);
  return paned && GTK_IS_PANED(paned) ? gtk_paned_get_position(GTK_PANED(paned)) : -1;
}

}  // namespace

void ApplyRememberedLayout(GtkWidget *window, const UiState &state) {
  GtkWindow *w = GTK_WINDOW(window);
  GdkScreen *screen = gtk_window_get_screen(w);
  // What was never kept (a first run) is fitted to the content when the
  // window is first shown.
  const bool sized = state.width >= kMinWindowSide && state.height >= kMinWindowSide;
  KeepRememberedLayout(window, (sized ? kRememberedSize : 0u) | (state.side_pane >= 0 ? kRememberedSidePane : 0u) |
                                   (state.chat_pane >= 0 ? kRememberedChatPane : 0u));
  // Never larger than the screen, which may have shrunk since.
  int width = sized ? MIN(state.width, MAX(gdk_screen_get_width(screen), kMinWindowSide)) : kFirstWidth;
  int height = sized ? MIN(state.height, MAX(gdk_screen_get_height(screen), kMinWindowSide)) : kFirstHeight;
  if (sized) gtk_window_set_default_size(w, width, height);
  if (state.has_position) {
    if (on_some_monitor(screen, state.x, state.y, width))
      gtk_window_move(w, state.x, state.y);
    else
      g_warning("the remembered window position %d,%d is on no monitor; the window is placed anew",
                state.x, state.y);
  }
  if (state.maximised) gtk_window_maximize(w);
  set_pane(window, "side_paned", state.side_pane);
  set_pane(window, "chat_paned", state.chat_pane);
}

void KeepLayout(GtkWidget *window, UiState *state) {
  // A window never shown has no layout of its own: the last one stays.
  if (!gtk_widget_get_realized(window)) return;
  GtkWindow *w = GTK_WINDOW(window);
  GdkWindow *gdk = gtk_widget_get_window(window);
  state->maximised = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  // A maximised window's size is the screen's; the size to come back to is
  // the one kept from before.
  if (!state->maximised) {
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_get_position(w, &x, &y);
    state->width = CLAMP(width, kMinWindowSide, kMaxWindowSide);
    state->height = CLAMP(height, kMinWindowSide, kMaxWindowSide);
    state->has_position = true;
    state->x = CLAMP(x, -kMaxWindowCoordinate, kMaxWindowCoordinate);
    state->y = CLAMP(y, -kMaxWindowCoordinate, kMaxWindowCoordinate);
  }
  state->side_pane = CLAMP(pane_of(window, "side_paned"), -1, kMaxWindowSide);
  state->chat_pane = CLAMP(pane_of(window, "chat_paned"), -1, kMaxWindowSide);
}
