#include "chat_entry.h"

#include <cstring>
#include <string>
#include <vector>

#include "gui_helper.h"
#include "model.h"

namespace {

constexpr int kArenaPathSize = 16384;

// A chat room row is the name, or the name and " (Admin)" / " (Mod)".
std::string chat_user_name(const char *row) {
  std::string name(row);
  for (const char *suffix : {" (Admin)", " (Mod)"}) {
    size_t n = strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) {
      name.resize(name.size() - n);
      break;
    }
  }
  return name;
}

std::vector<std::string> chat_users() {
  std::vector<std::string> names;
  GtkTreeModel *model = GTK_TREE_MODEL(chat_list);
  GtkTreeIter row;
  for (gboolean more = model && gtk_tree_model_get_iter_first(model, &row); more;
       more = gtk_tree_model_iter_next(model, &row)) {
    gchar *raw = nullptr;
    gtk_tree_model_get(model, &row, CHAT_NICK, &raw, -1);
    names.push_back(raw ? chat_user_name(raw) : std::string());
    g_free(raw);
  }
  return names;
}

std::optional<std::string> listed_arena(const std::string &name) {
  char arena[kArenaPathSize];
  g_strlcpy(arena, name.c_str(), sizeof arena);
  if (CorrectAndCheckIfArenaExists(arena) != 0) return std::nullopt;
  return std::string(arena);
}

void show_in_pane(const std::string &line) { AppendChatLine((line + "\n").c_str()); }

void show_sent(bool arena, const std::string &user, const std::string &text) {
  DisplaySentMessage(arena, user.c_str(), text.c_str());
}

}  // namespace

const ChatHost &WindowChatHost() {
  static const ChatHost host{[] { return CurrentModel().mode; }, listed_arena, chat_users, show_in_pane, show_sent};
  return host;
}

int CorrectAndCheckIfArenaExists(char *ar) {
  GtkTreeModel *model = GTK_TREE_MODEL(arenas);
  GtkTreeIter row;
  for (gboolean more = model && gtk_tree_model_get_iter_first(model, &row); more;
       more = gtk_tree_model_iter_next(model, &row)) {
    gchar *name = nullptr;
    gchar *path = nullptr;
    gtk_tree_model_get(model, &row, ARENA_NAME, &name, ARENA_PATH, &path, -1);
    bool found = name && path && g_strcmp0(name, ar) == 0;
    if (found) g_strlcpy(ar, path, kArenaPathSize);
    g_free(name);
    g_free(path);
    if (found) return 0;
  }
  return -1;
}

void CompleteNameInEntry(GtkEntry *entry) {
  std::string text = gtk_entry_get_text(entry);
  gint cursor_chars = gtk_editable_get_position(GTK_EDITABLE(entry));
  size_t cursor = g_utf8_offset_to_pointer(text.c_str(), cursor_chars) - text.c_str();
  std::optional<Completion> done = CompleteName(text, cursor, WindowChatHost());
  if (!done) return;
  gtk_entry_set_text(entry, done->text.c_str());
  gtk_editable_set_position(GTK_EDITABLE(entry), g_utf8_strlen(done->text.c_str(), done->cursor));
}
