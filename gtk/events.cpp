// Engine events in the front end.  onEvent(), on the engine link's receive
// thread, keeps a copy of each event in the queue and returns; the main
// thread applies the queue in passes of a few milliseconds, one event at a
// time in arrival order, each through its small handler chosen from one
// table.  Handlers run inside the GDK lock, and a handler that runs a
// dialog holds every later event back until it is answered: the pass's
// source does not run again inside the dialog's loop.
//
// Each store has an index from its key (column 0) to its row, so that an
// update in a long list does not walk it.
#include "events.h"

#include <glib.h>
#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "applied_trace.h"
#include "discovery.h"
#include "event_queue.h"
#include "files.h"
#include "gui_helper.h"
#include "support.h"
#include "ui_state.h"
#include "wexui.h"

int activity_frame;
int ignore_detach;
int helper_int_for_disallow;

namespace {

// GTK drops text that is not UTF-8 with a critical warning; the engine
// passes on whatever bytes it got.
std::string valid(const char *raw) {
  gchar *made = g_utf8_make_valid(raw ? raw : "", -1);
  std::string text(made);
  g_free(made);
  return text;
}

// The last non-empty piece of a "/"-separated path; empty when none.
std::string last_piece(const std::string &path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return std::string();
  size_t start = path.find_last_of('/', end);
  start = start == std::string::npos ? 0 : start + 1;
  return path.substr(start, end - start + 1);
}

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
    auto it = rows_.find(key);
    if (it == rows_.end()) return false;
    *iter = it->second;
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
    rows_.emplace(key, iter);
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

  void rekey(const std::string &old_key, GtkTreeIter *iter, const std::string &new_key) {
    {
      Own own(this);
      gtk_list_store_set(*store_, iter, 0, new_key.c_str(), -1);
    }
    rows_.erase(old_key);
    rows_.emplace(new_key, *iter);
  }

  void remove(const std::string &key, GtkTreeIter *iter) {
    {
      Own own(this);
      gtk_list_store_remove(*store_, iter);
    }
    rows_.erase(key);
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
      rows_.emplace(key ? key : "", iter);  // the first of equal keys stays
      g_free(key);
    }
    stale_ = false;
  }

  GtkListStore **store_;
  GtkListStore *watched_ = nullptr;
  std::unordered_map<std::string, GtkTreeIter> rows_;
  bool stale_ = true;
  bool own_ = false;
};

RowIndex contacts(&user_list);
RowIndex arena_users(&user_vect_list);
RowIndex chat_users(&chat_list);
RowIndex arena_rows(&arenas);
RowIndex console_rows(&consoles);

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

GdkPixbuf *status_picture(uint32_t status) {
  switch (status) {
    case 0: return pixmap_idle_user;
    case 1: return pixmap_busy_user;
    case 2: return pixmap_host_user;
    case 3: return pixmap_dedicated_user;
    default: return nullptr;
  }
}

std::string current_arena() {
  std::string arena(16384, '\0');  // what GetCurrentArena may fill
  GetCurrentArena(&arena[0]);
  arena.resize(strlen(arena.c_str()));
  return arena;
}

// Kick, ban and ban-from-game are offered exactly while the engine would
// take them from the user.  The library's answer may already be ahead of
// the queue; it is asked again after every event after which it may differ.
void offer_moderation() { OfferModeration(MayModerate(OwnName().c_str()) == 1); }

// --- connection and login ----------------------------------------------------

// Where the user was, to go back there when a lost engine is found again:
// the arena (empty in messenger mode) with the password it was entered
// with, and the chat room.
struct Place {
  std::string arena, password, room;
};
Place place;

// The engine lost, until the user is taken back to where they were.
std::optional<EngineAddress> lost_engine;

void engine_here(const EventData &e) {
  const ENGINE_HERE *here = e.record<ENGINE_HERE>();
  if (!here) return;
  StopDiscovery();
  current_engine = EngineAddress{valid(here->engine_ip), int(here->engine_port)};
  {
    char text[64 + 16];
    snprintf(text, sizeof text, _("I've got an engine running! Ip: %s:%d"), current_engine.host.c_str(),
             current_engine.port);
    GtkWidget *label = init_window ? lookup_widget(init_window, "init_status_label") : nullptr;
    if (label && GTK_IS_LABEL(label)) gtk_label_set_text(GTK_LABEL(label), text);
  }
  Attach();
}

// Nothing the engine said about others holds any longer; what the user
// sees of them is taken back, and the engine is looked for where it was
// (the library) and wherever the start-up looks (the sweeps).
void engine_lost(const EventData &e) {
  const ENGINE_LOST *l = e.record<ENGINE_LOST>();
  if (!l) return;
  if (!lost_engine) lost_engine = EngineAddress{valid(l->engine_ip), int(l->engine_port)};
  contacts.update_all([](GtkListStore *store, GtkTreeIter *iter) {
    gtk_list_store_set(store, iter, USER_PICTURE, default_pixmap, USER_WHERE, "", USER_ONLINE, gint(0), USER_ARENA,
                       "", -1);
  });
  arena_users.clear();
  chat_users.clear();
  HideLoginForLoss();
  // Before the main window there is only the start-up window to wait in.
  if (init_win != 1 && init_window) {
    GtkWidget *label = lookup_widget(init_window, "init_status_label");
    if (label && GTK_IS_LABEL(label))
      gtk_label_set_text(GTK_LABEL(label), EngineLostText(lost_engine->host, lost_engine->port).c_str());
    gtk_widget_show(init_window);
  }
  ShowEngineLost(lost_engine->host, lost_engine->port);
  offer_moderation();
  StartDiscovery();
}

void attached(const EventData &) {
  GtkWidget *label = init_window ? lookup_widget(init_window, "init_status_label") : nullptr;
  if (label && GTK_IS_LABEL(label)) gtk_label_set_text(GTK_LABEL(label), _("Attached!"));
}

void engine_in_use(const EventData &) {
  ignore_detach = 1;
  Takeover();
}

void detached(const EventData &) {
  if (ignore_detach == 1) {
    ignore_detach = 0;
    return;
  }
  run_warning(_("Another UI has taken over..."));
  PleaseExit();
}

// Coming back, the password typed this session goes only to the engine it
// was typed for; any other engine gets the dialog, the name filled in.
void not_logged_in(const EventData &) {
  if (!lost_engine) {
    LetsLogin();
    return;
  }
  const TypedLogin *kept = KeptLogin();
  if (kept && current_engine == *lost_engine) {
    Login(kept->user.c_str(), kept->password.c_str());
    return;
  }
  LetsLoginAs(kept ? kept->user : OwnName());
}

void authentication_failed(const EventData &) {
  run_warning(_("Your password is wrong. Please re-enter the password"));
  LetsLogin();
}

void logged_in(const EventData &) {
  KeepTypedLogin();
  InitializeUI();
  offer_moderation();
}

void user_data(const EventData &e) {
  SetOwnName(e.text());
  KeepTypedLogin();
  SendClientCapabilities(1, 0, 0, 1, 0);
  InitializeUI();
  offer_moderation();
}

void status(const EventData &e) {
  InitializeUI();
  DisplayStatus(e.text());
}

// Logged in again after a loss: the requests that took the user where they
// were, then their own status.  `in_arena`: the engine put the user in an
// arena of its own accord.
void go_back(bool in_arena) {
  lost_engine.reset();
  if (!place.arena.empty()) {
    GoArena(("/" + place.arena).c_str(), place.password.c_str());
  } else if (in_arena) {
    Vector("", "");
  }
  if (!place.room.empty())
    Chatmode(place.room.c_str());
  else
    Chatmode(place.arena.empty() ? "General Chat" : place.arena.c_str());
  if (my_status >= 1 && my_status <= 3) ArenaStatus(unsigned(my_status), 1);
  ShowEngineBack(current_engine.host, current_engine.port);
}

// Going back, the view switches first: the switch of its page would leave
// an arena that the requests of going back may already have entered.
void connected_messenger(const EventData &) {
  if (lost_engine) {
    GoMessengerMode();
    go_back(false);
    return;
  }
  if (GetChatmode() == 0) Chatmode("General Chat");
  GoMessengerMode();
}

void connected_arena(const EventData &) {
  if (lost_engine) {
    GoArenaMode();
    go_back(true);
    return;
  }
  if (GetChatmode() == 0) Chatmode(current_arena().c_str());
  GoArenaMode();
}

// --- asking for the listing again ------------------------------------------------

// An update for a sub-arena that is not listed asks for the whole listing,
// and the listing brings more updates: one request per arena path at a time
// keeps that from feeding itself.  A request is answered once its replies
// have come and the queue has run dry, or given up after kRefreshWait.
constexpr gint64 kRefreshWait = 2 * G_USEC_PER_SEC;
std::unordered_map<std::string, gint64> refreshes;  // path: when asked
std::string replied;  // a path whose listing is coming in

void refresh_listing() {
  std::string arena = current_arena();
  if (arena.empty()) return;  // no arena, no listing
  const gint64 now = g_get_monotonic_time();
  auto asked = refreshes.find(arena);
  if (asked != refreshes.end() && now - asked->second < kRefreshWait) return;
  refreshes[arena] = now;
  GetVectors(arena.c_str());
}

void note_listed(const std::string &path) {
  for (const auto &r : refreshes)
    if (path.size() > r.first.size() && path.compare(0, r.first.size(), r.first) == 0 &&
        path[r.first.size()] == '/')
      replied = r.first;
}

void settle_refreshes(bool queue_empty) {
  if (queue_empty && !replied.empty()) {
    refreshes.erase(replied);
    replied.clear();
  }
  const gint64 now = g_get_monotonic_time();
  for (auto r = refreshes.begin(); r != refreshes.end();)
    r = now - r->second >= kRefreshWait ? refreshes.erase(r) : std::next(r);
}

const bool refresh_hooked = (state_refresh = refresh_listing, true);

// --- the arena tree ------------------------------------------------------------

void vector(const EventData &e) {
  const VECTOR *v = e.record<VECTOR>();
  if (!v) return;
  arena_rows.clear();
  arena_users.clear();
  std::string arena = current_arena();
  if (arena.empty()) {
    place.arena.clear();
    place.password.clear();
    GoMessengerMode();
    offer_moderation();
    return;
  }
  g_strlcpy(my_arena, arena.c_str(), sizeof my_arena);
  std::optional<std::string> given = TakeGivenPassword(arena);
  if (arena != place.arena)
    place.password = given.value_or("");
  else if (given)
    place.password = *given;
  place.arena = arena;
  GtkWidget *create = main_widget("create_arena_button");
  if (create) gtk_widget_set_sensitive(create, v->cancreate == 1);
  GoArenaMode();
  offer_moderation();
}

void add_sub_arena(const char *path, uint32_t users, uint32_t private_arenas, int32_t ispass,
                   GdkPixbuf *locked_picture, GdkPixbuf *open_picture) {
  std::string key = valid(path);
  std::string name = last_piece(key);
  note_listed(key);
  GtkTreeIter row;
  if (arena_rows.find(key, &row)) return;
  GdkPixbuf *picture = ispass ? locked_picture : open_picture;
  arena_rows.insert(key, [&](GtkListStore *store, GtkTreeIter *iter) {
    gtk_list_store_insert_with_values(store, iter, -1, ARENA_PATH, key.c_str(), ARENA_PICTURE,
                                      picture, ARENA_USERS, guint(users), ARENA_PRIVATE,
                                      guint(private_arenas), ARENA_NAME, name.c_str(),
                                      ARENA_LOCKED, guint(ispass ? 1 : 0), -1);
  });
}

void sub_vector(const EventData &e) {
  const SUB_VECTOR *s = e.record<SUB_VECTOR>();
  if (!s) return;
  add_sub_arena(s->vector, s->user_count, s->private_vector_count, s->ispass, default_arena_pass,
                default_arena_no_pass);
}

void user_sub_vector(const EventData &e) {
  const USER_SUB_VECTOR *s = e.record<USER_SUB_VECTOR>();
  if (!s) return;
  add_sub_arena(s->vector, s->user_count, s->private_vector_count, s->ispass,
                default_user_arena_pass, default_user_arena_no_pass);
}

// True when the sub-arena is listed (and its counts are now set).
bool set_counts(const SPECIFIC_COUNT *c) {
  std::string key = valid(c->vector);
  GtkTreeIter row;
  if (!arena_rows.find(key, &row)) return false;
  arena_rows.update(&row, [&](GtkListStore *store, GtkTreeIter *iter) {
    gtk_list_store_set(store, iter, ARENA_USERS, guint(c->user_count), ARENA_PRIVATE,
                       guint(c->private_vector_count), -1);
  });
  return true;
}

void sub_vector_update(const EventData &e) {
  const VECTOR_UPDATE *update = e.record<VECTOR_UPDATE>();
  if (!update) return;
  // An unknown sub-arena means the listing is stale: ask for all of it.
  if (!set_counts(update)) refresh_listing();
}

void specific_count(const EventData &e) {
  if (const SPECIFIC_COUNT *count = e.record<SPECIFIC_COUNT>()) set_counts(count);
}

void remove_sub_vector(const EventData &e) {
  std::string key = valid(e.text());
  GtkTreeIter row;
  if (arena_rows.find(key, &row)) arena_rows.remove(key, &row);
}

// --- users of the current arena -----------------------------------------------

void add_arena_user(const std::string &name, GdkPixbuf *picture, guint ping) {
  arena_users.insert(name, [&](GtkListStore *store, GtkTreeIter *iter) {
    gtk_list_store_insert_with_values(store, iter, -1, VUSER_NAME, name.c_str(), VUSER_PICTURE,
                                      picture, VUSER_PING, ping, -1);
  });
}

void joins_vector(const EventData &e) {
  std::string name = valid(e.text());
  GtkTreeIter row;
  if (!arena_users.find(name, &row)) add_arena_user(name, pixmap_idle_user, 0);
}

void leaves_vector(const EventData &e) {
  std::string name = valid(e.text());
  GtkTreeIter row;
  if (arena_users.find(name, &row)) arena_users.remove(name, &row);
}

void arena_ping(const EventData &e) {
  const ARENA_CONTACT_PING *p = e.record<ARENA_CONTACT_PING>();
  if (!p) return;
  if (p->status > 3) return;
  GdkPixbuf *picture = status_picture(p->status);
  std::string name = valid(p->user);
  GtkTreeIter row;
  if (arena_users.find(name, &row)) {
    arena_users.update(&row, [&](GtkListStore *store, GtkTreeIter *iter) {
      gtk_list_store_set(store, iter, VUSER_PICTURE, picture, VUSER_PING, guint(p->ping), -1);
    });
  } else {
    add_arena_user(name, picture, p->ping);
  }
}

void privileges(const EventData &) { offer_moderation(); }

void arena_status(const EventData &e) {
  const ARENA_STATUS *s = e.record<ARENA_STATUS>();
  if (!s) return;
  UIsetStatus(s->mode, s->localusers);
}

// The kernel dropped datagrams of the engine's: the user is told, and the
// state they may have carried is asked for again.
void datagrams_lost(const EventData &e) {
  if (const DATAGRAMS_LOST *l = e.record<DATAGRAMS_LOST>()) ShowDatagramsLost(l->count);
}

void arena_pm(const EventData &e) {
  const ARENA_PM *pm = e.record<ARENA_PM>();
  if (!pm) return;
  DisplayArenaPM(pm->user, pm->msg);
}

void vector_disallowed(const EventData &e) {
  const VECTOR_DISALLOWED *d = e.record<VECTOR_DISALLOWED>();
  if (!d) return;
  if (helper_int_for_disallow == 1) {
    DisplayRequestDenied(d->vector, d->reason);
    helper_int_for_disallow = 0;
    return;
  }
  helper_int_for_disallow = 1;
  std::string target = std::string("/") + (d->vector ? d->vector : "");
  std::optional<std::string> password = AskPasswordForEvent(target);
  if (!password) return;
  GoArena(target.c_str(), password->c_str());
}

// --- contacts ------------------------------------------------------------------

void add_contact(const EventData &e) {
  std::string name = valid(e.text());
  GtkTreeIter row;
  if (contacts.find(name, &row)) return;
  contacts.insert(name, [&](GtkListStore *store, GtkTreeIter *iter) {
    gtk_list_store_insert_with_values(store, iter, -1, USER_NICK, name.c_str(), USER_PICTURE,
                                      default_pixmap, USER_PING, guint(0), USER_WHERE, "",
                                      USER_ONLINE, gint(0), USER_ARENA, "", -1);
  });
}

void remove_contact(const EventData &e) {
  std::string name = valid(e.text());
  GtkTreeIter row;
  if (contacts.find(name, &row)) contacts.remove(name, &row);
}

void contact_online(const EventData &e) {
  std::string name = valid(e.text());
  GtkTreeIter row;
  if (!contacts.find(name, &row)) return;
  contacts.update(&row, [](GtkListStore *store, GtkTreeIter *iter) {
    gtk_list_store_set(store, iter, USER_PICTURE, default_pixmap_online, USER_ONLINE, gint(1), -1);
  });
}

void contact_offline(const EventData &e) {
  std::string name = valid(e.text());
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
  std::string name = valid(p->user);
  std::string where = valid(p->state);
  std::string shown;
  if (where.empty()) {
    where = "Messenger Mode";  // what the follow button looks for: never translated
    shown = _("Messenger Mode");
  } else {
    shown = last_piece(where);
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

void chatmode(const EventData &e) {
  place.room = e.text();
  chat_users.clear();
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
  std::string name = valid(j->user);
  std::string wanted = j->admin == 1 ? name + " (Admin)" : j->mod == 1 ? name + " (Mod)" : name;
  GtkTreeIter row;
  std::string listed;
  if (find_chat_user(name, &listed, &row)) {
    if (listed != wanted) chat_users.rekey(listed, &row, wanted);
    return;
  }
  chat_users.insert(wanted, [&](GtkListStore *store, GtkTreeIter *iter) {
    gtk_list_store_insert_with_values(store, iter, -1, CHAT_NICK, wanted.c_str(), -1);
  });
}

void leaves_chat(const EventData &e) {
  const LEAVES_CHAT *l = e.record<LEAVES_CHAT>();
  if (!l) return;
  std::string name = valid(l->user);
  GtkTreeIter row;
  std::string listed;
  if (find_chat_user(name, &listed, &row)) chat_users.remove(listed, &row);
}

// --- diagnostics -----------------------------------------------------------------

void dhcp_failure(const EventData &e) {
  std::string mac = valid(e.text());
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
  std::string mac = valid(e.text());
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

void metrics(const EventData &e) {
  const METRICS *m = e.record<METRICS>();
  if (!m) return;
  bool cut;
  const std::string orb = shortened(valid(m->orbname), 18, &cut);
  const std::string card = shortened(valid(m->adapter), 16, &cut);
  const bool card_cut = cut;
  const bool locked = m->locked && m->locked[0] == '1';
  const struct {
    const char *label;
    LabelText text;
  } labels[] = {
      {"orb_label", label_text("%s", orb.c_str())},
      {"pub_ip_label", label_text(_("IP: %s"), valid(m->myip).c_str())},
      {"pub_port_label", label_text(_("Port:%d"), int(m->myport))},
      {"net_reach_label", label_text(_("Reachable: %s"), valid(m->reachable).c_str())},
      {"net_card_label", label_text(card_cut ? _("Network Card:\n%s") : _("Network Card:%s"), card.c_str())},
      {"locked_label", label_text("%s", locked ? _("Locked: Yes") : _("Locked: No"))},
      {"tec_label", label_text(_("Technology: %s"), valid(m->captech).c_str())},
      {"engine_stat_label", label_text(_("Engine: %u/%u B/sec"), m->engine_down, m->engine_up)},
      {"chat_stat_label", label_text(_("Chat: %u/%u B/sec"), m->chat_down, m->chat_up)},
      {"orb_stat_label", label_text(_("Raz: %u/%u B/sec"), m->orb_down, m->orb_up)},
      {"ver_label", label_text(_("Version: %s"), valid(m->engine_version).c_str())},
      {"platform_label", label_text(_("Platform: %s"), valid(m->engine_platform).c_str())},
      {"signed_label", label_text(_("Signed: %s"), valid(m->engine_author).c_str())},
  };
  for (const auto &l : labels) {
    GtkWidget *label = main_widget(l.label);
    if (label && GTK_IS_LABEL(label)) gtk_label_set_text(GTK_LABEL(label), l.text.text);
  }
}

// --- dispatch --------------------------------------------------------------------

using Handler = void (*)(const EventData &event);
// The copy of an event's data that its handler reads.
using Copy = QueuedEvent (*)(WEXEVENT id, const void *data, int data_size);
// Events of one key replace each other in the queue; empty for none.
using Key = std::string (*)(const void *data, int data_size);

QueuedEvent no_data(WEXEVENT id, const void *, int) { return QueuedEvent(id); }

QueuedEvent text_copy(WEXEVENT id, const void *data, int data_size) {
  return QueuedEvent::bytes(id, data, data_size);
}

// A record of the wrong size is kept as none: the handler ignores it.
template <class Record, char *Record::*... Texts>
QueuedEvent record_copy(WEXEVENT id, const void *data, int data_size) {
  if (!data || data_size != int(sizeof(Record))) return QueuedEvent(id);
  return QueuedEvent::record(id, *static_cast<const Record *>(data), {Texts...});
}

template <class Record>
const Record *record_of(const void *data, int data_size) {
  return EventData{const_cast<void *>(data), data_size}.template record<Record>();
}

// A later ping of the same user sets every column the earlier one set;
// one with an unknown status changes nothing and replaces nothing.
std::string arena_ping_key(const void *data, int data_size) {
  const ARENA_CONTACT_PING *p = record_of<ARENA_CONTACT_PING>(data, data_size);
  if (!p || p->status > 3) return std::string();
  return std::string("arena ping\n") + (p->user ? p->user : "");
}

std::string contact_ping_key(const void *data, int data_size) {
  const CONTACT_PING *p = record_of<CONTACT_PING>(data, data_size);
  if (!p) return std::string();
  return std::string("contact ping\n") + (p->user ? p->user : "");
}

// Not the updates: one for an arena not listed asks for the listing.
std::string count_key(const void *data, int data_size) {
  const SPECIFIC_COUNT *c = record_of<SPECIFIC_COUNT>(data, data_size);
  if (!c) return std::string();
  return std::string("count\n") + (c->vector ? c->vector : "");
}

std::string metrics_key(const void *data, int data_size) {
  return record_of<METRICS>(data, data_size) ? "metrics" : std::string();
}

// Either list's news asks the library the same question, which a later
// one answers as well.
std::string privileges_key(const void *, int) { return "privileges"; }

struct Route {
  WEXEVENT id;
  Handler handler;
  Copy copy;
  Key key;
};

// Events that are not listed are ignored.
const Route kRoutes[] = {
    {WEX_ADD_CONTACT, add_contact, text_copy, nullptr},
    {WEX_ADMINS_REPLACED, privileges, no_data, privileges_key},
    {WEX_ARENA_PING, arena_ping, record_copy<ARENA_CONTACT_PING, &ARENA_CONTACT_PING::user,
                                             &ARENA_CONTACT_PING::ui_caps>,
     arena_ping_key},
    {WEX_ARENA_PM, arena_pm, record_copy<ARENA_PM, &ARENA_PM::user, &ARENA_PM::msg>, nullptr},
    {WEX_ARENA_STATUS, arena_status, record_copy<ARENA_STATUS>, nullptr},
    {WEX_ATTACH, attached, no_data, nullptr},
    {WEX_AUTHENTICATION_FAILED, authentication_failed, no_data, nullptr},
    {WEX_CHAT, chat, record_copy<CHAT, &CHAT::chatroom, &CHAT::user, &CHAT::msg>, nullptr},
    {WEX_CHATMODE, chatmode, text_copy, nullptr},
    {WEX_CONNECTED_ARENA, connected_arena, no_data, nullptr},
    {WEX_CONNECTED_MESSENGER, connected_messenger, no_data, nullptr},
    {WEX_CONTACT_OFFLINE, contact_offline, text_copy, nullptr},
    // Never coalesced: each report counts its own losses.
    {WEX_DATAGRAMS_LOST, datagrams_lost, record_copy<DATAGRAMS_LOST>, nullptr},
    {WEX_CONTACT_ONLINE, contact_online, text_copy, nullptr},
    {WEX_CONTACT_PING, contact_ping,
     record_copy<CONTACT_PING, &CONTACT_PING::user, &CONTACT_PING::state, &CONTACT_PING::ui_caps>,
     contact_ping_key},
    {WEX_DETACH, detached, no_data, nullptr},
    {WEX_DHCP_FAILURE, dhcp_failure, text_copy, nullptr},
    {WEX_ENGINE_HERE, engine_here, record_copy<ENGINE_HERE, &ENGINE_HERE::engine_ip>, nullptr},
    {WEX_ENGINE_IN_USE, engine_in_use, no_data, nullptr},
    {WEX_ENGINE_LOST, engine_lost, record_copy<ENGINE_LOST, &ENGINE_LOST::engine_ip>, nullptr},
    {WEX_JOINS_CHAT, joins_chat, record_copy<JOINS_CHAT, &JOINS_CHAT::chatroom, &JOINS_CHAT::user>,
     nullptr},
    {WEX_JOINS_VECTOR, joins_vector, text_copy, nullptr},
    {WEX_LEAVES_CHAT, leaves_chat,
     record_copy<LEAVES_CHAT, &LEAVES_CHAT::chatroom, &LEAVES_CHAT::user>, nullptr},
    {WEX_LEAVES_VECTOR, leaves_vector, text_copy, nullptr},
    {WEX_LOCAL_DEVICE, local_device, text_copy, nullptr},
    {WEX_LOGGED_IN, logged_in, no_data, nullptr},
    {WEX_METRICS, metrics,
     record_copy<METRICS, &METRICS::orbname, &METRICS::reachable, &METRICS::myip,
                 &METRICS::engine_version, &METRICS::engine_platform, &METRICS::engine_author,
                 &METRICS::adapter, &METRICS::locked, &METRICS::captech>,
     metrics_key},
    // The list itself is the library's to look up.
    {WEX_MODERATOR_PRIVILEGES, privileges, no_data, privileges_key},
    // The login needs nothing of the record, which may hold the password.
    {WEX_NOT_LOGGED_IN, not_logged_in, no_data, nullptr},
    {WEX_PM, private_message, record_copy<PM, &PM::user, &PM::msg>, nullptr},
    {WEX_REMOVE_CONTACT, remove_contact, text_copy, nullptr},
    {WEX_REMOVE_SUB_VECTOR, remove_sub_vector, text_copy, nullptr},
    {WEX_SPECIFIC_COUNT, specific_count, record_copy<SPECIFIC_COUNT, &SPECIFIC_COUNT::vector>,
     count_key},
    {WEX_STATUS, status, text_copy, nullptr},
    {WEX_SUB_VECTOR, sub_vector, record_copy<SUB_VECTOR, &SUB_VECTOR::vector>, nullptr},
    {WEX_SUB_VECTOR_UPDATE, sub_vector_update, record_copy<VECTOR_UPDATE, &VECTOR_UPDATE::vector>,
     nullptr},
    {WEX_USER_DATA, user_data, text_copy, nullptr},
    {WEX_USER_SUB_VECTOR, user_sub_vector,
     record_copy<USER_SUB_VECTOR, &USER_SUB_VECTOR::vector, &USER_SUB_VECTOR::description>, nullptr},
    {WEX_VECTOR, vector, record_copy<VECTOR, &VECTOR::vector>, nullptr},
    {WEX_VECTOR_DISALLOWED, vector_disallowed,
     record_copy<VECTOR_DISALLOWED, &VECTOR_DISALLOWED::vector, &VECTOR_DISALLOWED::reason>, nullptr},
};

constexpr WEXEVENT kLastEvent = WEX_ADMINS_REPLACED;

// The routes by id, so the table above can be kept in any order.
const std::array<const Route *, kLastEvent + 1> &routes() {
  static const std::array<const Route *, kLastEvent + 1> by_id = [] {
    std::array<const Route *, kLastEvent + 1> table{};
    for (const Route &r : kRoutes) table[size_t(r.id)] = &r;
    return table;
  }();
  return by_id;
}

const Route *route_of(WEXEVENT id) { return id < 1 || id > kLastEvent ? nullptr : routes()[size_t(id)]; }

// --- the queue and its passes -------------------------------------------------------

EventQueue queue;
// Set by every event, also one that is then ignored; the activity picture
// moves while it is set.
std::atomic<bool> activity{false};

// About half a frame: the main loop handles input and redraws between two
// passes, so a burst never holds it for long.
constexpr gint64 kPassBudget = 8000;  // microseconds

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

void note_activity() {
  if (orb_timer) {
    orb_pending = true;
    return;
  }
  show_next_orb();
  orb_timer = gdk_threads_add_timeout(kOrbTick, orb_tick, nullptr);
}

void apply(QueuedEvent &event) {
  if (const Route *route = route_of(event.id())) route->handler(event.view());
}

void apply_pass() {
  QueuedEvent event;
  // An event that asks a question would wait for an answer nobody gives
  // once the end is under way.
  if (ExitBegun()) {
    while (queue.take(&event)) continue;
    queue.take_dropped();
    activity = false;
    return;
  }
  if (activity.exchange(false)) note_activity();
  OpenFrame();
  // Once a pass, so that pings and counts that came during the last pass
  // replace those it left waiting.
  queue.gather();
  const gint64 until = g_get_monotonic_time() + kPassBudget;
  size_t applied = 0;
  while (!ExitBegun() && queue.take(&event)) {
    apply(event);
    ++applied;
    if (FrameFull() || g_get_monotonic_time() >= until) break;
  }
  if (uint64_t lost = queue.take_dropped()) {
    ShowEventsLost(uint32_t(std::min<uint64_t>(lost, UINT32_MAX)));
    // One of those lost may have been news of the user's rights.
    offer_moderation();
  }
  settle_refreshes(queue.waiting() == 0);
  CloseFrame();
  TraceAppliedPass(applied, queue.waiting());
}

gboolean has_work() { return activity || queue.has_work(); }

gboolean pass_prepare(GSource *, gint *timeout) {
  *timeout = -1;
  return has_work();
}

gboolean pass_check(GSource *) { return has_work(); }

// Like a source of gdk_threads_add_idle(), the pass runs inside the GDK lock.
gboolean pass_dispatch(GSource *, GSourceFunc, gpointer) {
  gdk_threads_enter();
  apply_pass();
  gdk_threads_leave();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs pass_funcs = {pass_prepare, pass_check, pass_dispatch, nullptr, nullptr, nullptr};

std::once_flag passes_started;

// Below input, the layout of what is on the screen and redraws: they come
// between two passes.  Above the layout GTK does on idle of what is not on
// the screen (chat lines above the view, rows below it): while a backlog
// lasts, lines that leave the pane before anyone could scroll to them are
// never laid out, and what is left is laid out once the queue is empty.
constexpr gint kPassPriority = GDK_PRIORITY_REDRAW + 2;

// Called by the first event, on whichever thread brings it; what the main
// thread reads is set before the sources that read it are attached.
void start_passes() {
  StartAppliedTrace(kPassPriority, G_PRIORITY_LOW);
  GSource *source = g_source_new(&pass_funcs, sizeof(GSource));
  g_source_set_priority(source, kPassPriority);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace

void onEvent(WEXEVENT id, void *data, int data_size) {
  std::call_once(passes_started, start_passes);
  bool wake = !activity.exchange(true);
  if (const Route *route = route_of(id))
    wake = queue.push(route->copy(id, data, data_size), route->key ? route->key(data, data_size) : std::string()) ||
           wake;
  if (wake) g_main_context_wakeup(nullptr);
}
