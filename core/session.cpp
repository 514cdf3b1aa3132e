// SPDX-License-Identifier: GPL-2.0-or-later
#include "session.h"

#include <glib.h>
#include <glib/gi18n.h>
#ifdef ZIRUZA_HAVE_MALLOC_TRIM
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "applied_trace.h"
#include "engine_identity.h"
#include "event_copy.h"
#include "event_queue.h"
#include "frontend.h"
#include "model.h"
#include "sent_lines.h"

namespace {

const Frontend *frontend = nullptr;

// --- which engine is which ------------------------------------------------------

// The engine found last, as it was when found.
EngineIdentity current_engine;
// The engine that was lost (the one the user was logged in to, when another
// was lost again before the way back), until the way back is done.
EngineIdentity lost_engine;
// Moves on with every engine found and every loss: a login typed for one
// engine is sent only while it is still the one asked for.  Counted as the
// events are applied, and, since a question may wait for its answer while
// later events wait in the queue, as the library raises them too (on its
// receive thread), with the count at the last NOT_LOGGED_IN raised.
unsigned engine_serial = 0;
unsigned asked_serial = 0;
std::atomic<unsigned> engines_raised{0};
std::atomic<unsigned> raised_at_login_asked{0};
unsigned asked_raised = 0;
// The engine accepted a login and has not been lost since.
bool session_logged_in = false;

// --- the login kept -------------------------------------------------------------

// A password of this run, kept in memory only and wiped in place, not just
// freed, when it is dropped and when the program ends.
class Secret {
 public:
  Secret() = default;
  Secret(const Secret &) = delete;
  Secret &operator=(const Secret &) = delete;
  ~Secret() { drop(); }

  void take(std::string &text) {
    drop();
    value_ = text;
    held_ = true;
    explicit_bzero(&text[0], text.size());
  }
  // A copy, and the other wiped: a moved string may leave its bytes behind.
  void take(Secret &other) {
    drop();
    if (other.held_) {
      value_ = other.value_;
      held_ = true;
    }
    other.drop();
  }
  void drop() {
    explicit_bzero(&value_[0], value_.size());
    value_.clear();
    held_ = false;
  }
  bool held() const { return held_; }
  const char *text() const { return value_.c_str(); }

 private:
  std::string value_;
  bool held_ = false;
};

struct KeptLogin {
  std::string user;
  Secret password;
  // The engine it may go to; no host: whichever asks first.
  EngineIdentity engine;

  void take(KeptLogin &other) {
    user = other.user;
    password.take(other.password);
    engine = other.engine;
    other.user.clear();
  }
};

// The login the engine accepted, and one sent and not yet answered.
KeptLogin kept;
KeptLogin pending;

bool may_have_kept_login(const EngineIdentity &engine) {
  return kept.password.held() && (kept.engine.host.empty() || SameEngine(kept.engine, engine));
}

// --- where the user is -------------------------------------------------------------

// The place to go back to after a loss: the arena (empty in messenger
// mode) with the password it was entered with, the chat room and the own
// status.  Kept as it was while the engine is lost, so that what a new
// engine says before the user is back does not count.
struct Place {
  std::string arena, password, room;
  int status = 0;
  // The engine the password was given to.
  EngineIdentity engine;
};
Place place;

// A password given for an arena, until that arena is entered or another
// is asked for.
struct GivenPassword {
  std::string arena;
  std::string password;
};
std::optional<GivenPassword> given;

std::string without_slash(const std::string &path) { return !path.empty() && path[0] == '/' ? path.substr(1) : path; }

std::optional<std::string> take_given_password(const std::string &arena) {
  std::optional<GivenPassword> g = std::exchange(given, std::nullopt);
  if (!g) return std::nullopt;
  if (!g->arena.empty() && without_slash(g->arena) != without_slash(arena)) return std::nullopt;
  return g->password;
}

// Whether a refusal of `arena` answers a password the user gave for it; the
// given password is spent either way.  An empty one counts as none.
bool refused_given_password(const std::string &arena) {
  if (!given || given->arena.empty() || without_slash(given->arena) != without_slash(arena)) return false;
  const bool typed = !given->password.empty();
  given.reset();
  return typed;
}

// The detach that a takeover brings is no news.
bool ignore_detach = false;
// The first refusal of an arena asks for its password; the refusal of
// that answer is shown.
bool asked_arena_password = false;

void offer_moderation() {
  Model &m = CurrentModel();
  m.may_moderate = !m.own_name.empty() && MayModerate(m.own_name.c_str()) == 1;
  frontend->offer_moderation(m.may_moderate);
}

// --- asking for the listing again -----------------------------------------------

// An update for a sub-arena that is not listed asks for the whole listing,
// and the listing brings more updates: one request per arena path at a time
// keeps that from feeding itself.  A request is answered once its replies
// have come and the queue has run dry, or given up kRefreshWait after it
// was made, but only when the queue has run dry: its replies may wait
// behind a long backlog, and the first of them, applied late, would ask
// again.
constexpr gint64 kRefreshWait = 2 * G_USEC_PER_SEC;
std::unordered_map<std::string, gint64> refreshes;  // path: when asked
std::string replied;  // a path whose listing is coming in

bool events_wait();

bool given_up(gint64 asked, gint64 now) { return now - asked >= kRefreshWait && !events_wait(); }

void refresh_listing() {
  const std::string arena = LibraryArena();
  if (arena.empty()) return;  // no arena, no listing
  const gint64 now = g_get_monotonic_time();
  auto asked = refreshes.find(arena);
  if (asked != refreshes.end() && !given_up(asked->second, now)) return;
  refreshes[arena] = now;
  GetVectors(arena.c_str());
}

void note_listed(const char *raw) {
  const std::string path = ValidText(raw);
  for (const auto &r : refreshes)
    if (path.size() > r.first.size() && path.compare(0, r.first.size(), r.first) == 0 && path[r.first.size()] == '/')
      replied = r.first;
}

void settle_refreshes() {
  if (events_wait()) return;
  if (!replied.empty()) {
    refreshes.erase(replied);
    replied.clear();
  }
  const gint64 now = g_get_monotonic_time();
  for (auto r = refreshes.begin(); r != refreshes.end();)
    r = given_up(r->second, now) ? refreshes.erase(r) : std::next(r);
}

// --- the events -------------------------------------------------------------------

void engine_here(const EventData &e) {
  const ENGINE_HERE *here = e.record<ENGINE_HERE>();
  if (!here) return;
  frontend->stop_looking();
  CurrentModel().engine = EngineAddress{ValidText(here->engine_ip), int(here->engine_port)};
  current_engine = IdentifyEngine(CurrentModel().engine.host, CurrentModel().engine.port);
  ++engine_serial;
  Attach();
}

// EngineAnswers() when the library raised the last loss, on its receive
// thread: datagrams of an engine found after it must not count.
std::atomic<uint64_t> answers_at_loss{0};

void engine_lost(const EventData &e) {
  if (!e.record<ENGINE_LOST>()) return;
  CurrentModel().lost = true;
  if (std::exchange(session_logged_in, false) || lost_engine.host.empty()) lost_engine = current_engine;
  ++engine_serial;
  ignore_detach = false;
  pending.password.drop();
  offer_moderation();
  frontend->start_looking();
  const std::vector<SentLine> unanswered = TakeUnansweredLines(answers_at_loss);
  if (!unanswered.empty()) frontend->not_delivered(unanswered);
}

void engine_in_use(const EventData &) {
  if (!frontend->may_take_over()) return;
  ignore_detach = true;
  Takeover();
}

void detached(const EventData &) {
  if (std::exchange(ignore_detach, false)) return;
  frontend->taken_over();
}

void not_logged_in(const EventData &) {
  session_logged_in = false;
  if (may_have_kept_login(current_engine)) {
    kept.engine = current_engine;
    ::Login(kept.user.c_str(), kept.password.text());
    return;
  }
  asked_serial = engine_serial;
  asked_raised = raised_at_login_asked;
  frontend->ask_login(!kept.user.empty() ? kept.user : CurrentModel().own_name);
}

void authentication_failed(const EventData &) {
  // Whichever was sent, the engine will not take it again.
  if (!pending.password.held()) kept.password.drop();
  pending.password.drop();
  frontend->login_refused();
}

void watch_owner();

void logged_in(const EventData &) {
  session_logged_in = true;
  watch_owner();
  if (pending.password.held()) {
    pending.engine = current_engine;
    kept.take(pending);
  }
  offer_moderation();
}

void user_data(const EventData &e) {
  logged_in(e);
  SendClientCapabilities(1, 0, 0, 1, 0);
}

// Logged in again after a loss: the requests that take the user where they
// were, then their own status.  `in_arena`: the engine put the user in an
// arena of its own accord.  The arena's password goes only to the engine
// it was given to.
void go_back(bool in_arena) {
  const EngineAddress engine = CurrentModel().engine;
  CurrentModel().lost = false;
  if (!place.arena.empty()) {
    const bool same = SameEngine(place.engine, current_engine);
    GoArena(("/" + place.arena).c_str(), same ? place.password.c_str() : "");
  } else if (in_arena) {
    Vector("", "");
  }
  if (!place.room.empty())
    Chatmode(place.room.c_str());
  else
    Chatmode(place.arena.empty() ? kGeneralChat : place.arena.c_str());
  if (place.status >= 1 && place.status <= 3) ArenaStatus(unsigned(place.status), 1);
  frontend->engine_back(engine, SameEngine(lost_engine, current_engine));
  lost_engine = EngineIdentity{};
}

// Going back, the view switches first: the switch of its page may leave
// an arena that the requests of going back have already entered.
void connected(int mode) {
  Model &m = CurrentModel();
  m.mode = mode;
  if (m.lost) {
    frontend->switch_mode(mode);
    go_back(mode == 2);
    return;
  }
  if (GetChatmode() == 0) Chatmode(mode == 1 ? kGeneralChat : LibraryArena().c_str());
  frontend->switch_mode(mode);
}

void connected_messenger(const EventData &) { connected(1); }
void connected_arena(const EventData &) { connected(2); }

void vector(const EventData &e) {
  if (!e.record<VECTOR>()) return;
  Model &m = CurrentModel();
  std::optional<std::string> password = take_given_password(m.arena);
  if (!m.lost) {
    if (m.arena != place.arena)
      place.password = password.value_or("");
    else if (password)
      place.password = *password;
    place.arena = m.arena;
    place.engine = current_engine;
    if (m.arena.empty()) place.password.clear();
  }
  m.mode = m.arena.empty() ? 1 : 2;
  frontend->switch_mode(m.mode);
  offer_moderation();
}

void vector_disallowed(const EventData &e) {
  const VECTOR_DISALLOWED *d = e.record<VECTOR_DISALLOWED>();
  if (!d) return;
  const std::string target = "/" + std::string(d->vector ? d->vector : "");
  const bool password_refused = refused_given_password(target);
  if (std::exchange(asked_arena_password, !asked_arena_password)) {
    frontend->arena_refused(ValidText(d->vector), ValidText(d->reason));
    return;
  }
  std::optional<std::string> password = frontend->ask_arena_password(target, ValidText(d->reason), password_refused);
  if (!password) return;
  SessionGiveArenaPassword(target, *password);
  GoArena(target.c_str(), password->c_str());
}

void arena_status(const EventData &e) {
  const ARENA_STATUS *s = e.record<ARENA_STATUS>();
  if (!s) return;
  CurrentModel().own_status = s->mode;
  if (!CurrentModel().lost) place.status = s->mode;
}

void chatmode(const EventData &) {
  if (!CurrentModel().lost) place.room = CurrentModel().room;
}

void sub_arena(const EventData &e) {
  if (const SUB_VECTOR *s = e.record<SUB_VECTOR>()) note_listed(s->vector);
}

void user_sub_arena(const EventData &e) {
  if (const USER_SUB_VECTOR *s = e.record<USER_SUB_VECTOR>()) note_listed(s->vector);
}

// An unknown sub-arena means the listing is stale: all of it is asked for.
void sub_arena_update(const EventData &e) {
  const VECTOR_UPDATE *u = e.record<VECTOR_UPDATE>();
  if (u && CurrentModel().arenas.count(ValidText(u->vector)) == 0) refresh_listing();
}

// Below input, the layout of what is on the screen and redraws, which a
// window's toolkit does at G_PRIORITY_HIGH_IDLE + 10 and + 20: they come
// between two passes.  Above the layout done on idle of what is not on the
// screen: while a backlog lasts, chat lines that leave the pane before
// anyone could scroll to them are never laid out.
constexpr gint kPassPriority = G_PRIORITY_HIGH_IDLE + 20 + 2;

// --- what was lost, told once a second ---------------------------------------------

// Losses come in runs (a burst the system could not keep up with): one line
// a second with the count since the last is news, a line for each gap the
// library found was a flood of its own.  While events come, a timer looks
// once a second also for drops after the last datagram, which no event
// tells until the engine's next datagram, maybe much later.
constexpr guint kLossTellMs = 1000;
guint loss_timer = 0;
gint64 loss_window_start = 0;
uint64_t datagrams_untold = 0;
uint64_t events_untold = 0;

std::string taken_text(gchar *text) {
  std::string result(text);
  g_free(text);
  return result;
}

// "12,034": in the grouping of the locale's numbers.
std::string grouped(uint64_t n) { return taken_text(g_strdup_printf("%'" G_GUINT64_FORMAT, n)); }

unsigned long plural_of(uint64_t n) { return gulong(std::min<uint64_t>(n, G_MAXULONG)); }

// Set while a pass runs, also while it waits for the answer to a question,
// when what came later waits too: the losses are told a second later.
bool in_pass = false;

gboolean tell_losses(gpointer) {
  if (in_pass) return G_SOURCE_CONTINUE;
  loss_timer = 0;
  if (SessionStopped()) return G_SOURCE_REMOVE;
  if (const uint32_t found = TakeDatagramsLost()) {
    datagrams_untold += found;
    refresh_listing();
  }
  const gint64 span = g_get_monotonic_time() - loss_window_start;
  const unsigned seconds = unsigned(std::max<gint64>(1, (span + G_USEC_PER_SEC / 2) / G_USEC_PER_SEC));
  const uint64_t datagrams = std::exchange(datagrams_untold, 0), events = std::exchange(events_untold, 0);
  if (datagrams == 0 && events == 0) return G_SOURCE_REMOVE;
  frontend->begin_pass();
  if (const uint64_t lost = datagrams)
    frontend->datagrams_lost(
        lost, taken_text(g_strdup_printf(
                  // TRANSLATORS: the count, with its thousands grouped, then the seconds.
                  dngettext("ziruza", "%s datagram from the engine was lost in the last %u s",
                            "%s datagrams from the engine were lost in the last %u s", plural_of(lost)),
                  grouped(lost).c_str(), seconds)));
  if (const uint64_t lost = events)
    frontend->events_lost(lost, taken_text(g_strdup_printf(
        // TRANSLATORS: the count, with its thousands grouped, then the seconds.
        dngettext("ziruza", "%s event from the engine was lost in the last %u s",
                  "%s events from the engine were lost in the last %u s", plural_of(lost)),
        grouped(lost).c_str(), seconds)));
  frontend->end_pass();
  return G_SOURCE_REMOVE;
}

// Events came, or a loss: the losses until a second from now are told then.
void watch_losses() {
  if (loss_timer) return;
  loss_window_start = g_get_monotonic_time();
  // With the passes: what they told goes before, what they tell next after.
  loss_timer = g_timeout_add_full(kPassPriority, kLossTellMs, tell_losses, nullptr, nullptr);
}

// The kernel dropped datagrams of the engine's: what they may have carried
// is asked for again, now.
void datagrams_lost(const EventData &e) {
  if (const DATAGRAMS_LOST *l = e.record<DATAGRAMS_LOST>()) datagrams_untold += l->count;
  refresh_listing();
}

void privileges(const EventData &) { offer_moderation(); }

using Handler = void (*)(const EventData &event);

struct Route {
  WEXEVENT id;
  Handler handler;
};

// The session's part of each event, after the model took it in and the
// front end showed it.
const Route kRoutes[] = {
    {WEX_ADMINS_REPLACED, privileges},
    {WEX_ARENA_STATUS, arena_status},
    {WEX_AUTHENTICATION_FAILED, authentication_failed},
    {WEX_CHATMODE, chatmode},
    {WEX_CONNECTED_ARENA, connected_arena},
    {WEX_CONNECTED_MESSENGER, connected_messenger},
    {WEX_DATAGRAMS_LOST, datagrams_lost},
    {WEX_DETACH, detached},
    {WEX_ENGINE_HERE, engine_here},
    {WEX_ENGINE_IN_USE, engine_in_use},
    {WEX_ENGINE_LOST, engine_lost},
    {WEX_LOGGED_IN, logged_in},
    {WEX_MODERATOR_PRIVILEGES, privileges},
    {WEX_NOT_LOGGED_IN, not_logged_in},
    {WEX_SUB_VECTOR, sub_arena},
    {WEX_SUB_VECTOR_UPDATE, sub_arena_update},
    {WEX_USER_DATA, user_data},
    {WEX_USER_SUB_VECTOR, user_sub_arena},
    {WEX_VECTOR, vector},
    {WEX_VECTOR_DISALLOWED, vector_disallowed},
};

Handler handler_of(WEXEVENT id) {
  for (const Route &r : kRoutes)
    if (r.id == id) return r.handler;
  return nullptr;
}

void apply_event(WEXEVENT id, const EventData &data);

// The engine asked for a login while the user was logged in to it: it has
// restarted, or another has taken its address, and holds nothing of this
// session.  To the model, the user and the rules of the secrets that is the
// loss of one engine and the finding of another at the same address.
void engine_restarted() {
  const EngineAddress at = CurrentModel().engine;
  std::string host = at.host;
  answers_at_loss = EngineAnswers();
  ENGINE_LOST lost{&host[0], at.port};
  apply_event(WEX_ENGINE_LOST, EventData{&lost, int(sizeof lost)});
  ENGINE_HERE here{&host[0], at.port};
  apply_event(WEX_ENGINE_HERE, EventData{&here, int(sizeof here)});
}

// A datagram is the engine's by its address and port alone, so a program
// of another user that binds the engine's port once the engine has gone
// and keeps talking answers every probe: while the user is logged in to an
// engine on this machine, the owner of its port is looked at again every
// kOwnerCheckMs, and another owner is a new engine, as a restart is.  No
// socket there is a loss, which the probes tell.
constexpr guint kOwnerCheckMs = 2000;
guint owner_timer = 0;

gboolean check_owner(gpointer) {
  if (SessionStopped()) {
    owner_timer = 0;
    return G_SOURCE_REMOVE;
  }
  // A question asked in a pass waits for its answer in a loop of its own.
  if (in_pass || !session_logged_in || current_engine.owner < 0) return G_SOURCE_CONTINUE;
  const long owner = SocketOwner(current_engine.host, current_engine.port);
  if (owner == EngineIdentity::kNoSocket || owner == current_engine.owner) return G_SOURCE_CONTINUE;
  frontend->begin_pass();
  engine_restarted();
  frontend->end_pass();
  // Whatever has the port now says what it holds of the session: asked
  // for a login, the rules of the secrets apply.
  GetState();
  return G_SOURCE_CONTINUE;
}

void watch_owner() {
  if (!owner_timer && current_engine.owner >= 0)
    owner_timer = g_timeout_add_full(kPassPriority, kOwnerCheckMs, check_owner, nullptr, nullptr);
}

void apply_event(WEXEVENT id, const EventData &data) {
  if (id == WEX_NOT_LOGGED_IN && session_logged_in) engine_restarted();
  TakeIntoModel(CurrentModel(), id, data);
  frontend->show_event(id, data);
  // What the front end showed may have been the last of the session: a
  // takeover's warning ends it.
  if (SessionStopped()) return;
  if (Handler handler = handler_of(id)) handler(data);
}

void apply(QueuedEvent &event) { apply_event(event.id(), event.view()); }

// --- the queue and its passes -------------------------------------------------------

EventQueue queue;
std::atomic<bool> stopped{false};

bool events_wait() { return queue.waiting() != 0; }

// Set by every event, also one that is then ignored.
std::atomic<bool> activity{false};

// About half a frame: the main loop handles input and redraws between two
// passes, so a burst never holds it for long.
constexpr gint64 kPassBudget = 8000;  // microseconds

// What a burst took is given back once the queue that held this many
// events at once is empty and the main loop idle (docs/design.md).
constexpr size_t kBurst = 4096;
size_t burst_peak = 0;
bool give_back_due = false;

gboolean give_back_burst(gpointer) {
  give_back_due = false;
  if (queue.waiting() != 0) return G_SOURCE_REMOVE;
  burst_peak = 0;
  QueuedEvent::FreeUnusedPool();
#ifdef ZIRUZA_HAVE_MALLOC_TRIM
  malloc_trim(0);
#endif
  return G_SOURCE_REMOVE;
}

void apply_pass() {
  QueuedEvent event;
  // An event that asks a question would wait for an answer nobody gives
  // once the end is under way.
  if (stopped) {
    while (queue.take(&event)) continue;
    queue.take_dropped();
    activity = false;
    return;
  }
  if (activity.exchange(false)) frontend->show_activity();
  // Once a pass, so that pings and counts that came during the last pass
  // replace those it left waiting.
  queue.gather();
  burst_peak = std::max(burst_peak, queue.waiting());
  const gint64 until = g_get_monotonic_time() + kPassBudget;
  size_t applied = 0;
  while (!stopped && queue.take(&event)) {
    apply(event);
    ++applied;
    if (frontend->pass_full() || g_get_monotonic_time() >= until) break;
  }
  if (uint64_t lost = queue.take_dropped()) {
    events_untold += lost;
    refresh_listing();
    // One of those lost may have been news of the user's rights.
    offer_moderation();
  }
  if (applied > 0 || events_untold > 0) watch_losses();
  settle_refreshes();
  TraceAppliedPass(applied, queue.waiting());
  if (burst_peak >= kBurst && queue.waiting() == 0 && !give_back_due) {
    give_back_due = true;
    g_idle_add(give_back_burst, nullptr);
  }
}

gboolean has_work() { return activity || queue.has_work(); }

gboolean pass_prepare(GSource *, gint *timeout) {
  *timeout = -1;
  return has_work();
}

gboolean pass_check(GSource *) { return has_work(); }

gboolean pass_dispatch(GSource *, GSourceFunc, gpointer) {
  in_pass = true;
  frontend->begin_pass();
  apply_pass();
  frontend->end_pass();
  in_pass = false;
  return G_SOURCE_CONTINUE;
}

GSourceFuncs pass_funcs = {pass_prepare, pass_check, pass_dispatch, nullptr, nullptr, nullptr};

std::once_flag passes_started;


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

void UseFrontend(const Frontend &f) {
  if (!(f.begin_pass && f.end_pass && f.pass_full && f.show_activity && f.show_event && f.switch_mode &&
         f.ask_login && f.login_refused && f.taken_over && f.engine_back && f.start_looking && f.stop_looking &&
         f.offer_moderation && f.events_lost && f.datagrams_lost && f.ask_arena_password && f.arena_refused &&
         f.not_delivered && f.may_take_over))
    g_error("a front end leaves a function of frontend.h unset");
  frontend = &f;
}

void onEvent(WEXEVENT id, void *data, int data_size) {
  std::call_once(passes_started, start_passes);
  if (id == WEX_ENGINE_LOST) answers_at_loss = EngineAnswers();
  if (id == WEX_ENGINE_LOST || id == WEX_ENGINE_HERE) ++engines_raised;
  if (id == WEX_NOT_LOGGED_IN) raised_at_login_asked = engines_raised.load();
  bool wake = !activity.exchange(true);
  if (CarriedBy(id) != EventCarries::kUnknown)
    wake = queue.push(CopyEvent(id, data, data_size), CoalescingKey(id, data, data_size)) || wake;
  if (wake) g_main_context_wakeup(nullptr);
}

void SessionLogin(const std::string &user, std::string &password) {
  // Typed for an engine that has been lost or replaced since it asked: the
  // engine there now asks again if it wants a login.
  if (asked_serial != engine_serial || asked_raised != engines_raised) {
    explicit_bzero(&password[0], password.size());
    return;
  }
  pending.user = user;
  pending.password.take(password);
  pending.engine = current_engine;
  ::Login(pending.user.c_str(), pending.password.text());
}

void SessionKeepLogin(const std::string &user, std::string &password) {
  kept.user = user;
  kept.password.take(password);
  kept.engine = EngineIdentity{};
}

const EngineIdentity &SessionEngine() { return current_engine; }
const EngineIdentity &SessionLostEngine() { return lost_engine; }

void SessionGiveArenaPassword(const std::string &path, const std::string &password) {
  given = GivenPassword{path, password};
}

void SessionStop() { stopped = true; }
bool SessionStopped() { return stopped; }

size_t SessionEventsWaiting() { return queue.waiting(); }

ChatHost SessionChatHost(std::function<void(const std::string &line)> show,
                         std::function<void(bool arena, const std::string &user, const std::string &text)> sent,
                         std::string quit_help) {
  return ChatHost{[] { return CurrentModel().mode; },
                  [](const std::string &name) { return ListedArenaNamed(CurrentModel(), name); },
                  [] { return RoomUserNames(CurrentModel()); },
                  std::move(show),
                  std::move(sent),
                  std::move(quit_help)};
}

void ResetSession() {
  CurrentModel() = Model();
  kept.password.drop();
  kept.user.clear();
  kept.engine = EngineIdentity{};
  pending.password.drop();
  pending.user.clear();
  place = Place();
  current_engine = lost_engine = EngineIdentity{};
  engine_serial = asked_serial = 0;
  asked_raised = raised_at_login_asked = engines_raised.load();
  session_logged_in = false;
  given.reset();
  ignore_detach = false;
  asked_arena_password = false;
  refreshes.clear();
  replied.clear();
  if (loss_timer) g_source_remove(loss_timer);
  loss_timer = 0;
  if (owner_timer) g_source_remove(owner_timer);
  owner_timer = 0;
  datagrams_untold = 0;
  events_untold = 0;
  ForgetSentLines();
  stopped = false;
}
