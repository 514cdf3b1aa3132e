// SPDX-License-Identifier: GPL-2.0-or-later
// avatars.h - users' own pictures.  The engine names the address of a
// user's picture (WEX_AVATAR); the picture is fetched over http or https on
// the main loop without ever blocking it, checked, scaled down and kept in
// ~/.ziruza/avatarCache, once a session for each address.  Whatever fails
// leaves the user with the default picture and says nothing in the
// windows; with ZIRUZA_TRACE_AVATARS in the environment each failure is one
// line on standard error.  Main thread, inside the GDK lock.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

// A body longer than this is not read on.
constexpr gsize kAvatarMaxBytes = 256 * 1024;
// A picture that says it is wider or higher than this is refused before
// any of it is decoded: a small file may claim a huge picture.
constexpr int kAvatarMaxDeclaredSide = 4096;
// Pictures are kept and shown at most this wide and high.
constexpr int kAvatarSide = 64;
// A fetch whose body has not all come after this long is given up (its
// decoding, bounded by the limits above, is not timed); ZIRUZA_AVATAR_TIMEOUT_MS
// in the environment at the first fetch sets another (for tests).
constexpr guint kAvatarTimeoutMs = 10000;

// True for an http or https address with a host: the only ones fetched,
// also as the target of a redirect.
bool AvatarAddressAllowed(const std::string &url);
// The cache file's name for `url`: the SHA-256 of the address in hex, and
// ".png" (what is kept is the scaled picture, as PNG).
std::string AvatarCacheName(const std::string &url);
// ~/.ziruza/avatarCache/ and AvatarCacheName(url).
std::string AvatarCachePath(const std::string &url);
// True when a picture of the size its header declares may be decoded.
bool AvatarSizeAllowed(int width, int height);
// The size a width x height picture is shown at within a square of
// `side`: its proportions kept, never made larger, never below 1.
void AvatarShownSize(int width, int height, int side, int *shown_width, int *shown_height);
// `picture` at most `side` square, as AvatarShownSize says; a new reference.
GdkPixbuf *AvatarWithin(GdkPixbuf *picture, int side);
// Decodes a picture of `size` bytes (PNG, JPEG or GIF) through those checks,
// scaled to AvatarShownSize; null, and `why` set, when it is refused or
// broken.  A new reference.
GdkPixbuf *DecodeAvatar(const guint8 *data, gsize size, std::string *why);

// Told once `user`'s picture is known: `picture` is the kept one, at most
// kAvatarSide square.  Main thread, inside the GDK lock.
using AvatarKnown = void (*)(const std::string &user, GdkPixbuf *picture);
// `user`'s picture is at `url`: from the cache when it is there, else
// fetched, unless this session fetched that address already.  `known` is
// called when the picture is there (at once when this session has it).
void TakeAvatar(const std::string &user, const std::string &url, AvatarKnown known);
// The last picture known of `user`, or null; not a new reference.
GdkPixbuf *AvatarOf(const std::string &user);
// The same within a square of `side` (AvatarWithin), made once for each
// picture and side and kept with the picture, so that the rows of many users
// sharing it, and every row put in later, cost no scaling; not a new
// reference.
GdkPixbuf *AvatarOf(const std::string &user, int side);
// How many reads of pictures have not ended yet; for the tests.
size_t AvatarFetchesRunning();
// Forgets every address and picture of the session; fetches still running
// end unheard.  For the tests.
void ForgetAvatars();
