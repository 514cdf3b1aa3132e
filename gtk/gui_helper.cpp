// SPDX-License-Identifier: GPL-2.0-or-later
#include "gui_helper.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chat_log.h"
#include "chat_pane.h"
#include "conversations.h"
#include "highlight.h"
#include "interface.h"
#include "layout.h"
#include "model.h"
#include "notify.h"
#include "support.h"
#include "ui_state.h"

GtkWidget *main_window, *init_window, *login_diag, *question;
GtkListStore *user_list, *chat_list, *consoles, *app_answers;
GtkTreeModel *user_vect_list, *arenas;
std::mutex view_setup_mutex;
int init_win, my_status;
GdkPixbuf *orbpic[9];
GtkWidget *activity_picture;
char my_arena[800];

namespace {

// Read and written inside the GDK lock.
GtkWidget *event_dialog;

// Null when the main window or the name is missing, so that a helper
// called before start-up is over changes nothing.
GtkWidget *main_widget(const char *name) {
  return main_window ? lookup_widget(main_window, name) : nullptr;
}

std::string chat_room;

// A name kept to one line: a control character in it would start a pane
// line of the engine's making.
std::string one_line(const std::string &valid) {
  std::string out;
  for (const char *at = valid.c_str(); *at; at = g_utf8_next_char(at)) {
    if (g_unichar_iscntrl(g_utf8_get_char(at)))
      out += "\ufffd";
    else
      out.append(at, size_t(g_utf8_next_char(at) - at));
  }
  return out;
}

// A place's name in the line that says the user left it: long enough to
// tell arenas apart by the start and the end of their paths, and short
// enough to keep the line to one line of the pane.
constexpr glong kLeftPlaceChars = 80;

std::string leaving_line(const std::string &left) {
  const std::string name = left.empty() ? _("Messenger Mode") : ShownPart(one_line(left), kLeftPlaceChars);
  // TRANSLATORS: the chat room or arena the user has just left.
  GText text(g_strdup_printf(_("\u2014 you left %s \u2014"), name.c_str()));
  return std::string(text.get()) + "\n";
}

// A sorted store puts each new row in its place as it comes, so a burst of
// rows costs a few comparisons a row and no pass ever sorts the whole store.
// GTK compares texts with g_utf8_collate(), which normalizes both on every
// call; the collation key of each text is made once and compared with
// strcmp(), the same order.  The keys are forgotten when there are many,
// so a long session's names do not stay.
constexpr size_t kMostCollationKeys = 1 << 16;
std::unordered_map<std::string, std::string> collation_keys;

const std::string &collation_key(const char *text) {
  // Looked up through one buffer: most names are too long to make a string
  // of without allocating.
  static std::string looked_up;
  looked_up.assign(text);
  auto known = collation_keys.find(looked_up);
  if (known != collation_keys.end()) return known->second;
  GText key(g_utf8_collate_key(text, -1));
  return collation_keys.emplace(looked_up, key.get()).first->second;
}

const std::string &collation_key_at(GtkTreeModel *model, GtkTreeIter *row, gint column) {
  GValue value = G_VALUE_INIT;
  gtk_tree_model_get_value(model, row, column, &value);
  const char *text = g_value_get_string(&value);
  const std::string &key = collation_key(text ? text : "");
  g_value_unset(&value);
  return key;
}

// The keys read while one row goes into its place.  Nothing else changes
// the store meanwhile, so a row's key stays what it was when read.
struct SeenKey {
  GtkTreeModel *model;
  gpointer row;
  gint column;
  const std::string *key;
};
int sorted_inserts = 0;
std::vector<SeenKey> seen_keys;

const std::string &key_for_comparison(GtkTreeModel *model, GtkTreeIter *row, gint column) {
  if (!sorted_inserts) return collation_key_at(model, row, column);
  for (const SeenKey &seen : seen_keys)
    if (seen.row == row->user_data && seen.model == model && seen.column == column) return *seen.key;
  const std::string &key = collation_key_at(model, row, column);
  seen_keys.push_back(SeenKey{model, row->user_data, column, &key});
  return key;
}

gint compare_texts(GtkTreeModel *model, GtkTreeIter *a, GtkTreeIter *b, gpointer column) {
  // Both keys must outlive the comparison.
  if (collation_keys.size() + 2 > kMostCollationKeys) {
    collation_keys.clear();
    seen_keys.clear();
  }
  return strcmp(key_for_comparison(model, a, GPOINTER_TO_INT(column)).c_str(),
                key_for_comparison(model, b, GPOINTER_TO_INT(column)).c_str());
}

void show_in_statusbar(const std::string &text);

// A user who is not looking at the main window is told by the desktop that
// something is addressed to them, until the window has the focus again;
// with a `summary`, also in a notification.
void ask_for_attention(const std::string &summary = {}, const std::string &body = {}) {
  if (!main_window || !GTK_IS_WINDOW(main_window)) return;
  GtkWindow *window = GTK_WINDOW(main_window);
  if (!gtk_window_is_active(window)) gtk_window_set_urgency_hint(window, TRUE);
  if (!summary.empty()) NotifyUnfocused(window, summary, body);
}

gboolean attention_given(GtkWidget *window, GdkEventFocus *, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
  return FALSE;
}

// A private or arena message, received or sent, goes to the pane and to
// the conversation with `user`.  `format` holds two "%s", for the name and
// the message; no printf, so that a translated format cannot ask for more.  The line is made valid
// after it is put together, so a replacement character that is longer than
// the byte it stands for is never cut off.
void add_private_line(const char *format, const char *user, const char *msg, bool sent, bool arena) {
  std::string line = format;
  size_t at = 0;
  for (const char *part : {user ? user : "", msg ? msg : ""}) {
    at = line.find("%s", at);
    if (at == std::string::npos) break;
    line.replace(at, 2, part);
    at += strlen(part);
  }
  const std::string shown = AddPaneLine(line.c_str());
  const std::string person = ValidText(user);
  KeepConversationLine(person.c_str(), shown.c_str(), sent, arena);
  if (sent) return;
  GText summary(g_strdup_printf(arena ? _("Arena message from %s") : _("Private message from %s"), person.c_str()));
  ask_for_attention(summary.get(), ValidText(msg));
}

constexpr gint kUnsorted = -1;

GtkListStore *new_store(std::initializer_list<GType> types, gint sort_column) {
  std::vector<GType> columns(types);
  GtkListStore *store = gtk_list_store_newv(gint(columns.size()), columns.data());
  for (size_t column = 0; column < columns.size(); ++column)
    if (columns[column] == G_TYPE_STRING)
      gtk_tree_sortable_set_sort_func(GTK_TREE_SORTABLE(store), gint(column), compare_texts,
                                      GINT_TO_POINTER(gint(column)), nullptr);
  if (sort_column != kUnsorted)
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(store), sort_column, GTK_SORT_ASCENDING);
  return store;
}

enum class Cell { kPicture, kText };

struct ViewColumn {
  const char *title;  // empty: no title
  Cell cell;
  gint store_column;
  bool sortable;
  gint width;  // in pixels, or its header's width when more; the user may widen it
  // A picture column whose row may hold a picture of its own: shown
  // instead of store_column's, greyed while the row's `online` column is 0.
  gint own_picture = -1;
  gint online = -1;
  // A text too long for its column loses this part to "...".
  PangoEllipsizeMode cut = PANGO_ELLIPSIZE_NONE;
};

struct ViewBinding {
  const char *view;
  GtkTreeModel *(*model)();
  ViewColumn columns[6];
  int n_columns;
};

const ViewBinding kViews[] = {
    {"msg_list",
     [] { return GTK_TREE_MODEL(user_list); },
     {{N_("Avatar"), Cell::kPicture, USER_PICTURE, false, 50, USER_AVATAR, USER_ONLINE},
      {N_("Nick"), Cell::kText, USER_NICK, true, 110},
      {N_("Ping"), Cell::kText, USER_PING, true, 50},
      {N_("Arena"), Cell::kText, USER_ARENA, true, 110}},
     4},
    {"chat_users_list",
     [] { return GTK_TREE_MODEL(chat_list); },
     {{"", Cell::kPicture, CHAT_AVATAR, false, 22},
      {N_("Nick"), Cell::kText, CHAT_NICK, true, 150},
      {"", Cell::kPicture, CHAT_TALKING, false, 24}},
     3},
    {"arena_list",
     [] { return arenas; },
     {{"", Cell::kPicture, ARENA_PICTURE, false, 30},
      {N_("Arena"), Cell::kText, ARENA_NAME, true, 160},
      {N_("Users"), Cell::kText, ARENA_USERS, false, 55},
      {N_("Pvt Arenas"), Cell::kText, ARENA_PRIVATE, false, 85}},
     4},
    {"arena_users_list",
     [] { return GTK_TREE_MODEL(user_vect_list); },
     {{"", Cell::kPicture, VUSER_PICTURE, false, 30},
      // The pictures and the name leave Ping in view in the pane's width.
      {"", Cell::kPicture, VUSER_AVATAR, false, 22},
      {N_("User"), Cell::kText, VUSER_NAME, true, 108},
      {N_("Ping"), Cell::kText, VUSER_PING, true, 50},
      {"", Cell::kPicture, VUSER_TALKING, false, 24},
      {N_("Console"), Cell::kText, VUSER_CONSOLE, false, 150}},
     6},
    {"consoles_tree",
     [] { return GTK_TREE_MODEL(consoles); },
     // Consoles differ at the end of their addresses, which the narrow
     // page would cut off: the middle goes instead.
     {{N_("MAC"), Cell::kText, CONSOLE_MAC, false, 125, -1, -1, PANGO_ELLIPSIZE_MIDDLE},
      {N_("State"), Cell::kText, CONSOLE_STATE, false, 90}},
     2},
    {"app_answers_list",
     [] { return GTK_TREE_MODEL(app_answers); },
     {{N_("Question"), Cell::kText, APP_QUESTION, false, 120},
      {N_("Answer"), Cell::kText, APP_ANSWER, false, 150}},
     2},
};

// The user's own picture once it is known, else the default one, which
// already tells online from offline.
void show_own_picture(GtkTreeViewColumn *, GtkCellRenderer *renderer, GtkTreeModel *model, GtkTreeIter *iter,
                      gpointer column) {
  const ViewColumn &c = *static_cast<const ViewColumn *>(column);
  GdkPixbuf *own = nullptr, *fallback = nullptr;
  gint online = 0;
  gtk_tree_model_get(model, iter, c.own_picture, &own, c.store_column, &fallback, c.online, &online, -1);
  g_object_set(renderer, "pixbuf", own ? own : fallback, "sensitive", gboolean(online || !own), nullptr);
  if (own) g_object_unref(own);
  if (fallback) g_object_unref(fallback);
}

void bind_view(const ViewBinding &binding) {
  GtkWidget *widget = main_widget(binding.view);
  if (!widget || !GTK_IS_TREE_VIEW(widget)) return;
  GtkTreeView *view = GTK_TREE_VIEW(widget);
  gtk_tree_view_set_model(view, binding.model());
  for (int i = 0; i < binding.n_columns; i++) {
    const ViewColumn &c = binding.columns[i];
    // gettext("") would give the catalogue's header.
    const char *title = c.title[0] ? _(c.title) : "";
    GtkCellRenderer *renderer =
        c.cell == Cell::kPicture ? gtk_cell_renderer_pixbuf_new() : gtk_cell_renderer_text_new();
    if (c.cut != PANGO_ELLIPSIZE_NONE) g_object_set(renderer, "ellipsize", c.cut, nullptr);
    GtkTreeViewColumn *column;
    if (c.own_picture >= 0) {
      column = gtk_tree_view_column_new_with_attributes(title, renderer, nullptr);
      gtk_tree_view_column_set_cell_data_func(column, renderer, show_own_picture, const_cast<ViewColumn *>(&c),
                                              nullptr);
    } else {
      column = gtk_tree_view_column_new_with_attributes(
          title, renderer, c.cell == Cell::kPicture ? "pixbuf" : "text", c.store_column, nullptr);
    }
    if (c.sortable) {
      gtk_tree_view_column_set_sort_column_id(column, c.store_column);
      gtk_tree_view_column_set_sort_order(column, GTK_SORT_ASCENDING);
    }
    gtk_tree_view_column_set_resizable(column, TRUE);
    gtk_tree_view_append_column(view, column);
    // Rows of one height in columns of set widths: the view measures no
    // row to show a long list, where it measured every row before.
    SetColumnWidth(column, c.width);
  }
  gtk_tree_view_set_fixed_height_mode(view, TRUE);
}

// Indexed by status number.
const char *const kStatusButtons[] = {"idle_button", "join_button", "hosting_button", "dedicated_button"};
bool drawing_status = false;

// Caller holds the GDK lock.
void draw_status_buttons(int status) {
  drawing_status = true;
  for (int i = 0; i < int(G_N_ELEMENTS(kStatusButtons)); i++) {
    GtkWidget *button = main_widget(kStatusButtons[i]);
    if (!button || !GTK_IS_TOGGLE_TOOL_BUTTON(button)) continue;
    GtkToggleToolButton *toggle = GTK_TOGGLE_TOOL_BUTTON(button);
    const gboolean wanted = i == status;
    if (gtk_toggle_tool_button_get_active(toggle) != wanted) gtk_toggle_tool_button_set_active(toggle, wanted);
  }
  drawing_status = false;
}

struct ModeSwitch {
  int mode;
  const char *on_toggle;
  const char *off_toggle;
  gint leave_page;  // shown instead of this page
  gint show_page;
};

constexpr ModeSwitch kMessengerMode = {1, "msg_toggle", "arena_toggle", 1, 0};
constexpr ModeSwitch kArenaMode = {2, "arena_toggle", "msg_toggle", 0, 1};

// The log of the lines outside any chat room.
constexpr char kMessengerLog[] = "Messenger Mode";

void set_toggle(const char *name, gboolean on) {
  GtkWidget *button = main_widget(name);
  if (!button || !GTK_IS_TOGGLE_TOOL_BUTTON(button)) return;
  gtk_toggle_tool_button_set_active(GTK_TOGGLE_TOOL_BUTTON(button), on);
  gtk_widget_set_sensitive(button, on);
}

// The pane keeps its history: the room that follows the mode decides what
// it shows (WeAreInChatChannel).
void switch_mode(const ModeSwitch &to) {
  if (to.mode == kMessengerMode.mode) SetChatLogRoom(kMessengerLog);
  InitializeUI();
  set_toggle(to.on_toggle, TRUE);
  set_toggle(to.off_toggle, FALSE);
  GtkWidget *book = main_widget("side_notebook");
  if (book && GTK_IS_NOTEBOOK(book) &&
      gtk_notebook_get_current_page(GTK_NOTEBOOK(book)) == to.leave_page)
    gtk_notebook_set_current_page(GTK_NOTEBOOK(book), to.show_page);
}

// The engine's reason for a refusal, whole, in a box of its own size that
// scrolls: a text view lays out only the lines it shows, and its word wrap
// lets one long word run on to the right instead of breaking it.
GtkWidget *reason_view(GtkWidget *dialog, const char *reason) {
  GtkWidget *scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_widget_set_size_request(scroller, 360, 120);
  GtkWidget *text = gtk_text_view_new();
  GtkTextView *view = GTK_TEXT_VIEW(text);
  gtk_text_view_set_editable(view, FALSE);
  gtk_text_view_set_cursor_visible(view, FALSE);
  gtk_text_view_set_wrap_mode(view, GTK_WRAP_WORD);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(view), reason, -1);
  gtk_container_add(GTK_CONTAINER(scroller), text);
  gtk_widget_show_all(scroller);
  g_object_set_data(G_OBJECT(dialog), "reason", text);
  return scroller;
}

// The window's close button destroys the dialog; one made elsewhere may
// have taken its place meanwhile.
void forget_login_dialog(GtkWidget *dialog, gpointer) {
  if (login_diag == dialog) login_diag = nullptr;
}

}  // namespace

SortedInsert::SortedInsert() { ++sorted_inserts; }

SortedInsert::~SortedInsert() {
  if (--sorted_inserts == 0) seen_keys.clear();
}

void ShowLoss(const std::string &text) {
  show_in_statusbar(text.c_str());
  AppendChatLine(("*** " + text + "\n").c_str());
}

std::string ShownPart(const std::string &text, glong most) {
  const glong chars = g_utf8_strlen(text.c_str(), -1);
  if (chars <= most) return text;
  const glong head = most / 2;
  const glong tail = most - head - 1;
  const char *start = text.c_str();
  const char *head_end = g_utf8_offset_to_pointer(start, head);
  const char *tail_start = g_utf8_offset_to_pointer(start, chars - tail);
  return std::string(start, head_end) + "\u2026" + tail_start;
}

void create_list_stores() {
  user_list = new_store(
      {G_TYPE_STRING, GDK_TYPE_PIXBUF, G_TYPE_UINT, G_TYPE_STRING, G_TYPE_INT, G_TYPE_STRING, GDK_TYPE_PIXBUF},
      USER_NICK);
  user_vect_list = NewArenaUserRows();
  chat_list = new_store({G_TYPE_STRING, GDK_TYPE_PIXBUF, GDK_TYPE_PIXBUF}, CHAT_NICK);
  arenas = NewArenaRows();
  consoles = new_store({G_TYPE_STRING, G_TYPE_STRING}, kUnsorted);
  app_answers = new_store({G_TYPE_STRING, G_TYPE_STRING}, kUnsorted);
}

void InitializeUI() {
  std::lock_guard<std::mutex> once(view_setup_mutex);
  if (init_win == 1) return;
  if (init_window) gtk_widget_hide(init_window);
  for (const ViewBinding &binding : kViews) bind_view(binding);
  // The engine names whoever holds rights only after it has named the user.
  OfferModeration(false);
  // Idle until the engine says otherwise.
  drawUIstatus();
  if (main_window) gtk_widget_set_sensitive(main_window, TRUE);
  // GTK 2 ignores a focus grab made while the window was insensitive.
  if (GtkWidget *entry = main_widget("chat_entry")) gtk_widget_grab_focus(entry);
  for (int i = 1; i <= 8; i++) {
    char name[16];
    snprintf(name, sizeof name, "orb%d.png", i);
    orbpic[i] = create_pixbuf(name);
  }
  activity_picture = main_widget("orb_pic");
  GtkWidget *scroller = main_widget("chat_window");
  if (scroller && GTK_IS_SCROLLED_WINDOW(scroller))
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
  BindConversationViews(main_window);
  // Measured with its lists' columns, before its first size is taken.
  if (main_window) {
    FitLayoutToContent(main_window);
    gtk_widget_show(main_window);
    g_signal_connect(main_window, "focus-in-event", G_CALLBACK(attention_given), nullptr);
  }
  init_win = 1;
}

void OfferModeration(bool allowed) {
  for (const char *name : {"kick_button", "ban_button", "bangame_button"})
    if (GtkWidget *button = main_widget(name)) gtk_widget_set_sensitive(button, allowed);
}

void UIsetStatus(int mode1, int) {
  my_status = mode1;
  drawUIstatus();
}

void drawUIstatus() { draw_status_buttons(my_status); }

bool DrawingStatusButtons() { return drawing_status; }

void DisplayArenaPM(const char *user, const char *msg) {
  add_private_line("ArenaPM[%s]: %s\n", user, msg, false, true);
}

void DisplayPrivateMessage(const char *user, const char *msg) {
  add_private_line("PVT[%s]: %s\n", user, msg, false, false);
}

void DisplaySentMessage(bool arena, const char *user, const char *msg) {
  // Only the format is translated: the two prefixes are the pane's own.
  std::string format = arena ? _("ArenaPM[you -> %s]: %s") : _("PVT[you -> %s]: %s");
  add_private_line((format + "\n").c_str(), user, msg, true, arena);
}

void DisplayChatMsg(const char *user, const char *msg) {
  GText line(g_strdup_printf("%s: %s\n", user ? user : "", msg ? msg : ""));
  // The user's own name, as the engine gave it: a chat line that names the
  // user is highlighted and asks for attention while the window is not
  // focused.
  const std::string &own_name = CurrentModel().own_name;
  const bool mine = !own_name.empty() && g_strcmp0(user, own_name.c_str()) == 0;
  const bool names_user = !mine && Highlighted(msg, own_name.c_str(), ui_state.highlight);
  PaneLineStyle style;
  style.highlighted = names_user;
  AddPaneLine(line.get(), style);
  if (!names_user) return;
  GText summary(g_strdup_printf(_("%s mentioned you"), ValidText(user).c_str()));
  ask_for_attention(summary.get(), ValidText(msg));
}

void ShowRing(const char *user) {
  const std::string name = ShownPart(one_line(ValidText(user)));
  // TRANSLATORS: the name of the user who rings.
  GText text(g_strdup_printf(_("%s is calling you"), name.c_str()));
  AppendChatLine((std::string("*** ") + text.get() + "\n").c_str());
  ask_for_attention();
}

void ShowVoice(bool on) { show_in_statusbar(on ? _("Voice is on") : _("Voice is off")); }

void ShowInvitation() {
  GtkWidget *bar = main_widget("invitation_bar");
  GtkWidget *text = main_widget("invitation_text");
  if (!bar || !text) return;
  const std::optional<Invitation> &invitation = CurrentModel().invitation;
  if (!invitation) {
    gtk_widget_hide(bar);
    return;
  }
  // The engine's texts go in as text, never as markup, and a wrapped label
  // gets only as much of them as it lays out at once.
  std::string line = invitation->message.empty() ? _("%s invites you to %s") : _("%s invites you to %s: %s");
  size_t at = 0;
  for (const std::string &part : {invitation->from, invitation->arena, invitation->message}) {
    at = line.find("%s", at);
    if (at == std::string::npos) break;
    const std::string shown = ShownPart(part);
    line.replace(at, 2, shown);
    at += shown.size();
  }
  gtk_label_set_text(GTK_LABEL(text), line.c_str());
  gtk_widget_set_tooltip_text(text, line.c_str());
  gtk_widget_show(bar);
  GText summary(g_strdup_printf(_("Invitation from %s"), ShownPart(invitation->from).c_str()));
  ask_for_attention(summary.get(), line);
}

void SetTimeStamps(bool on) {
  StampPaneLines(on);
  GtkWidget *button = main_widget("toggle_timestamp");
  if (!button || !GTK_IS_TOGGLE_TOOL_BUTTON(button)) return;
  GtkToggleToolButton *toggle = GTK_TOGGLE_TOOL_BUTTON(button);
  if (bool(gtk_toggle_tool_button_get_active(toggle)) != on) gtk_toggle_tool_button_set_active(toggle, on);
}

bool TimeStamps() { return PaneLinesStamped(); }

std::string ChatRoomName() { return chat_room; }

void WeAreInChatChannel(const char *ch) {
  const std::string room = ValidText(ch);
  // Even on one line a label lays out the whole of its text.
  chat_room = room.c_str();
  SetChatLogRoom(chat_room.empty() ? kMessengerLog : chat_room);
  ShowChatPlace(chat_room, leaving_line);
  std::string name = ShownPart(room.c_str());
  GText text(g_strdup_printf(_("Current Arena: %s"), name.c_str()));
  GtkWidget *label = main_widget("current_arena_label");
  if (!label || !GTK_IS_LABEL(label)) return;
  // The label keeps to one line and shortens the name in its middle to its
  // width; the tooltip, which wraps, tells the rest.
  gtk_label_set_text(GTK_LABEL(label), text.get());
  gtk_widget_set_tooltip_text(label, name.c_str());
}

void GoMessengerMode() { switch_mode(kMessengerMode); }

void GoArenaMode() { switch_mode(kArenaMode); }

void DisplayStatus(const char *st) {
  const std::string status = ValidText(st);
  // The bar's label keeps to one line, but lays out the whole of its text.
  GText text(g_strdup_printf(_("Status: %s"), ShownPart(status.c_str()).c_str()));
  ShowStatusNotice(main_widget("statusbar"), "engine status", text.get());
  // The engine's answer to what the user did (a kick, an invitation sent)
  // stays in the pane of the place, where the bar's notice does not.
  AppendChatLine(("*** " + status + "\n").c_str());
}

namespace {

void show_in_statusbar(const std::string &text) {
  GtkWidget *bar = main_widget("statusbar");
  if (!bar || !GTK_IS_STATUSBAR(bar)) return;
  GtkStatusbar *statusbar = GTK_STATUSBAR(bar);
  // One context for every notice, and the old notice popped: the bar keeps
  // the newest only, however many the engine sends.
  guint context = gtk_statusbar_get_context_id(statusbar, "engine status");
  gtk_statusbar_pop(statusbar, context);
  gtk_statusbar_push(statusbar, context, text.c_str());
}

}  // namespace

void DisplayRequestDenied(const char *vector, const char *reason) {
  const std::string arena = ValidText(vector);
  const std::string why = ValidText(reason);
  std::string where = ShownPart(arena.c_str());
  // A reason that fits stays in the message; a longer one gets a box of its
  // own below it that scrolls.
  const bool long_reason = g_utf8_strlen(why.c_str(), -1) > kShownChars;
  GtkWidget *dialog =
      long_reason ? gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                           _("You can't join %s.\nReason:"), where.c_str())
                  : gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                           _("You can't join %s.\nReason: %s"), where.c_str(), why.c_str());
  // The label breaks only between words by default: one long word would
  // make the box wider than X can show.  Breaking inside words costs the
  // square of a word's length, which the shortened texts keep small.
  gtk_label_set_line_wrap_mode(GTK_LABEL(GTK_MESSAGE_DIALOG(dialog)->label), PANGO_WRAP_WORD_CHAR);
  PlaceMessageBox(dialog);
  if (long_reason) {
    GtkWidget *area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_start(GTK_BOX(area), reason_view(dialog, why.c_str()), TRUE, TRUE, 0);
    // The reason's text view would take the focus first, and Return would
    // no longer answer the box.
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK));
  }
  RunEventDialog(dialog);
  gtk_widget_destroy(dialog);
}

gint RunEventDialog(GtkWidget *dialog) {
  // What came before the question is shown, and in order, while it waits.
  FlushChatPane();
  event_dialog = dialog;
  // Lets go of the GDK lock while it waits, so the windows stay usable.
  gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
  event_dialog = nullptr;
  return answer;
}

void CloseEventDialog() {
  if (event_dialog) gtk_dialog_response(GTK_DIALOG(event_dialog), GTK_RESPONSE_DELETE_EVENT);
}

namespace {

constexpr char kTypedPassword[] = "typed-password";

// The arena as the dialog names it: the engine's bytes, kept as they came
// for entering again, shown without the path's leading "/".
std::string shown_arena(const std::string &path) {
  return ShownPart(ValidText(path.c_str() + (path.rfind('/', 0) == 0 ? 1 : 0)).c_str());
}

// The question names the arena; its mnemonic leads to the entry, so an
// underscore of the name is doubled to stay a character.
void name_the_arena(GtkWidget *dialog, const std::string &arena) {
  GtkWidget *question = lookup_widget(dialog, "arena_password_question");
  if (!question) return;
  std::string escaped;
  for (char c : arena) escaped += c == '_' ? std::string("__") : std::string(1, c);
  GText text(g_strdup_printf(_("%s needs a _password."), escaped.c_str()));
  gtk_label_set_text_with_mnemonic(GTK_LABEL(question), text.get());
}

// Puts the engine's refusal above the password dialog's question, in the
// table's empty first row, so a refusal that no password mends (an arena
// gone, a ban) is read before anything is typed.
void show_refusal(GtkWidget *dialog, const std::string &arena, const std::string &reason, bool password_refused) {
  GtkWidget *table = lookup_widget(dialog, "arena_password_table");
  if (!table) return;
  GText text(password_refused
                 ? g_strdup_printf(_("The engine refused the password for %s."), arena.c_str())
                 : g_strdup_printf(_("You can't join %s.\nReason: %s"), arena.c_str(), ShownPart(reason.c_str()).c_str()));
  GtkWidget *refusal = gtk_label_new(text.get());
  g_object_set_data_full(G_OBJECT(dialog), "arena_refusal", g_object_ref(refusal), g_object_unref);
  gtk_misc_set_alignment(GTK_MISC(refusal), 0, 0.5);
  gtk_label_set_line_wrap(GTK_LABEL(refusal), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(refusal), PANGO_WRAP_WORD_CHAR);
  gtk_table_attach(GTK_TABLE(table), refusal, 1, 2, 0, 1, GTK_FILL, GtkAttachOptions(0), 0, 6);
  gtk_widget_show(refusal);
}

struct Refusal {
  const std::string &reason;
  bool password_refused;
};

// The password dialog of the arena at `path`, run by `run`; what OK took
// from its entry, or nothing when it was not OK that answered.
std::optional<std::string> ask_password(gint (*run)(GtkWidget *dialog), const std::string &path,
                                        const Refusal *refusal = nullptr) {
  question = create_arena_password();
  const std::string arena = shown_arena(path);
  name_the_arena(question, arena);
  if (refusal) show_refusal(question, arena, refusal->reason, refusal->password_refused);
  gint answer = run(question);
  std::optional<std::string> typed;
  if (answer == GTK_RESPONSE_OK) {
    const char *kept = static_cast<const char *>(g_object_get_data(G_OBJECT(question), kTypedPassword));
    typed = kept ? kept : "";
  }
  gtk_widget_destroy(question);
  question = nullptr;
  return typed;
}

gint run_dialog(GtkWidget *dialog) { return gtk_dialog_run(GTK_DIALOG(dialog)); }

}  // namespace

void TakeTypedPassword(GtkWidget *widget) {
  GtkWidget *entry = lookup_widget(widget, "arena_password_entry");
  if (!entry) return;
  std::string typed = gtk_entry_get_text(GTK_ENTRY(entry));
  if (typed.size() > kMaxArenaPassword) typed.resize(kMaxArenaPassword);
  g_object_set_data_full(G_OBJECT(gtk_widget_get_toplevel(entry)), kTypedPassword, g_strdup(typed.c_str()),
                         g_free);
  gtk_entry_set_text(GTK_ENTRY(entry), "");
}

std::optional<std::string> AskPassword(const std::string &path) { return ask_password(run_dialog, path); }

std::optional<std::string> AskPasswordForEvent(const std::string &path, const std::string &reason,
                                               bool password_refused) {
  const Refusal refusal{reason, password_refused};
  return ask_password(RunEventDialog, path, &refusal);
}

void LetsLogin() {
  if (init_window) gtk_widget_hide(init_window);
  if (login_diag) {
    // Asked again: the same dialog, so that a stream of requests cannot
    // pile up windows; what was typed as the password is not kept.
    GtkWidget *pass = lookup_widget(login_diag, "pass");
    if (pass && GTK_IS_ENTRY(pass)) gtk_entry_set_text(GTK_ENTRY(pass), "");
  } else {
    login_diag = create_login_dialog();
    gtk_dialog_set_default_response(GTK_DIALOG(login_diag), GTK_RESPONSE_OK);
    g_signal_connect(login_diag, "destroy", G_CALLBACK(forget_login_dialog), nullptr);
  }
  gtk_window_present(GTK_WINDOW(login_diag));
}

namespace {


void set_entry_text(GtkWidget *dialog, const char *name, const char *text) {
  GtkWidget *entry = lookup_widget(dialog, name);
  if (entry && GTK_IS_ENTRY(entry)) gtk_entry_set_text(GTK_ENTRY(entry), text);
}

}  // namespace

std::string EngineLostText(const std::string &ip, int port) {
  // TRANSLATORS: the engine's address and port.
  GText text(g_strdup_printf(_("Lost contact with the engine at %s:%d; looking for it again..."), ip.c_str(), port));
  return text.get();
}

void ShowEngineLost(const std::string &ip, int port) {
  const std::string text = EngineLostText(ip, port);
  show_in_statusbar(text);
  AppendChatLine(("*** " + text + "\n").c_str());
}

void ShowEngineBack(const std::string &ip, int port) {
  // TRANSLATORS: the engine's address and port.
  GText text(g_strdup_printf(_("Connected to the engine at %s:%d again."), ip.c_str(), port));
  show_in_statusbar(text.get());
  AppendChatLine((std::string("*** ") + text.get() + "\n").c_str());
}

void ShowOtherEngine(const std::string &engine) {
  // TRANSLATORS: an engine's address and port, and the user who runs it when it is on this machine.
  GText text(g_strdup_printf(_("Connected to another engine, at %s: not the one that was lost."), engine.c_str()));
  show_in_statusbar(text.get());
  AppendChatLine((std::string("*** ") + text.get() + "\n").c_str());
}

void ShowRoomMember(const std::string &user, bool joined) {
  if (joined && !JoinIsNews()) return;
  if (!ui_state.joins || user == CurrentModel().own_name) return;
  const std::string name = ShownPart(one_line(ValidText(user.c_str())));
  // TRANSLATORS: the name of a user who came into the chat room or left it.
  GText text(g_strdup_printf(joined ? _("%s joined the room") : _("%s left the room"), name.c_str()));
  AppendChatLine((std::string("*** ") + text.get() + "\n").c_str());
}

bool LineHeldWhileLost(const char *line) {
  if (!CurrentModel().lost) return false;
  if (line && line[0] != '\0')
    AppendChatLine((std::string("*** ") + _("Not connected to the engine; the line was not sent.") + "\n").c_str());
  return true;
}

void HideLoginForLoss() {
  if (!login_diag) return;
  set_entry_text(login_diag, "pass", "");
  gtk_widget_hide(login_diag);
}

void LetsLoginAs(const std::string &user) {
  LetsLogin();
  if (!user.empty()) set_entry_text(login_diag, "username", user.c_str());
}
