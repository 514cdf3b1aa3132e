// SPDX-License-Identifier: GPL-2.0-or-later
// Desktop notifications.  libnotify's call to the service waits for its
// answer, so it is made once a turn of the main loop, from an idle source
// below the engine's passes, and not once a message.
#include "notify.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <cstdio>

#include "ui_state.h"

namespace {

constexpr glong kSummaryChars = 80;
constexpr glong kBodyChars = 240;

// Reused, so that each new bubble replaces the last instead of piling up.
NotifyNotification *bubble;
std::string waiting_summary, waiting_body;
guint waiting_source;
bool failure_told;

// Valid UTF-8 of at most `most` characters, each control character but a
// line break a blank, cut with an ellipsis.
std::string shown_text(const std::string &raw, glong most) {
  gchar *valid = g_utf8_make_valid(raw.data(), gssize(raw.size()));
  std::string out;
  glong count = 0;
  for (const gchar *at = valid; *at && count < most; at = g_utf8_next_char(at), count++) {
    const gunichar c = g_utf8_get_char(at);
    if (c != '\n' && g_unichar_iscntrl(c))
      out += ' ';
    else
      out.append(at, size_t(g_utf8_next_char(at) - at));
  }
  if (g_utf8_strlen(valid, -1) > most) out += "\u2026";
  g_free(valid);
  return out;
}

void tell_failure(const GError *error) {
  if (failure_told) return;
  failure_told = true;
  fprintf(stderr, _("ziruza: no desktop notifications: %s\n"),
          error ? error->message : _("the notification service cannot be reached"));
}

gboolean show_waiting(gpointer) {
  waiting_source = 0;
  if (!notify_is_initted() && !notify_init("zIruZA")) {
    tell_failure(nullptr);
    return G_SOURCE_REMOVE;
  }
  gchar *body = g_markup_escape_text(waiting_body.c_str(), -1);
  if (!bubble) {
    bubble = notify_notification_new(waiting_summary.c_str(), body, "ziruza");
    notify_notification_set_category(bubble, "im.received");
    notify_notification_set_hint_string(bubble, "desktop-entry", "ziruza");
  } else {
    notify_notification_update(bubble, waiting_summary.c_str(), body, "ziruza");
  }
  g_free(body);
  GError *error = nullptr;
  if (!notify_notification_show(bubble, &error)) tell_failure(error);
  if (error) g_error_free(error);
  return G_SOURCE_REMOVE;
}

}  // namespace

void NotifyUnfocused(GtkWindow *window, const std::string &summary, const std::string &body) {
  if (!ui_state.notifications || gtk_window_is_active(window)) return;
  waiting_summary = shown_text(summary, kSummaryChars);
  waiting_body = shown_text(body, kBodyChars);
  if (!waiting_source) waiting_source = g_idle_add(show_waiting, nullptr);
}
