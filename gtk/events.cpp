// SPDX-License-Identifier: GPL-2.0-or-later
// The window's side of the core (frontend.h): what each engine event
// shows, through its small handler chosen from one table, and what the
// session asks of the window.  The core applies the events in passes on
// the main thread; each pass runs inside the GDK lock, and a handler that
// runs a dialog holds every later event back until it is answered: the
// pass's source does not run again inside the dialog's loop.
//
// Each store has an index from its key (column 0) to its row, so that an
// update in a long list does not walk it; the arenas' and the arena users'
// models (list_rows.h) find their rows by key themselves.
#include "events.h"

#include <glib.h>
#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "avatars.h"
#include "chat_pane.h"
#include "discovery.h"
#include "files.h"
#include "frontend.h"
#include "gui_helper.h"
#include "list_rows.h"
#include "model.h"
#include "session.h"
#include "people.h"
#include "support.h"
#include "ui_state.h"
#include "wexui.h"

int activity_frame;

namespace {


// Key (column 0) to row for one store.  List-store iterators stay valid
// while their row lives, also when a sorted store moves the row.  A change
// made to the store by anyone but this index (a clear elsewhere, a row put
// in by hand) marks the index stale, and the next lookup reads the store
// once; while stale rows are not trusted.
class RowIndex {
 public:
  explicit RowIndex(GtkListStore **store) : store_(store) {}

  GtkListStore *store() {
    attach();
    return *store_;
  }

  // The first row whose key equals `key` exactly.
  bool find(const std::string &key, GtkTreeIter *iter) {
    attach();
    if (stale_) rebuild();
    auto it = locate(key);
    if (it == rows_.end()) return false;
    *iter = iter_of(it->second);
    return true;
  }

  // Puts in a row whose column 0 is `key`; `set` fills the columns.
  template <typename Set>
  void insert(const std::string &key, Set set) {
    attach();
    if (stale_) rebuild();
    Own own(this);
    GtkTreeIter iter;
    {
      SortedInsert sorted;
      set(*store_, &iter);
    }
    index(key, iter.user_data);
  }

  // Changes columns other than the key.
  template <typename Set>
  void update(GtkTreeIter *iter, Set set) {
    Own own(this);
    set(*store_, iter);
  }

  // Changes columns other than the key in every row.
  template <typename Set>
  void update_all(Set set) {
    attach();
    Own own(this);
    GtkTreeModel *model = GTK_TREE_MODEL(*store_);
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter))
      set(*store_, &iter);
  }

  // The index forgets a key while its row still holds it: that is how
  // the row is told from others whose key has the same hash.
  void rekey(const std::string &old_key, GtkTreeIter *iter, const std::string &new_key) {
    forget(old_key);
    {
      Own own(this);
      gtk_list_store_set(*store_, iter, 0, new_key.c_str(), -1);
    }
    index(new_key, iter->user_data);
  }

  void remove(const std::string &key, GtkTreeIter *iter) {
    forget(key);
    Own own(this);
    gtk_list_store_remove(*store_, iter);
  }

  void clear() {
    attach();
    {
      Own own(this);
      gtk_list_store_clear(*store_);
    }
    rows_.clear();
    stale_ = false;
  }

 private:
  class Own {
   public:
    explicit Own(RowIndex *index) : index_(index) { index_->own_ = true; }
    ~Own() { index_->own_ = false; }
    Own(const Own &) = delete;
    Own &operator=(const Own &) = delete;

   private:
    RowIndex *index_;
  };

  static void changed_elsewhere(RowIndex *index) {
    if (!index->own_) index->stale_ = true;
  }
  static void on_inserted(GtkTreeModel *, GtkTreePath *, GtkTreeIter *, gpointer index) {
    changed_elsewhere(static_cast<RowIndex *>(index));
  }
  static void on_changed(GtkTreeModel *, GtkTreePath *, GtkTreeIter *, gpointer index) {
    changed_elsewhere(static_cast<RowIndex *>(index));
  }
  static void on_deleted(GtkTreeModel *, GtkTreePath *, gpointer index) {
    changed_elsewhere(static_cast<RowIndex *>(index));
  }

  // The stores are created after this index; a new store starts stale.
  void attach() {
    if (watched_ == *store_) return;
    watched_ = *store_;
    rows_.clear();
    stale_ = true;
    if (!watched_) return;
    g_signal_connect(watched_, "row-inserted", G_CALLBACK(on_inserted), this);
    g_signal_connect(watched_, "row-changed", G_CALLBACK(on_changed), this);
    g_signal_connect(watched_, "row-deleted", G_CALLBACK(on_deleted), this);
  }

  void rebuild() {
    rows_.clear();
    GtkTreeModel *model = GTK_TREE_MODEL(*store_);
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok;
         ok = gtk_tree_model_iter_next(model, &iter)) {
      gchar *key = nullptr;
      gtk_tree_model_get(model, &iter, 0, &key, -1);
      index(key ? key : "", iter.user_data);  // the first of equal keys stays
      g_free(key);
    }
    stale_ = false;
  }

  // A list store's row is its user_data alone, valid while the row
  // lives; the stamp is the store's.
  GtkTreeIter iter_of(gpointer row) const {
    GtkTreeIter iter{};
    iter.stamp = (*store_)->stamp;
    iter.user_data = row;
    return iter;
  }

  using Rows = std::unordered_multimap<size_t, gpointer>;

  static size_t hash(const std::string &key) { return std::hash<std::string>{}(key); }

  bool holds_key(gpointer row, const std::string &key) const {
    GtkTreeIter iter = iter_of(row);
    GValue value = G_VALUE_INIT;
    gtk_tree_model_get_value(GTK_TREE_MODEL(*store_), &iter, 0, &value);
    const char *text = g_value_get_string(&value);
    const bool same = key == (text ? text : "");
    g_value_unset(&value);
    return same;
  }

  Rows::iterator locate(const std::string &key) {
    auto range = rows_.equal_range(hash(key));
    for (auto it = range.first; it != range.second; ++it)
      if (holds_key(it->second, key)) return it;
    return rows_.end();
  }

  // Like a map's emplace: a key already indexed keeps its row.
  void index(const std::string &key, gpointer row) {
    if (locate(key) == rows_.end()) rows_.emplace(hash(key), row);
  }

  void forget(const std::string &key) {
    auto it = locate(key);
    if (it != rows_.end()) rows_.erase(it);
  }

  GtkListStore **store_;
  GtkListStore *watched_ = nullptr;
  // By the key's hash, to the row's pointer: the store holds the key
  // already, and a copy of it with a whole iterator beside it would add
  // some 80 bytes to each of a long list's rows.
  Rows rows_;
  bool stale_ = true;
  bool own_ = false;
};

RowIndex contacts(&user_list);
RowIndex chat_users(&chat_list);
RowIndex console_rows(&consoles);
RowIndex answer_rows(&app_answers);

GtkWidget *main_widget(const char *name) {
  return main_window ? lookup_widget(main_window, name) : nullptr;
}

void run_warning(const char *text) {
  GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_OK, "%s", text);
  PlaceMessageBox(dialog, true);
  RunEventDialog(dialog);
  gtk_widget_destroy(dialog);
}

// The mark beside `name` in the lists: whether the model has the user talking.
GdkPixbuf *talking_mark(const std::string &name) {
  return CurrentModel().talking.count(name) ? TalkingMark() : nullptr;
}

// Sets the user's mark in both lists from the model.
void show_talking(const std::string &name);

// Sets the user's own picture, as the session knows it, in every list.
void show_avatar(const std::string &name);

// --- connection and login ----------------------------------------------------

void set_start_label(const char *text) {
  GtkWidget *label = init_window ? lookup_widget(init_window, "init_status_label") : nullptr;
  if (label && GTK_IS_LABEL(label)) gtk_label_set_text(GTK_LABEL(label), text);
}

void engine_here(const EventData &e) {
  const ENGINE_HERE *here = e.record<ENGINE_HERE>();
  if (!here) return;
  char text[64 + 16];
  snprintf(text, sizeof text, _("I've got an engine running! Ip: %s:%d"), ValidText(here->engine_ip).c_str(),
           int(here->engine_port));
  set_start_label(text);
}

// Nothing the engine said about others holds any longer; what the user
// sees of them is taken back.
void engine_lost(const EventData &e) {
  const ENGINE_LOST *l = e.record<ENGINE_LOST>();
  if (!l) return;
  // Where the engine was, not where a later one that is lost too was.
  static EngineAddress lost;
  if (!CurrentModel().lost) lost = EngineAddress{ValidText(l->engine_ip), int(l->engine_port)};
  contacts.update_all([](GtkListStore *store, GtkTreeIter *iter) {
    gtk_list_store_set(store, iter, USER_PICTURE, default_pixmap, USER_WHERE, "", USER_ONLINE, gint(0), USER_ARENA,
                       "", -1);
  });
  ClearRows(user_vect_list);
  chat_users.clear();
  HideLoginForLoss();
  // Before the main window there is only the start-up window to wait in.
  if (init_win != 1 && init_window) {
    set_start_label(EngineLostText(lost.host, lost.port).c_str());
    gtk_widget_show(init_window);
  }
  ShowEngineLost(lost.host, lost.port);
}

void attached(const EventData &) { set_start_label(_("Attached!")); }

// Logged in: the main window comes up.
void logged_in(const EventData &) { InitializeUI(); }

void status(const EventData &e) {
  InitializeUI();
  DisplayStatus(e.text());
}

// --- the arena tree ------------------------------------------------------------

void vector(const EventData &e) {
  const VECTOR *v = e.record<VECTOR>();
  if (!v) return;
  ClearRows(arenas);
  ClearRows(user_vect_list);
  // The model forgot who talks with the old arena.
  chat_users.update_all(
      [](GtkListStore *store, GtkTreeIter *iter) { gtk_list_store_set(store, iter, CHAT_TALKING, nullptr, -1); });
  const std::string &arena = CurrentModel().arena;
  if (arena.empty()) return;
  g_strlcpy(my_arena, arena.c_str(), sizeof my_arena);
  GtkWidget *create = main_widget("create_arena_button");
  if (create) gtk_widget_set_sensitive(create, v->cancreate == 1);
}

void add_sub_arena(const char *path, uint32_t users, uint32_t private_arenas, int32_t ispass, bool user_made) {
  ListArena(arenas, ValidText(path), ArenaCounts{users, private_arenas}, ispass != 0, user_made);
}

void sub_vector(const EventData &e) {
  const SUB_VECTOR *s = e.record<SUB_VECTOR>();
  if (!s) return;
  add_sub_arena(s->vector, s->user_count, s->private_vector_count, s->ispass, false);
}

void user_sub_vector(const EventData &e) {
  const USER_SUB_VECTOR *s = e.record<USER_SUB_VECTOR>();
  if (!s) return;
  add_sub_arena(s->vector, s->user_count, s->private_vector_count, s->ispass, true);
}

// True when the sub-arena is listed (and its counts are now set).
bool set_counts(const SPECIFIC_COUNT *c) {
  return SetArenaCounts(arenas, ValidText(c->vector), ArenaCounts{c->user_count, c->private_vector_count});
}

void sub_vector_update(const EventData &e) {
  const VECTOR_UPDATE *update = e.record<VECTOR_UPDATE>();
  if (!update) return;
  // One for a sub-arena that is not listed asks the session for the
  // listing.
  set_counts(update);
}

void specific_count(const EventData &e) {
  if (const SPECIFIC_COUNT *count = e.record<SPECIFIC_COUNT>()) set_counts(count);
}

void remove_sub_vector(const EventData &e) {
  UnlistArena(arenas, ValidText(e.text()));
}

// --- users of the current arena -----------------------------------------------

// A user who talks, whose console came or whose picture is known before the
// row shows it at once.
void add_arena_user(const std::string &name, uint32_t status, uint32_t ping) {
  ArenaUserShown shown;
  shown.status = status;
  shown.ping = ping;
  shown.talking = CurrentModel().talking.count(name) != 0;
  shown.console = ShownPart(CurrentModel().arena_users.console(name));
  shown.avatar = AvatarOf(name, kUserListAvatarSide);
  ListArenaUser(user_vect_list, name, shown);
}

void joins_vector(const EventData &e) {
  std::string name = ValidText(e.text());
  if (!ArenaUserListed(user_vect_list, name)) add_arena_user(name, 0, 0);
}

void leaves_vector(const EventData &e) {
  std::string name = ValidText(e.text());
  UnlistArenaUser(user_vect_list, name);
  // Gone from the arena, the user talks no longer in the room's list either.
  show_talking(name);
}

void arena_ping(const EventData &e) {
  const ARENA_CONTACT_PING *p = e.record<ARENA_CONTACT_PING>();
  if (!p) return;
  if (p->status > 3) return;
  std::string name = ValidText(p->user);
  if (!SetArenaUserPing(user_vect_list, name, p->status, p->ping)) add_arena_user(name, p->status, p->ping);
}

void remote_device(const EventData &e) {
  const REMOTE_ARENA_DEVICE *d = e.record<REMOTE_ARENA_DEVICE>();
  if (!d) return;
  SetArenaUserConsole(user_vect_list, ValidText(d->user), ShownPart(ValidText(d->device)));
}

void arena_status(const EventData &e) {
  const ARENA_STATUS *s = e.record<ARENA_STATUS>();
  if (!s) return;
  UIsetStatus(s->mode, s->localusers);
}

void arena_pm(const EventData &e) {
  const ARENA_PM *pm = e.record<ARENA_PM>();
  if (!pm) return;
  DisplayArenaPM(pm->user, pm->msg);
}

// --- contacts ------------------------------------------------------------------

void add_contact(const EventData &e) {
  std::string name = ValidText(e.text());
  GtkTreeIter row;
  if (contacts.find(name, &row)) return;
  contacts.insert(name, [&](GtkListStore *store, GtkTreeIter *iter) {
    gtk_list_store_insert_with_values(store, iter, -1, USER_NICK, name.c_str(), USER_PICTURE,
                                      default_pixmap, USER_PING, guint(0), USER_WHERE, "",
                                      USER_ONLINE, gint(0), USER_ARENA, "", USER_AVATAR,
                                      AvatarOf(name, kListAvatarSide), -1);
  });
}

void avatar_known(const std::string &user, GdkPixbuf *) { show_avatar(user); }

// Any user's: a contact's, an arena's or a chat room's, listed now or
// later.  The picture of another address than the last is not the user's
// until it has come, so the rows show none meanwhile.
void avatar(const EventData &e) {
  const AVATAR *a = e.record<AVATAR>();
  if (!a) return;
  const std::string user = ValidText(a->user);
  TakeAvatar(user, a->url ? a->url : "", avatar_known);
  if (!AvatarOf(user)) show_avatar(user);
}

void remove_contact(const EventData &e) {
  std::string name = ValidText(e.text());
  GtkTreeIter row;
  if (contacts.find(name, &row)) contacts.remove(name, &row);
}

void contact_online(const EventData &e) {
  std::string name = ValidText(e.text());
  GtkTreeIter row;
  if (!contacts.find(name, &row)) return;
  contacts.update(&row, [](GtkListStore *store, GtkTreeIter *iter) {
    gtk_list_store_set(store, iter, USER_PICTURE, default_pixmap_online, USER_ONLINE, gint(1), -1);
  });
}

void contact_offline(const EventData &e) {
  std::string name = ValidText(e.text());
  GtkTreeIter row;
  if (!contacts.find(name, &row)) return;
  contacts.update(&row, [](GtkListStore *store, GtkTreeIter *iter) {
    gtk_list_store_set(store, iter, USER_PICTURE, default_pixmap, USER_WHERE, "", USER_ONLINE,
                       gint(0), USER_ARENA, "", -1);
  });
}

void contact_ping(const EventData &e) {
  const CONTACT_PING *p = e.record<CONTACT_PING>();
  if (!p) return;
  std::string name = ValidText(p->user);
  std::string where = ValidText(p->state);
  std::string shown;
  if (where.empty()) {
    where = "Messenger Mode";  // what the follow button looks for: never translated
    shown = _("Messenger Mode");
  } else {
    shown = LastPiece(where);
  }
  GtkTreeIter row;
  if (!contacts.find(name, &row)) return;
  contacts.update(&row, [&](GtkListStore *store, GtkTreeIter *iter) {
    gtk_list_store_set(store, iter, USER_PING, guint(p->ping), USER_WHERE, where.c_str(),
                       USER_ARENA, shown.c_str(), -1);
  });
}

// --- messages and the chat room --------------------------------------------------

void private_message(const EventData &e) {
  const PM *pm = e.record<PM>();
  if (!pm) return;
  DisplayPrivateMessage(pm->user, pm->msg);
}

void chat(const EventData &e) {
  const CHAT *c = e.record<CHAT>();
  if (!c) return;
  DisplayChatMsg(c->user, c->msg);
}

void invitation(const EventData &) { ShowInvitation(); }

void profile(const EventData &e) {
  if (const USER_PROFILE *p = e.record<USER_PROFILE>()) ShowProfile(*p);
}

void chatmode(const EventData &e) {
  chat_users.clear();
  // The model forgot who talks with the old room.
  SetNobodyTalking(user_vect_list);
  WeAreInChatChannel(e.text());
}

// The labels a chat user may be listed under.
std::array<std::string, 3> chat_labels(const std::string &name) {
  return {name, name + " (Admin)", name + " (Mod)"};
}

// The user's row under any of its labels.
bool find_chat_user(const std::string &name, std::string *label, GtkTreeIter *row) {
  for (const std::string &l : chat_labels(name))
    if (chat_users.find(l, row)) {
      *label = l;
      return true;
    }
  return false;
}

void joins_chat(const EventData &e) {
  const JOINS_CHAT *j = e.record<JOINS_CHAT>();
  if (!j) return;
  std::string name = ValidText(j->user);
  std::string wanted = j->admin == 1 ? name + " (Admin)" : j->mod == 1 ? name + " (Mod)" : name;
  GtkTreeIter row;
  std::string listed;
  if (find_chat_user(name, &listed, &row)) {
    if (listed != wanted) chat_users.rekey(listed, &row, wanted);
    return;
  }
  chat_users.insert(wanted, [&](GtkListStore *store, GtkTreeIter *iter) {
    gtk_list_store_insert_with_values(store, iter, -1, CHAT_NICK, wanted.c_str(), CHAT_TALKING, talking_mark(name),
                                      CHAT_AVATAR, AvatarOf(name, kUserListAvatarSide), -1);
  });
  ShowRoomMember(name, true);
}

void leaves_chat(const EventData &e) {
  const LEAVES_CHAT *l = e.record<LEAVES_CHAT>();
  if (!l) return;
  std::string name = ValidText(l->user);
  GtkTreeIter row;
  std::string listed;
  if (find_chat_user(name, &listed, &row)) {
    chat_users.remove(listed, &row);
    ShowRoomMember(name, false);
  }
  // Gone from the room, the user talks no longer in the arena's list either.
  show_talking(name);
}

// --- voice -----------------------------------------------------------------------

void show_talking(const std::string &name) {
  GdkPixbuf *mark = talking_mark(name);
  SetArenaUserTalking(user_vect_list, name, mark != nullptr);
  GtkTreeIter row;
  std::string label;
  if (find_chat_user(name, &label, &row))
    chat_users.update(&row, [mark](GtkListStore *store, GtkTreeIter *iter) {
      gtk_list_store_set(store, iter, CHAT_TALKING, mark, -1);
    });
}

void talking_changed(const EventData &e) { show_talking(ValidText(e.text())); }

// --- users' pictures ---------------------------------------------------------------

// Each list takes the picture at its own size, scaled once for all its rows.
void show_avatar(const std::string &name) {
  GtkTreeIter row;
  if (contacts.find(name, &row)) {
    GdkPixbuf *shown = AvatarOf(name, kListAvatarSide);
    contacts.update(&row, [shown](GtkListStore *store, GtkTreeIter *iter) {
      gtk_list_store_set(store, iter, USER_AVATAR, shown, -1);
    });
  }
  GdkPixbuf *shown = AvatarOf(name, kUserListAvatarSide);
  SetArenaUserAvatar(user_vect_list, name, shown);
  std::string label;
  if (find_chat_user(name, &label, &row))
    chat_users.update(&row, [shown](GtkListStore *store, GtkTreeIter *iter) {
      gtk_list_store_set(store, iter, CHAT_AVATAR, shown, -1);
    });
}

void ring(const EventData &e) {
  // A name-less ring names nobody to show.
  if (e.text()[0] != '\0') ShowRing(e.text());
}

void voice_changed(const EventData &) { ShowVoice(CurrentModel().voice); }

// --- diagnostics -----------------------------------------------------------------

void dhcp_failure(const EventData &e) {
  std::string mac = ValidText(e.text());
  GtkTreeIter row;
  if (console_rows.find(mac, &row)) {
    console_rows.update(&row, [](GtkListStore *store, GtkTreeIter *iter) {
      gtk_list_store_set(store, iter, CONSOLE_STATE, _("DHCP Failure"), -1);
    });
    return;
  }
  console_rows.insert(mac, [&](GtkListStore *store, GtkTreeIter *iter) {
    gtk_list_store_insert_with_values(store, iter, -1, CONSOLE_MAC, mac.c_str(), CONSOLE_STATE,
                                      _("DHCP Failure"), -1);
  });
}

void local_device(const EventData &e) {
  std::string mac = ValidText(e.text());
  GtkTreeIter row;
  // A console marked "DHCP Failure" stays so.
  if (console_rows.find(mac, &row)) return;
  console_rows.insert(mac, [&](GtkListStore *store, GtkTreeIter *iter) {
    gtk_list_store_insert_with_values(store, iter, -1, CONSOLE_MAC, mac.c_str(), CONSOLE_STATE,
                                      _("XBox OK"), -1);
  });
}

// A diagnostics label holds at most 99 bytes; a cut inside a character
// drops that character rather than showing half of it.
struct LabelText {
  char text[100];
};

__attribute__((format(printf, 1, 2))) LabelText label_text(const char *format, ...) {
  LabelText out;
  va_list args;
  va_start(args, format);
  vsnprintf(out.text, sizeof out.text, format, args);
  va_end(args);
  const gchar *end = nullptr;
  if (!g_utf8_validate(out.text, -1, &end)) out.text[end - out.text] = '\0';
  return out;
}

// `text` cut to `chars` characters and "...", or whole when it fits.
std::string shortened(const std::string &text, glong chars, bool *cut) {
  *cut = g_utf8_strlen(text.c_str(), -1) > chars;
  if (!*cut) return text;
  const gchar *end = g_utf8_offset_to_pointer(text.c_str(), chars);
  return text.substr(0, size_t(end - text.c_str())) + "...";
}

// The newest answer to a question comes last; the oldest question goes
// once kAppAnswers are listed.
void app_specific(const EventData &e) {
  const APP_SPECIFIC *a = e.record<APP_SPECIFIC>();
  if (!a) return;
  const std::string question = ShownPart(ValidText(a->question));
  const std::string answer = ShownPart(ValidText(a->response));
  GtkTreeModel *model = GTK_TREE_MODEL(answer_rows.store());
  GtkTreeIter row;
  if (answer_rows.find(question, &row)) {
    answer_rows.remove(question, &row);
  } else if (gtk_tree_model_iter_n_children(model, nullptr) >= kAppAnswers &&
             gtk_tree_model_get_iter_first(model, &row)) {
    gchar *oldest = nullptr;
    gtk_tree_model_get(model, &row, APP_QUESTION, &oldest, -1);
    answer_rows.remove(oldest ? oldest : "", &row);
    g_free(oldest);
  }
  answer_rows.insert(question, [&](GtkListStore *store, GtkTreeIter *iter) {
    gtk_list_store_insert_with_values(store, iter, -1, APP_QUESTION, question.c_str(), APP_ANSWER, answer.c_str(),
                                      -1);
  });
}

void metrics(const EventData &e) {
  const METRICS *m = e.record<METRICS>();
  if (!m) return;
  bool cut;
  const std::string whole_orb = ShownPart(ValidText(m->orbname));
  const std::string whole_card = ShownPart(ValidText(m->adapter));
  const std::string orb = shortened(whole_orb, 18, &cut);
  const std::string card = shortened(whole_card, 16, &cut);
  const bool card_cut = cut;
  const bool locked = m->locked && m->locked[0] == '1';
  // The engine answers in English; its two usual words read as the
  // window's own language, anything else as it came.
  const std::string reachable = ValidText(m->reachable);
  const LabelText reach = reachable == "Yes"  ? label_text("%s", _("Reachable: Yes"))
                          : reachable == "No" ? label_text("%s", _("Reachable: No"))
                                              : label_text(_("Reachable: %s"), reachable.c_str());
  // A line too long for its column ends in an ellipsis: its tooltip has
  // the whole of it, and of a name shortened here the whole name.
  const struct {
    const char *label;
    LabelText text;
    std::string whole{};
  } labels[] = {
      {"orb_label", label_text("%s", orb.c_str()), whole_orb},
      {"pub_ip_label", label_text(_("IP: %s"), ValidText(m->myip).c_str())},
      {"pub_port_label", label_text(_("Port:%d"), int(m->myport))},
      {"net_reach_label", reach},
      {"net_card_label", label_text(card_cut ? _("Network Card:\n%s") : _("Network Card:%s"), card.c_str()),
       _("Network Card:") + whole_card},
      {"locked_label", label_text("%s", locked ? _("Locked: Yes") : _("Locked: No"))},
      {"tec_label", label_text(_("Technology: %s"), ValidText(m->captech).c_str())},
      {"engine_stat_label", label_text(_("Engine: %u/%u B/sec"), m->engine_down, m->engine_up)},
      {"chat_stat_label", label_text(_("Chat: %u/%u B/sec"), m->chat_down, m->chat_up)},
      {"orb_stat_label", label_text(_("Raz: %u/%u B/sec"), m->orb_down, m->orb_up)},
      {"ver_label", label_text(_("Version: %s"), ValidText(m->engine_version).c_str())},
      {"platform_label", label_text(_("Platform: %s"), ValidText(m->engine_platform).c_str())},
      {"signed_label", label_text(_("Signed: %s"), ValidText(m->engine_author).c_str())},
  };
  for (const auto &l : labels) {
    GtkWidget *label = main_widget(l.label);
    if (!label || !GTK_IS_LABEL(label)) continue;
    gtk_label_set_text(GTK_LABEL(label), l.text.text);
    gtk_widget_set_tooltip_text(label, l.whole.empty() ? l.text.text : l.whole.c_str());
  }
}

// --- dispatch --------------------------------------------------------------------

using Handler = void (*)(const EventData &event);

struct Route {
  WEXEVENT id;
  Handler handler;
};

// Events that are not listed show nothing of their own.
const Route kRoutes[] = {
    {WEX_ADD_CONTACT, add_contact},
    {WEX_APP_SPECIFIC, app_specific},
    {WEX_ARENA_PING, arena_ping},
    {WEX_ARENA_PM, arena_pm},
    {WEX_ARENA_STATUS, arena_status},
    {WEX_ATTACH, attached},
    {WEX_AVATAR, avatar},
    {WEX_CHAT, chat},
    {WEX_CHATMODE, chatmode},
    {WEX_CONTACT_OFFLINE, contact_offline},
    {WEX_CONTACT_ONLINE, contact_online},
    {WEX_CONTACT_PING, contact_ping},
    {WEX_DHCP_FAILURE, dhcp_failure},
    {WEX_ENGINE_HERE, engine_here},
    {WEX_ENGINE_LOST, engine_lost},
    {WEX_INVITE, invitation},
    {WEX_JOINS_CHAT, joins_chat},
    {WEX_JOINS_VECTOR, joins_vector},
    {WEX_LEAVES_CHAT, leaves_chat},
    {WEX_LEAVES_VECTOR, leaves_vector},
    {WEX_LOCAL_DEVICE, local_device},
    {WEX_LOGGED_IN, logged_in},
    {WEX_METRICS, metrics},
    {WEX_PM, private_message},
    {WEX_REMOTE_ARENA_DEVICE, remote_device},
    {WEX_REMOVE_CONTACT, remove_contact},
    {WEX_REMOVE_SUB_VECTOR, remove_sub_vector},
    {WEX_SPECIFIC_COUNT, specific_count},
    {WEX_SPEEX_OFF, talking_changed},
    {WEX_SPEEX_ON, talking_changed},
    {WEX_SPEEX_RING, ring},
    {WEX_SPEEX_START, voice_changed},
    {WEX_SPEEX_STOP, voice_changed},
    {WEX_STATUS, status},
    {WEX_SUB_VECTOR, sub_vector},
    {WEX_SUB_VECTOR_UPDATE, sub_vector_update},
    {WEX_USER_DATA, logged_in},
    {WEX_USER_PROFILE, profile},
    {WEX_USER_SUB_VECTOR, user_sub_vector},
    {WEX_VECTOR, vector},
};

constexpr WEXEVENT kLastEvent = WEX_ADMINS_REPLACED;

// The routes by id, so the table above can be kept in any order.
const std::array<Handler, kLastEvent + 1> &handlers() {
  static const std::array<Handler, kLastEvent + 1> by_id = [] {
    std::array<Handler, kLastEvent + 1> table{};
    for (const Route &r : kRoutes) table[size_t(r.id)] = r.handler;
    return table;
  }();
  return by_id;
}

// --- the activity picture ---------------------------------------------------------

// The activity picture moves on at most kOrbTick apart while events come:
// one frame at once, then one a tick as long as more come.
constexpr guint kOrbTick = 100;  // milliseconds
guint orb_timer = 0;
bool orb_pending = false;

void show_next_orb() {
  if (init_win != 1) return;
  if (++activity_frame > 8) activity_frame = 1;
  if (activity_picture && GTK_IS_IMAGE(activity_picture))
    gtk_image_set_from_pixbuf(GTK_IMAGE(activity_picture), orbpic[activity_frame]);
}

gboolean orb_tick(gpointer) {
  if (!orb_pending) {
    orb_timer = 0;
    return G_SOURCE_REMOVE;
  }
  orb_pending = false;
  show_next_orb();
  return G_SOURCE_CONTINUE;
}

}  // namespace

// --- what the core asks of the window ------------------------------------------------

namespace {

// Like a source of gdk_threads_add_idle(), a pass runs inside the GDK lock.
void begin_pass() {
  gdk_threads_enter();
  OpenFrame();
}

void end_pass() {
  ClosePassFrame();
  gdk_threads_leave();
}

bool pass_full() { return FrameFull(); }

void show_activity() {
  if (orb_timer) {
    orb_pending = true;
    return;
  }
  show_next_orb();
  orb_timer = gdk_threads_add_timeout(kOrbTick, orb_tick, nullptr);
}

void show_event(WEXEVENT id, const EventData &event) {
  if (id != WEX_JOINS_CHAT) EndJoinBurst();
  if (id < 1 || id > kLastEvent) return;
  if (Handler handler = handlers()[size_t(id)]) handler(event);
}

void switch_mode(int to) {
  if (to == 1)
    GoMessengerMode();
  else
    GoArenaMode();
}

void ask_login(const std::string &user) {
  if (user.empty())
    LetsLogin();
  else
    LetsLoginAs(user);
}

void login_refused() {
  run_warning(_("Your password is wrong. Please re-enter the password"));
  LetsLogin();
}

void taken_over() {
  run_warning(_("Another UI has taken over..."));
  PleaseExit();
}

void engine_back(const EngineAddress &engine, bool same) {
  if (same)
    ShowEngineBack(engine.host, engine.port);
  else
    ShowOtherEngine(EngineDescription(SessionEngine()));
}

void start_looking() { StartDiscovery(); }
void stop_looking() { StopDiscovery(); }

void offer_moderation(bool allowed) { OfferModeration(allowed); }

void events_lost(uint64_t, const std::string &text) { ShowLoss(text); }
void datagrams_lost(uint64_t, const std::string &text) { ShowLoss(text); }

std::optional<std::string> ask_arena_password(const std::string &path, const std::string &reason,
                                              bool password_refused) {
  return AskPasswordForEvent(path, reason, password_refused);
}

void arena_refused(const std::string &arena, const std::string &reason) {
  DisplayRequestDenied(arena.c_str(), reason.c_str());
}

// Each "%s" of `format` in turn by the next of `parts`; no printf, so that
// a translated format cannot ask for more than it is given.
std::string fill_in(std::string format, std::initializer_list<const std::string *> parts) {
  size_t at = 0;
  for (const std::string *part : parts) {
    at = format.find("%s", at);
    if (at == std::string::npos) break;
    format.replace(at, 2, *part);
    at += part->size();
  }
  return format;
}

// Each line as the pane showed it when sent (a chat line as the engine's
// echo would have shown it), marked.
void not_delivered(const std::vector<SentLine> &lines) {
  for (const SentLine &sent : lines) {
    std::string line;
    switch (sent.kind) {
      case SentLine::kChat: line = fill_in("%s: %s", {&sent.user, &sent.text}); break;
      case SentLine::kPrivate: line = fill_in(_("PVT[you -> %s]: %s"), {&sent.user, &sent.text}); break;
      case SentLine::kArena: line = fill_in(_("ArenaPM[you -> %s]: %s"), {&sent.user, &sent.text}); break;
    }
    // TRANSLATORS: a line the user sent, which the engine may never have had.
    AppendChatLine((fill_in(_("%s (not delivered)"), {&line}) + "\n").c_str());
  }
}

}  // namespace

const Frontend &WindowFrontend() {
  static const Frontend window = [] {
    Frontend f{};
    f.begin_pass = begin_pass;
    f.end_pass = end_pass;
    f.pass_full = pass_full;
    f.show_activity = show_activity;
    f.show_event = show_event;
    f.switch_mode = switch_mode;
    f.ask_login = ask_login;
    f.login_refused = login_refused;
    f.taken_over = taken_over;
    f.engine_back = engine_back;
    f.start_looking = start_looking;
    f.stop_looking = stop_looking;
    f.offer_moderation = offer_moderation;
    f.events_lost = events_lost;
    f.datagrams_lost = datagrams_lost;
    f.ask_arena_password = ask_arena_password;
    f.arena_refused = arena_refused;
    f.not_delivered = not_delivered;
    // The window was started to be used: it takes the engine over, and the
    // other interface learns of it from its own detach.
    f.may_take_over = [] { return true; };
    return f;
  }();
  return window;
}
