// SPDX-License-Identifier: GPL-2.0-or-later
// The Preferences window.  There is no OK or Cancel: each control writes
// ui_state (and what acts on it) as it changes, and ui.ini takes it at
// exit with the rest of the state.
#include "preferences.h"

#include <glib/gi18n.h>

#include <string>
#include <vector>

#include "chat_log.h"
#include "files.h"
#include "gui_helper.h"
#include "signals.h"
#include "ui_state.h"

namespace {

// The one Preferences window while it is open.
GtkWidget *window = nullptr;

// A check button of ui_state's member; `apply`, when set, is what acts on
// the member, told at once.
struct Toggle {
  // The key under which `named` stores the check button and `part` finds it, so it must be unique
  // within the window.
  const char *name;
  const char *label;
  // A pointer to member lets one handler and one display loop serve every entry.
  bool UiState::*member;
  // Null where writing ui_state is all there is to do.
  void (*apply)(bool on);
};

// Must have static lifetime: the signal handlers keep the address of each entry as their data.
const Toggle kChatToggles[] = {
    {"time_stamps_check", N_("Show _time stamps"), &UiState::time_stamps, KeepTimeStamps},
    {"joins_check", N_("Show _joins and leaves"), &UiState::joins, nullptr},
    {"nick_colours_check", N_("Give each _nick its own colour"), &UiState::nick_colours, nullptr},
    {"log_check", N_("Keep chat _logs"), &UiState::log, SetChatLogging},
};
const Toggle kNotificationToggles[] = {
    {"notifications_check", N_("Show _desktop notifications"), &UiState::notifications, nullptr},
};

// Null while the window is closed, which KeepTimeStamps relies on to skip the check button.
GtkWidget *part(const char *name) {
  return window ? GTK_WIDGET(g_object_get_data(G_OBJECT(window), name)) : nullptr;
}

void toggled(GtkToggleButton *button, gpointer data) {
  const Toggle &toggle = *static_cast<const Toggle *>(data);
  const bool on = gtk_toggle_button_get_active(button);
  // Written before `apply` runs, so whatever reads ui_state from there sees the new value.
  ui_state.*toggle.member = on;
  if (toggle.apply) toggle.apply(on);
}

// The typed words, or false when they are no list ui.ini would take.
bool typed_words(const char *text, std::vector<std::string> *words) {
  gchar **parts = g_strsplit_set(text, " \t", -1);
  for (gchar **at = parts; *at; ++at)
    if (**at) words->push_back(*at);
  g_strfreev(parts);
  // One word too many or one unusable word refuses the whole list. `words` is already filled by
  // then, so the caller must ignore it on false.
  if (words->size() > kMaxHighlightWords) return false;
  for (const std::string &word : *words)
    if (!UsableWord(word, kMaxHighlightWordLength)) return false;
  return true;
}

// Words that ui.ini would refuse keep the list as it was, and the entry
// says why.
void words_changed(GtkEditable *editable, gpointer) {
  GtkEntry *entry = GTK_ENTRY(editable);
  std::vector<std::string> words;
  // An empty entry is a valid list of no words, and clears the highlights.
  if (typed_words(gtk_entry_get_text(entry), &words)) {
    ui_state.highlight = words;
    gtk_entry_set_icon_from_stock(entry, GTK_ENTRY_ICON_SECONDARY, nullptr);
    return;
  }
  // ui_state.highlight is left alone here, so the last accepted list stays in force while the user
  // goes on typing.
  gtk_entry_set_icon_from_stock(entry, GTK_ENTRY_ICON_SECONDARY, GTK_STOCK_DIALOG_WARNING);
  gchar *why = g_strdup_printf(_("These words are not kept: at most %d words of at most %d "
                                 "characters each, without control characters."),
                               int(kMaxHighlightWords), int(kMaxHighlightWordLength));
  gtk_entry_set_icon_tooltip_text(entry, GTK_ENTRY_ICON_SECONDARY, why);
  g_free(why);
}

// Stores the widget on `window` under its name with a reference of its own, released with the
// window's data. `window` must be set before the first call; the widget is handed back so that
// creation and naming fit in one expression.
template <typename Widget>
Widget *named(const char *name, Widget *widget) {
  g_object_set_data_full(G_OBJECT(window), name, g_object_ref(widget), g_object_unref);
  return widget;
}

// A group as the desktop's guidelines lay one out: a bold heading over its
// controls, which are indented under it.
GtkWidget *group(GtkWidget *column, const char *name, const char *heading) {
  GtkWidget *title = named(name, gtk_label_new(nullptr));
  // Escapes the heading, so a translation holding an ampersand or an angle bracket cannot break
  // the markup.
  gchar *markup = g_markup_printf_escaped("<b>%s</b>", heading);
  gtk_label_set_markup(GTK_LABEL(title), markup);
  g_free(markup);
  gtk_misc_set_alignment(GTK_MISC(title), 0, 0.5);
  gtk_box_pack_start(GTK_BOX(column), title, FALSE, FALSE, 0);
  GtkWidget *indent = gtk_alignment_new(0, 0, 1, 1);
  gtk_alignment_set_padding(GTK_ALIGNMENT(indent), 0, 0, 12, 0);
  GtkWidget *controls = gtk_vbox_new(FALSE, 6);
  gtk_container_add(GTK_CONTAINER(indent), controls);
  gtk_box_pack_start(GTK_BOX(column), indent, FALSE, FALSE, 0);
  return controls;
}

template <size_t N>
void checks(GtkWidget *controls, const Toggle (&toggles)[N]) {
  for (const Toggle &toggle : toggles) {
    GtkWidget *check = named(toggle.name, gtk_check_button_new_with_mnemonic(_(toggle.label)));
    // The const_cast only satisfies the untyped data pointer; `toggled` reads the entry and does
    // not write it.
    g_signal_connect(check, "toggled", G_CALLBACK(toggled), const_cast<Toggle *>(&toggle));
    gtk_box_pack_start(GTK_BOX(controls), check, FALSE, FALSE, 0);
  }
}

template <size_t N>
void show_checks(const Toggle (&toggles)[N]) {
  for (const Toggle &toggle : toggles) {
    GtkWidget *check = part(toggle.name);
    // Matches on function and data together, so both must be the same as in the g_signal_connect
    // call of `checks`.
    g_signal_handlers_block_by_func(check, gpointer(toggled), const_cast<Toggle *>(&toggle));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), ui_state.*toggle.member);
    g_signal_handlers_unblock_by_func(check, gpointer(toggled), const_cast<Toggle *>(&toggle));
  }
}

// Shows ui_state in the controls without their handlers: showing the state
// changes nothing.
void show_state() {
  show_checks(kChatToggles);
  show_checks(kNotificationToggles);
  std::string words;
  // Joined with single spaces, which typed_words splits into the same words again.
  for (const std::string &word : ui_state.highlight) words += (words.empty() ? "" : " ") + word;
  GtkWidget *entry = part("highlight_entry");
  // Unblocked, setting the text would run words_changed and write the list back while it is merely
  // being shown.
  g_signal_handlers_block_by_func(entry, gpointer(words_changed), nullptr);
  gtk_entry_set_text(GTK_ENTRY(entry), words.c_str());
  g_signal_handlers_unblock_by_func(entry, gpointer(words_changed), nullptr);
}

GtkWidget *build(GtkWindow *parent) {
  // Set first, because `named`, `part` and show_state all work on this variable.
  window = gtk_dialog_new();
  // The window is listed under a name on itself, so lookup_widget can find it like any of its
  // parts.
  g_object_set_data(G_OBJECT(window), "preferences_window", window);
  GtkWindow *w = GTK_WINDOW(window);
  gtk_window_set_title(w, _("Preferences"));
  gtk_window_set_transient_for(w, parent);
  gtk_window_set_destroy_with_parent(w, TRUE);
  gtk_window_set_resizable(w, FALSE);
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_dialog_set_has_separator(GTK_DIALOG(window), FALSE);

  GtkWidget *column = named("preferences_box", gtk_vbox_new(FALSE, 6));
  gtk_container_set_border_width(GTK_CONTAINER(column), 12);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(window)->vbox), column, TRUE, TRUE, 0);

  GtkWidget *chat = group(column, "chat_heading", _("Chat"));
  checks(chat, kChatToggles);
  GtkWidget *line = gtk_hbox_new(FALSE, 12);
  GtkWidget *caption = named("highlight_label", gtk_label_new_with_mnemonic(_("_Highlight these words:")));
  gtk_box_pack_start(GTK_BOX(line), caption, FALSE, FALSE, 0);
  GtkWidget *entry = named("highlight_entry", gtk_entry_new());
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 24);
  gtk_widget_set_tooltip_text(entry, _("Words separated by spaces: a chat line with one of them "
                                       "is highlighted as one with your name is."));
  // The caption names the entry for a screen reader as well.
  gtk_label_set_mnemonic_widget(GTK_LABEL(caption), entry);
  gtk_box_pack_start(GTK_BOX(line), entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(chat), line, FALSE, FALSE, 0);

  GtkWidget *spacer = gtk_alignment_new(0, 0, 0, 0);
  gtk_widget_set_size_request(spacer, -1, 6);
  gtk_box_pack_start(GTK_BOX(column), spacer, FALSE, FALSE, 0);
  checks(group(column, "notifications_heading", _("Notifications")), kNotificationToggles);

  GtkWidget *close = named("preferences_close_button", gtk_button_new_with_mnemonic(_("_Close")));
  gtk_button_set_image(GTK_BUTTON(close), gtk_image_new_from_stock(GTK_STOCK_CLOSE, GTK_ICON_SIZE_BUTTON));
  // Turns a click on the button into a response, which the handler connected below answers by
  // destroying the window.
  gtk_dialog_add_action_widget(GTK_DIALOG(window), close, GTK_RESPONSE_CLOSE);

  g_signal_connect(entry, "changed", G_CALLBACK(words_changed), nullptr);
  show_state();
  // Close, Escape and the window manager's close all end it.
  g_signal_connect(window, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  // Sets `window` back to null on destruction, so the next ShowPreferences builds a new one
  // instead of using a dead pointer.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_widget_destroyed), &window);
  gtk_widget_show_all(window);
  // With the focus on Close, a stray press of the space bar does not flip the first check button.
  gtk_widget_grab_focus(close);
  return window;
}

}  // namespace

GtkWidget *ShowPreferences(GtkWindow *parent) {
  if (!window) return build(parent);
  // The state may have changed elsewhere since the window opened, so it is read afresh. `parent`
  // is not used here: the window stays with the one it was built for.
  show_state();
  gtk_window_present(GTK_WINDOW(window));
  return window;
}

void StartTimeStamps() {
  if (!ui_state.has_time_stamps) {
    // Any value but 0 counts as on; KeepTimeStamps then writes it back as 1.
    ui_state.time_stamps = options_file.time_used != 0;
    ui_state.has_time_stamps = true;
  }
  KeepTimeStamps(ui_state.time_stamps);
}

void KeepTimeStamps(bool on) {
  ui_state.time_stamps = on;
  ui_state.has_time_stamps = true;
  options_file.time_used = on ? 1 : 0;
  SetTimeStamps(on);
  if (GtkWidget *check = part("time_stamps_check")) {
    // When they differ, set_active emits "toggled", whose handler calls KeepTimeStamps again with
    // the same value; that call finds the button in step and goes no further.
    if (bool(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check))) != on)
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), on);
  }
}

void on_preferences_button_clicked(GtkToolButton *button, gpointer) {
  ShowPreferences(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(button))));
}

gboolean on_preferences_key(GtkAccelGroup *, GObject *toplevel, guint, GdkModifierType, gpointer) {
  ShowPreferences(GTK_WINDOW(toplevel));
  // Tells the accelerator group that the key has been dealt with.
  return TRUE;
}
