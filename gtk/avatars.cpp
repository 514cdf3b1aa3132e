// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures come from addresses the engine passes on from other users, so
// everything about them is distrusted: the scheme (also of a redirect), the
// length of the body, the time the server takes, the format and the size
// the picture claims.  libsoup runs the requests on the main loop itself,
// so no thread of ours touches the tables or the widgets.  Its callbacks,
// like any plain source's, run outside the GDK lock and take it.
//
// Decoding is the main loop's too: a PNG within the limits may still hold
// 4096x4096 pixels, which gdk-pixbuf decodes whole before it scales them
// down, some 150 ms in one go.  So a body read is decoded from an idle a
// small piece at a time, and one picture at a time, so that at most one
// full-size picture is held however many come at once.
#include "avatars.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr gsize kReadChunk = 16 * 1024;
// A piece of compressed PNG may stand for a thousand times as many bytes of
// pixels: this much is well under a millisecond of decoding.
constexpr gsize kDecodePiece = 256;
// How long one run of the decoding idle goes on before the loop has its turn.
constexpr gint64 kDecodeSliceUs = 3000;

guint timeout_ms() {
  static const guint ms = [] {
    const char *text = g_getenv("ZIRUZA_AVATAR_TIMEOUT_MS");
    if (!text) return kAvatarTimeoutMs;
    char *end = nullptr;
    const long value = strtol(text, &end, 10);
    return end != text && *end == '\0' && value > 0 && value <= 600000 ? guint(value) : kAvatarTimeoutMs;
  }();
  return ms;
}

// The address as one line of bounded length: it comes from the engine.
std::string printable(const std::string &text) {
  constexpr size_t kShown = 300;
  std::string out;
  for (size_t i = 0; i < text.size() && i < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += c < 0x20 || c == 0x7f ? '?' : char(c);
  }
  if (text.size() > kShown) out += "...";
  return out;
}

void trace(const std::string &url, const std::string &why) {
  static const bool on = g_getenv("ZIRUZA_TRACE_AVATARS") != nullptr;
  if (on) fprintf(stderr, "ziruza: avatar %s: %s\n", printable(url).c_str(), printable(why).c_str());
}

struct Waiting {
  std::string user;
  AvatarKnown known;
};

struct Address {
  enum class State { kFetching, kKnown, kFailed } state = State::kFetching;
  GdkPixbuf *picture = nullptr;  // owned, once known
  std::vector<std::pair<int, GdkPixbuf *>> shown;  // the picture at each side asked for, owned
  std::vector<Waiting> waiting;

  Address() = default;
  Address(const Address &) = delete;
  Address &operator=(const Address &) = delete;
  // Also when the map goes at the program's end: the lists and windows
  // that showed the pictures may have let go of them before.
  ~Address() {
    if (picture) g_object_unref(picture);
    for (const auto &s : shown) g_object_unref(s.second);
  }
};

std::unordered_map<std::string, Address> addresses;
std::unordered_map<std::string, std::string> address_of_user;

// One read of a picture, from the cache or from the network; it owns
// itself from start to finish, which its last callback always reaches,
// also after a cancel.
struct Fetch {
  std::string url;
  bool from_cache = false;
  GCancellable *cancel = g_cancellable_new();
  guint timer = 0;
  SoupMessage *message = nullptr;
  GInputStream *stream = nullptr;
  std::string body;
  std::string refused;  // set by a check that cancels

  ~Fetch() {
    if (timer) g_source_remove(timer);
    if (stream) g_object_unref(stream);
    if (message) g_object_unref(message);
    g_object_unref(cancel);
  }
};

// Running now; ForgetAvatars cancels them and they end unheard.
std::unordered_set<Fetch *> running;

SoupSession *soup() {
  static SoupSession *session = soup_session_new_with_options("user-agent", "zIruZA ", nullptr);
  return session;
}

void fetch_from_network(const std::string &url);

void refuse(Fetch *f, const std::string &why) {
  if (f->refused.empty()) f->refused = why;
  g_cancellable_cancel(f->cancel);
}

void save(const std::string &url, GdkPixbuf *picture) {
  gchar *png = nullptr;
  gsize size = 0;
  GError *error = nullptr;
  if (gdk_pixbuf_save_to_buffer(picture, &png, &size, "png", &error, nullptr)) {
    if (!g_file_set_contents_full(AvatarCachePath(url).c_str(), png, gssize(size), G_FILE_SET_CONTENTS_CONSISTENT,
                                  0600, &error))
      trace(url, std::string("not kept: ") + error->message);
  } else {
    trace(url, std::string("not kept: ") + error->message);
  }
  if (error) g_error_free(error);
  g_free(png);
}

// The end of every fetch: `picture` (owned) or null, with `why`.
void finish(Fetch *f, GdkPixbuf *picture, const std::string &why) {
  const bool heard = running.erase(f) != 0;
  const std::string url = f->url;
  const bool from_cache = f->from_cache;
  delete f;
  if (!heard) {
    if (picture) g_object_unref(picture);
    return;
  }
  if (!picture) {
    trace(url, (from_cache ? "cached copy: " : "") + why);
    // A cached copy that cannot be read is fetched again.
    if (from_cache) {
      fetch_from_network(url);
    } else {
      addresses[url].state = Address::State::kFailed;
      addresses[url].waiting.clear();
    }
    return;
  }
  if (!from_cache) save(url, picture);
  Address &a = addresses[url];
  a.state = Address::State::kKnown;
  a.picture = picture;
  std::vector<Waiting> waiting;
  waiting.swap(a.waiting);
  gdk_threads_enter();
  for (const Waiting &w : waiting) {
    auto current = address_of_user.find(w.user);
    if (current != address_of_user.end() && current->second == url) w.known(w.user, picture);
  }
  gdk_threads_leave();
}

void fail(Fetch *f, GError *error) {
  std::string why = f->refused.empty() ? (error ? error->message : "failed") : f->refused;
  finish(f, nullptr, why);
}

void decode_later(Fetch *f);

void on_closed(GObject *stream, GAsyncResult *result, gpointer) {
  g_input_stream_close_finish(G_INPUT_STREAM(stream), result, nullptr);
}

void read_on(Fetch *f);

void on_read(GObject *stream, GAsyncResult *result, gpointer fetch) {
  Fetch *f = static_cast<Fetch *>(fetch);
  GError *error = nullptr;
  GBytes *chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, &error);
  if (!chunk) {
    fail(f, error);
    g_error_free(error);
    return;
  }
  gsize size = 0;
  const char *data = static_cast<const char *>(g_bytes_get_data(chunk, &size));
  if (size == 0) {
    g_bytes_unref(chunk);
    decode_later(f);
    return;
  }
  f->body.append(data, size);
  g_bytes_unref(chunk);
  if (f->body.size() > kAvatarMaxBytes) {
    // The rest is never read: closing lets the connection go.
    g_input_stream_close_async(f->stream, G_PRIORITY_LOW, nullptr, on_closed, nullptr);
    finish(f, nullptr, "longer than " + std::to_string(kAvatarMaxBytes) + " bytes");
    return;
  }
  read_on(f);
}

// One more byte than the limit is enough to know it is passed.
void read_on(Fetch *f) {
  const gsize left = kAvatarMaxBytes + 1 - f->body.size();
  g_input_stream_read_bytes_async(f->stream, left < kReadChunk ? left : kReadChunk, G_PRIORITY_LOW, f->cancel,
                                  on_read, f);
}

gboolean on_timeout(gpointer fetch) {
  Fetch *f = static_cast<Fetch *>(fetch);
  f->timer = 0;
  refuse(f, "no picture within " + std::to_string(timeout_ms()) + " ms");
  return G_SOURCE_REMOVE;
}

// Each redirect restarts the message at its new address.
void on_restarted(SoupMessage *message, gpointer fetch) {
  GUri *uri = soup_message_get_uri(message);
  gchar *text = uri ? g_uri_to_string(uri) : nullptr;
  const std::string to = text ? text : "";
  g_free(text);
  if (!AvatarAddressAllowed(to)) refuse(static_cast<Fetch *>(fetch), "redirected to " + to);
}

void on_sent(GObject *session, GAsyncResult *result, gpointer fetch) {
  Fetch *f = static_cast<Fetch *>(fetch);
  GError *error = nullptr;
  f->stream = soup_session_send_finish(SOUP_SESSION(session), result, &error);
  if (!f->stream) {
    fail(f, error);
    g_error_free(error);
    return;
  }
  const guint status = soup_message_get_status(f->message);
  if (!SOUP_STATUS_IS_SUCCESSFUL(status)) {
    finish(f, nullptr, "HTTP status " + std::to_string(status));
    return;
  }
  SoupMessageHeaders *headers = soup_message_get_response_headers(f->message);
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      soup_message_headers_get_content_length(headers) > goffset(kAvatarMaxBytes)) {
    finish(f, nullptr, "says it is longer than " + std::to_string(kAvatarMaxBytes) + " bytes");
    return;
  }
  read_on(f);
}

void fetch_from_network(const std::string &url) {
  SoupMessage *message = soup_message_new("GET", url.c_str());
  if (!message) {
    trace(url, "not an address");
    addresses[url].state = Address::State::kFailed;
    addresses[url].waiting.clear();
    return;
  }
  Fetch *f = new Fetch;
  f->url = url;
  f->message = message;
  running.insert(f);
  g_signal_connect(message, "restarted", G_CALLBACK(on_restarted), f);
  f->timer = g_timeout_add(timeout_ms(), on_timeout, f);
  soup_session_send_async(soup(), message, G_PRIORITY_LOW, f->cancel, on_sent, f);
}

void on_cache_opened(GObject *file, GAsyncResult *result, gpointer fetch) {
  Fetch *f = static_cast<Fetch *>(fetch);
  GError *error = nullptr;
  GFileInputStream *stream = g_file_read_finish(G_FILE(file), result, &error);
  if (!stream) {
    const bool missing = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
    g_error_free(error);
    const std::string url = f->url;
    const bool heard = running.erase(f) != 0;
    delete f;
    if (heard && missing) fetch_from_network(url);
    if (heard && !missing) {
      trace(url, "cached copy cannot be read");
      fetch_from_network(url);
    }
    return;
  }
  f->stream = G_INPUT_STREAM(stream);
  read_on(f);
}

void fetch(const std::string &url) {
  Fetch *f = new Fetch;
  f->url = url;
  f->from_cache = true;
  running.insert(f);
  GFile *file = g_file_new_for_path(AvatarCachePath(url).c_str());
  g_file_read_async(file, G_PRIORITY_LOW, f->cancel, on_cache_opened, f);
  g_object_unref(file);
}

// --- decoding --------------------------------------------------------------


bool format_allowed(GdkPixbufLoader *loader) {
  GdkPixbufFormat *format = gdk_pixbuf_loader_get_format(loader);
  if (!format) return false;
  gchar *name = gdk_pixbuf_format_get_name(format);
  const bool allowed = name && (!strcmp(name, "png") || !strcmp(name, "jpeg") || !strcmp(name, "gif"));
  g_free(name);
  return allowed;
}

// Runs once the header is read and before the loader allocates anything for
// the pixels: a size of 0 tells the format's module to stop there.
void on_size_prepared(GdkPixbufLoader *loader, gint width, gint height, gpointer refused_text) {
  std::string *refused = static_cast<std::string *>(refused_text);
  if (!format_allowed(loader))
    *refused = "not a PNG, JPEG or GIF picture";
  else if (!AvatarSizeAllowed(width, height))
    *refused = "claims " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
  if (!refused->empty()) {
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  int shown_width, shown_height;
  AvatarShownSize(width, height, kAvatarSide, &shown_width, &shown_height);
  if (shown_width != width || shown_height != height) gdk_pixbuf_loader_set_size(loader, shown_width, shown_height);
}

// One picture through the loader and its checks, given its bytes in as
// many pieces as the caller likes.
class Decoder {
 public:
  Decoder() : loader_(gdk_pixbuf_loader_new()) {
    g_signal_connect(loader_, "size-prepared", G_CALLBACK(on_size_prepared), &refused_);
  }
  ~Decoder() {
    // Closed in any case, so that the loader lets go of what it holds.
    if (!closed_) gdk_pixbuf_loader_close(loader_, nullptr);
    g_object_unref(loader_);
    if (error_) g_error_free(error_);
  }
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  // False once the bytes are refused or broken: the rest need not come.
  bool write(const guint8 *data, gsize size) {
    ok_ = ok_ && gdk_pixbuf_loader_write(loader_, data, size, &error_) && refused_.empty();
    return ok_;
  }
  // The picture scaled to AvatarShownSize, a new reference; or null, and
  // `why` set.
  GdkPixbuf *finish(std::string *why) {
    closed_ = true;
    ok_ = gdk_pixbuf_loader_close(loader_, ok_ ? &error_ : nullptr) && ok_;
    GdkPixbuf *picture = ok_ && refused_.empty() ? gdk_pixbuf_loader_get_pixbuf(loader_) : nullptr;
    // A module that ignores the size asked for leaves the scaling to here.
    if (picture) picture = AvatarWithin(picture, kAvatarSide);
    if (!picture) *why = !refused_.empty() ? refused_ : error_ ? error_->message : "not a picture";
    return picture;
  }

 private:
  GdkPixbufLoader *loader_;
  std::string refused_;
  GError *error_ = nullptr;
  bool ok_ = true;
  bool closed_ = false;
};

// Bodies read and waiting to be decoded, the first one being decoded.
std::deque<Fetch *> to_decode;
std::unique_ptr<Decoder> decoder;
gsize decoded = 0;  // of the first body
guint decode_idle = 0;

gboolean decode_some(gpointer) {
  Fetch *f = to_decode.front();
  if (!decoder) {
    decoder.reset(new Decoder);
    decoded = 0;
  }
  const auto *body = reinterpret_cast<const guint8 *>(f->body.data());
  const gint64 until = g_get_monotonic_time() + kDecodeSliceUs;
  bool going = !g_cancellable_is_cancelled(f->cancel);
  while (going && decoded < f->body.size() && g_get_monotonic_time() < until) {
    const gsize piece = std::min(kDecodePiece, f->body.size() - decoded);
    going = decoder->write(body + decoded, piece);
    decoded += piece;
  }
  if (going && decoded < f->body.size()) return G_SOURCE_CONTINUE;
  std::string why = "cancelled";
  GdkPixbuf *picture = g_cancellable_is_cancelled(f->cancel) ? nullptr : decoder->finish(&why);
  decoder.reset();
  to_decode.pop_front();
  finish(f, picture, why);
  if (!to_decode.empty()) return G_SOURCE_CONTINUE;
  decode_idle = 0;
  return G_SOURCE_REMOVE;
}

// The body is all there: the server's time is over, and the decoding is
// bounded by the limits.
void decode_later(Fetch *f) {
  if (f->timer) g_source_remove(f->timer);
  f->timer = 0;
  to_decode.push_back(f);
  if (!decode_idle) decode_idle = g_idle_add_full(G_PRIORITY_LOW, decode_some, nullptr, nullptr);
}

}  // namespace

bool AvatarAddressAllowed(const std::string &url) {
  GUri *uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char *scheme = g_uri_get_scheme(uri);
  const char *host = g_uri_get_host(uri);
  const bool allowed = scheme && (!g_ascii_strcasecmp(scheme, "http") || !g_ascii_strcasecmp(scheme, "https")) &&
                       host && host[0];
  g_uri_unref(uri);
  return allowed;
}

std::string AvatarCacheName(const std::string &url) {
  gchar *hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, url.data(), gssize(url.size()));
  std::string name = std::string(hash) + ".png";
  g_free(hash);
  return name;
}

std::string AvatarCachePath(const std::string &url) {
  gchar *path = g_build_filename(g_get_home_dir(), ".ziruza", "avatarCache", AvatarCacheName(url).c_str(), nullptr);
  std::string kept = path;
  g_free(path);
  return kept;
}

bool AvatarSizeAllowed(int width, int height) {
  return width > 0 && height > 0 && width <= kAvatarMaxDeclaredSide && height <= kAvatarMaxDeclaredSide;
}

void AvatarShownSize(int width, int height, int side, int *shown_width, int *shown_height) {
  *shown_width = width;
  *shown_height = height;
  if (width <= side && height <= side) return;
  if (width >= height) {
    *shown_width = side;
    *shown_height = int(gint64(height) * side / width);
  } else {
    *shown_height = side;
    *shown_width = int(gint64(width) * side / height);
  }
  if (*shown_width < 1) *shown_width = 1;
  if (*shown_height < 1) *shown_height = 1;
}

GdkPixbuf *AvatarWithin(GdkPixbuf *picture, int side) {
  const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
  int shown_width, shown_height;
  AvatarShownSize(width, height, side, &shown_width, &shown_height);
  if (shown_width == width && shown_height == height) return GDK_PIXBUF(g_object_ref(picture));
  return gdk_pixbuf_scale_simple(picture, shown_width, shown_height, GDK_INTERP_BILINEAR);
}

GdkPixbuf *DecodeAvatar(const guint8 *data, gsize size, std::string *why) {
  if (size > kAvatarMaxBytes) {
    *why = "longer than " + std::to_string(kAvatarMaxBytes) + " bytes";
    return nullptr;
  }
  Decoder whole;
  whole.write(data, size);
  return whole.finish(why);
}

void TakeAvatar(const std::string &user, const std::string &url, AvatarKnown known) {
  address_of_user[user] = url;
  auto seen = addresses.find(url);
  if (seen != addresses.end()) {
    Address &a = seen->second;
    if (a.state == Address::State::kKnown) known(user, a.picture);
    if (a.state == Address::State::kFetching) a.waiting.push_back(Waiting{user, known});
    return;
  }
  Address &a = addresses[url];
  if (!AvatarAddressAllowed(url)) {
    trace(url, "neither http nor https");
    a.state = Address::State::kFailed;
    return;
  }
  a.waiting.push_back(Waiting{user, known});
  fetch(url);
}

namespace {

Address *known_address(const std::string &user) {
  auto url = address_of_user.find(user);
  if (url == address_of_user.end()) return nullptr;
  auto a = addresses.find(url->second);
  return a != addresses.end() && a->second.state == Address::State::kKnown ? &a->second : nullptr;
}

}  // namespace

GdkPixbuf *AvatarOf(const std::string &user) {
  const Address *a = known_address(user);
  return a ? a->picture : nullptr;
}

GdkPixbuf *AvatarOf(const std::string &user, int side) {
  Address *a = known_address(user);
  if (!a) return nullptr;
  for (const auto &s : a->shown)
    if (s.first == side) return s.second;
  GdkPixbuf *shown = AvatarWithin(a->picture, side);
  a->shown.emplace_back(side, shown);
  return shown;
}

size_t AvatarFetchesRunning() { return running.size(); }

void ForgetAvatars() {
  for (Fetch *f : running) g_cancellable_cancel(f->cancel);
  running.clear();
  addresses.clear();
  address_of_user.clear();
}
