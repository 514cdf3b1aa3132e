// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in for the desktop's notification service on the session bus, for
// the tests of the program's notifications: it owns
// org.freedesktop.Notifications, answers as a service does and writes down
// every notification it is given.
//
//     notification-sink FILE
//
// Once it owns the name it writes "ready" to FILE; then one line each call
// of Notify, "replaces_id<TAB>summary<TAB>body", a line break in the texts
// written as "\n".  It ends on SIGTERM or SIGINT, or with status 1 when the
// name cannot be had.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>

namespace {

// GDBus checks incoming calls against this description before on_call() runs, so the handler sees
// only these four methods, with arguments of the types given here. The replies must match the
// "out" types too.
const char kInterface[] = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities">
      <arg direction="out" type="as"/>
    </method>
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
  </interface>
</node>)";

// Points into argv, which lasts as long as the process.
const char *record_path;
GMainLoop *loop;
guint32 last_id;

// The file is opened and closed for each line, so a finished line is visible to a reader at once
// and earlier lines are kept.
void record(const std::string &line) {
  FILE *f = fopen(record_path, "a");
  if (!f) return;
  fputs((line + "\n").c_str(), f);
  fclose(f);
}

// Turns each line break into a backslash and an "n", so that one call of Notify stays one line of
// the record.
std::string one_line(const char *text) {
  std::string out;
  for (const char *c = text; *c; c++) out += *c == '\n' ? std::string("\\n") : std::string(1, *c);
  return out;
}

// Each branch replies exactly once, and the reply also gives up the invocation, which must not be
// used afterwards.
void on_call(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
             GVariant *parameters, GDBusMethodInvocation *invocation, gpointer) {
  const std::string name = method;
  if (name == "GetCapabilities") {
    const gchar *capabilities[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "notification-sink", "zIruZA tests", "1", "1.2"));
  } else if (name == "Notify") {
    const gchar *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    // The numbers are positions among the "in" arguments of Notify, counted from 0: 1 is
    // replaces_id, 3 the summary, 4 the body.
    g_variant_get_child(parameters, 1, "u", &replaces);
    // "&s" borrows the text from `parameters`: it is not freed, and it is copied into the record
    // before the reply lets go of the invocation.
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    // Written before the reply, so a caller that has its answer can already find the line.
    record(std::to_string(replaces) + "\t" + one_line(summary) + "\t" + one_line(body));
    // A replacement keeps its id, and new ids count from 1. Calls with replaces_id 0, 0, 1, 0 are
    // answered 1, 2, 1, 3.
    const guint32 id = replaces != 0 ? replaces : ++last_id;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else {
    // Only CloseNotification is left here. It has no result, so the reply is empty.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// GDBus calls this once connected but before it asks for the name, so the object is in place by
// the time a client can find the service.
void on_bus(GDBusConnection *connection, const gchar *, gpointer) {
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  // The registration holds its own reference to the interface description.
  g_dbus_node_info_unref(info);
}

// The object was registered in on_bus(), so a test that has read "ready" can call Notify straight
// away.
void on_name(GDBusConnection *, const gchar *, gpointer) { record("ready"); }

// Also called when there is no session bus to connect to.
void on_lost(GDBusConnection *, const gchar *, gpointer) {
  fprintf(stderr, "notification-sink: cannot own org.freedesktop.Notifications\n");
  exit(1);
}

gboolean on_signal(gpointer) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: notification-sink FILE\n");
    return 2;
  }
  record_path = argv[1];
  loop = g_main_loop_new(nullptr, FALSE);
  // GLib runs these handlers from the main loop, not in signal context, so on_signal() may call
  // g_main_loop_quit(). They are set before the name is asked for, so a signal sent after "ready"
  // ends the loop in an orderly way.
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGINT, on_signal, nullptr);
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                     on_bus, on_name, on_lost, nullptr, nullptr);
  // All the callbacks run inside this loop on one thread, so the globals need no lock.
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(loop);
  return 0;
}
