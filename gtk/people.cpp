// SPDX-License-Identifier: GPL-2.0-or-later
#include "people.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "avatars.h"
#include "conversations.h"
#include "gui_helper.h"
#include "model.h"
#include "signals.h"
#include "support.h"

namespace {

// Builds what the front end offers on a user: a context menu, a confirmation box for the drastic
// actions, and a profile window per name. A press or the Menu key on a list leads to UserAt, which
// turns the row into a bare user name; UserMenu then builds items from CurrentModel, and each item
// carries its own Target. Kick, ban and removal go through ConfirmAndDo, which sends the command
// only on the action's own button. The shared state is the `profiles` map, filled by ShowProfile
// and emptied by each window's destroy handler.
GtkWidget *main_named(const char *name) { return main_window ? lookup_widget(main_window, name) : nullptr; }

// A translated text with each "%s" replaced by the next piece; no printf,
// so a name or a translation holding '%' cannot act as a format.
std::string filled(const char *text, std::initializer_list<std::string> pieces) {
  std::string line = text;
  size_t at = 0;
  for (const std::string &piece : pieces) {
    at = line.find("%s", at);
    // Spare pieces are dropped: ConfirmAndDo passes user and arena every time, and "Remove %s from
    // your contacts?" takes just the user.
    if (at == std::string::npos) break;
    line.replace(at, 2, piece);
    // Stepping past the inserted piece keeps a "%s" inside a name from being filled in turn: "Kick
    // %s out of %s?" with the user "a%sb" finds its first slot at 5 and goes on searching from 9.
    at += piece.size();
  }
  return line;
}

struct Confirmation {
  // Slots are filled strictly in this order, so a translation has to keep the user before the
  // arena.
  const char *question;   // "%s" the user, then the arena
  const char *secondary;  // or null
  const char *verb;       // the button that does it
  void (*command)(const char *user);
};

// The texts are only marked with N_ here, since the statics are built once; ConfirmAndDo
// translates them when it asks.
const Confirmation &confirmation_of(Confirmed action) {
  static const Confirmation kRemove = {N_("Remove %s from your contacts?"), nullptr, N_("_Remove"), RemoveContact};
  static const Confirmation kKick = {N_("Kick %s out of %s?"), nullptr, N_("_Kick"), ArenaKick};
  static const Confirmation kBan = {N_("Ban %s from %s?"), nullptr, N_("_Ban"), ArenaBan};
  static const Confirmation kBanGame = {N_("Ban %s from your game?"), N_("They will not be able to play with you."),
                                        N_("_Ban"), ArenaBreakStream};
  switch (action) {
    case Confirmed::kRemoveContact: return kRemove;
    case Confirmed::kKick: return kKick;
    case Confirmed::kBan: return kBan;
    // Leaves the switch for the return below it, so the function has a value to return on every
    // path.
    case Confirmed::kBanFromGame: break;
  }
  return kBanGame;
}

void focus_chat_entry() {
  GtkWidget *entry = main_named("chat_entry");
  if (entry && gtk_widget_is_sensitive(entry)) gtk_widget_grab_focus(entry);
}

// --- the menu of a user ------------------------------------------------------

// What a menu item does, and to whom; freed with its item.
struct Target;
using Act = void (*)(const Target &target);

// Each item owns a separate copy, because the menu outlives the UserMenu call that filled in the
// original. `act` stays null until add_item sets it.
struct Target {
  std::string user;
  std::string where;  // a contact's arena, for Follow
  Act act = nullptr;
};

void free_target(gpointer target, GClosure *) { delete static_cast<Target *>(target); }

void on_item_activate(GtkMenuItem *, gpointer target) {
  const Target *t = static_cast<const Target *>(target);
  t->act(*t);
}

void add_item(GtkWidget *menu, const char *label, Act act, const Target &target) {
  GtkWidget *item = gtk_menu_item_new_with_mnemonic(_(label));
  Target *acted = new Target(target);
  acted->act = act;
  // free_target is the closure's destroy notice, so the Target goes when the handler does, whether
  // or not the item was ever chosen.
  g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), acted, free_target, GConnectFlags(0));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);
}

void private_message(const Target &t) { OpenConversation(t.user); }
void profile(const Target &t) { GetProfile(t.user.c_str()); }
void add_contact(const Target &t) { AddContact(t.user.c_str()); }
void remove_contact(const Target &t) { ConfirmAndDo(Confirmed::kRemoveContact, t.user); }
// Reads the arena when the item is chosen, not when the menu was built; `where` in follow, by
// contrast, is the value copied at build time.
void invite(const Target &t) { Invite(t.user.c_str(), CurrentModel().arena.c_str(), ""); }
void follow(const Target &t) { GoArena(("/" + t.where).c_str(), ""); }
void copy_name(const Target &t) {
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), t.user.c_str(), -1);
}
void kick(const Target &t) { ConfirmAndDo(Confirmed::kKick, t.user); }
void ban(const Target &t) { ConfirmAndDo(Confirmed::kBan, t.user); }
void ban_from_game(const Target &t) { ConfirmAndDo(Confirmed::kBanFromGame, t.user); }

// A chat user is listed with " (Admin)" or " (Mod)" after the name.
std::string user_of_row(GtkWidget *list, const std::string &label) {
  // Other lists show plain names, where a trailing " (Mod)" would belong to the name itself.
  if (list != main_named("chat_users_list")) return label;
  for (const char *rank : {" (Admin)", " (Mod)"}) {
    // The min keeps the subtraction from wrapping on a label shorter than the rank. "Ann (Mod)"
    // has 9 characters and the rank 6, so `at` is 3 and "Ann" is left; "Bob" against " (Admin)"
    // gives 0 and simply does not match.
    const size_t at = label.size() - std::min(label.size(), strlen(rank));
    // The room must know the shortened name, so a user whose real name ends in a rank is not cut
    // down to somebody who isn't there.
    if (label.compare(at, std::string::npos, rank) == 0 && CurrentModel().room_users.count(label.substr(0, at)))
      return label.substr(0, at);
  }
  return label;
}

}  // namespace

std::string UserAt(GtkTreeView *view, GtkTreePath *path) {
  GtkTreeModel *model = gtk_tree_view_get_model(view);
  GtkTreeIter row;
  // With a path the row comes from the model; without one the selection fills in both model and
  // row, and reports false when nothing is selected.
  bool found = path ? model && gtk_tree_model_get_iter(model, &row, path)
                    : gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &row);
  if (!found) return std::string();
  gchar *label = nullptr;
  gtk_tree_model_get(model, &row, 0, &label, -1);
  // gtk_tree_model_get hands out a fresh copy of the string, which has to be freed; a cell without
  // text gives null, answered below as no user.
  GText kept(label);
  return kept ? user_of_row(GTK_WIDGET(view), kept.get()) : std::string();
}

namespace {

void pop_up(GtkWidget *list, const std::string &user, guint button, guint32 time) {
  if (user.empty()) return;
  GtkWidget *menu = UserMenu(list, user);
  // Takes over the floating reference from UserMenu, and lets lookup_widget climb from the menu to
  // the list's window.
  gtk_menu_attach_to_widget(GTK_MENU(menu), list, nullptr);
  // Comes after the chosen item has been activated, also when the menu is dismissed, so the
  // Targets are still alive while their action runs.
  g_signal_connect(menu, "selection-done", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, button, time);
}

// --- the profile window --------------------------------------------------------

std::map<std::string, GtkWidget *> profiles;

// Searches by window because the destroy signal does not carry the user's name.
void forget_profile(GtkWidget *window, gpointer) {
  for (auto p = profiles.begin(); p != profiles.end(); ++p)
    if (p->second == window) {
      // The erase invalidates `p`, so the loop must end here.
      profiles.erase(p);
      return;
    }
}

GtkWidget *profile_label(GtkWidget *table, guint row, const char *caption, const std::string &value) {
  GtkWidget *left = gtk_label_new(_(caption));
  gtk_misc_set_alignment(GTK_MISC(left), 0, 0);
  GtkWidget *right = gtk_label_new(nullptr);
  // Text from the engine is shown as text, never as markup.
  gtk_label_set_text(GTK_LABEL(right), ShownPart(value).c_str());
  gtk_label_set_selectable(GTK_LABEL(right), TRUE);
  gtk_label_set_line_wrap(GTK_LABEL(right), TRUE);
  gtk_misc_set_alignment(GTK_MISC(right), 0, 0);
  gtk_table_attach(GTK_TABLE(table), left, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 6, 3);
  gtk_table_attach(GTK_TABLE(table), right, 1, 2, row, row + 1, GtkAttachOptions(GTK_FILL | GTK_EXPAND), GTK_FILL, 6,
                   3);
  return right;
}

std::string consoles_text(uint32_t consoles) {
  std::string text;
  for (int bit = 0; bit < 3; ++bit) {
    // Bit 0 stands for 1, bit 1 for 2 and bit 2 for 3: the value 5 gives "1, 3", while 0 or 8
    // gives the word for none.
    if (!(consoles & (1u << bit))) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(bit + 1);
  }
  return text.empty() ? _("none") : text;
}

}  // namespace

// gtk_dialog_run spins a nested main loop and `user` is read again after it, so the caller's
// string must stay alive until this returns.
void ConfirmAndDo(Confirmed action, const std::string &user) {
  const Confirmation &c = confirmation_of(action);
  // The engine's names have no bound; the message box wraps its text.
  const std::string place = CurrentModel().arena.empty() ? LibraryArena() : CurrentModel().arena;
  // Only the question uses the shortened forms; the command below gets the full name.
  const std::string asked = filled(_(c.question), {ShownPart(user), ShownPart(place)});
  GtkWidget *dialog = gtk_message_dialog_new(main_window ? GTK_WINDOW(main_window) : nullptr,
                                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", asked.c_str());
  if (c.secondary) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", _(c.secondary));
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, _(c.verb), GTK_RESPONSE_OK,
                         nullptr);
  // Enter pressed without thinking cancels instead of kicking or banning.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  PlaceMessageBox(dialog);
  const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Closing the box or pressing Escape gives another response, which counts as a no.
  if (answer == GTK_RESPONSE_OK) c.command(user.c_str());
  focus_chat_entry();
}

GtkWidget *UserMenu(GtkWidget *list, const std::string &user) {
  const Model &m = CurrentModel();
  Target target{user, std::string(), nullptr};
  auto contact = m.contacts.find(user);
  // Stays empty for somebody who is not a contact, which also rules out Follow below.
  if (contact != m.contacts.end()) target.where = contact->second.where;
  GtkWidget *menu = gtk_menu_new();
  add_item(menu, N_("_Private message"), private_message, target);
  add_item(menu, N_("Pr_ofile"), profile, target);
  if (contact == m.contacts.end())
    add_item(menu, N_("_Add to contacts"), add_contact, target);
  else
    add_item(menu, N_("_Remove from contacts"), remove_contact, target);
  // There must be an arena to invite to, and inviting oneself makes no sense.
  if (!m.arena.empty() && user != m.own_name) add_item(menu, N_("_Invite to this arena"), invite, target);
  if (contact != m.contacts.end() && contact->second.online && !target.where.empty())
    add_item(menu, N_("_Follow"), follow, target);
  add_item(menu, N_("_Copy name"), copy_name, target);
  // Offered only while the engine would take them from the user.
  if (m.may_moderate && !m.arena.empty() && list != main_named("msg_list")) {
    // gtk_menu_popup shows the menu but not its children, so the separator is shown by hand, as
    // add_item does for the items.
    GtkWidget *line = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), line);
    gtk_widget_show(line);
    add_item(menu, N_("_Kick"), kick, target);
    add_item(menu, N_("_Ban from this arena"), ban, target);
    add_item(menu, N_("Ban from your _game"), ban_from_game, target);
  }
  return menu;
}

// Right-click picks the row under the pointer, then opens its menu.
gboolean on_user_list_button_press_event(GtkWidget *list, GdkEventButton *event, gpointer) {
  // A double click also sends GDK_2BUTTON_PRESS; that and the other buttons are left to the tree
  // view's own handling.
  if (event->type != GDK_BUTTON_PRESS || event->button != 3) return FALSE;
  GtkTreeView *view = GTK_TREE_VIEW(list);
  GtkTreePath *path = nullptr;
  // Below the last row there is no path, so nothing was allocated and the press passes on.
  if (!gtk_tree_view_get_path_at_pos(view, gint(event->x), gint(event->y), &path, nullptr, nullptr, nullptr))
    return FALSE;
  gtk_tree_selection_select_path(gtk_tree_view_get_selection(view), path);
  const std::string user = UserAt(view, path);
  gtk_tree_path_free(path);
  pop_up(list, user, event->button, event->time);
  return TRUE;
}

// The Menu key and Shift+F10: the menu of the selected row.
gboolean on_user_list_popup_menu(GtkWidget *list, gpointer) {
  // A null path asks UserAt for the selected row.
  const std::string user = UserAt(GTK_TREE_VIEW(list), nullptr);
  if (user.empty()) return FALSE;
  // Button 0 tells GTK that no mouse button opened the menu.
  pop_up(list, user, 0, gtk_get_current_event_time());
  return TRUE;
}

void ShowProfile(const USER_PROFILE &p) {
  const std::string name = ValidText(p.name);
  // A profile that comes again replaces the window of the last.
  auto old = profiles.find(name);
  // Destroying runs forget_profile at once, which erases this entry: `old` is dead afterwards, and
  // the new window must be stored only after this line.
  if (old != profiles.end()) gtk_widget_destroy(old->second);
  GtkWidget *window = gtk_dialog_new_with_buttons(filled(_("Profile of %s"), {ShownPart(name)}).c_str(),
                                       main_window ? GTK_WINDOW(main_window) : nullptr,
                                       GTK_DIALOG_DESTROY_WITH_PARENT, GTK_STOCK_CLOSE, GTK_RESPONSE_CLOSE, nullptr);
  // The dialog is not run modally, so its Close button has to be tied to destruction here.
  g_signal_connect(window, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(forget_profile), nullptr);
  // The key is the full valid name, not the shortened one in the title; ProfileWindow needs that
  // same text.
  profiles[name] = window;
  GtkWidget *table = gtk_table_new(6, 2, FALSE);
  profile_label(table, 0, N_("Name:"), name);
  profile_label(table, 1, N_("Age:"), std::to_string(p.age));
  profile_label(table, 2, N_("Bandwidth:"), ValidText(p.bandwidth));
  profile_label(table, 3, N_("Location:"), ValidText(p.location));
  profile_label(table, 4, N_("Consoles:"), consoles_text(p.consoles));
  profile_label(table, 5, N_("About:"), ValidText(p.bio));
  gtk_container_set_border_width(GTK_CONTAINER(table), 6);
  GtkWidget *content = gtk_dialog_get_content_area(GTK_DIALOG(window));
  // Without a picture the image is left out and the table stands alone.
  if (GdkPixbuf *picture = AvatarOf(name)) {
    GtkWidget *image = gtk_image_new_from_pixbuf(picture);
    gtk_widget_set_name(image, "profile_avatar");
    // Gives a screen reader words for the picture.
    atk_object_set_name(gtk_widget_get_accessible(image), filled(_("Avatar of %s"), {ShownPart(name)}).c_str());
    gtk_box_pack_start(GTK_BOX(content), image, FALSE, FALSE, 6);
  }
  gtk_box_pack_start(GTK_BOX(content), table, TRUE, TRUE, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 360, -1);
  gtk_widget_show_all(window);
}

GtkWidget *ProfileWindow(const std::string &user) {
  auto p = profiles.find(user);
  return p == profiles.end() ? nullptr : p->second;
}
