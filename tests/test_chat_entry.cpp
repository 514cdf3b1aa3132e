// The chat-entry command language against a test engine: each typed line,
// the result of parse_input_command and exactly the datagrams it sent.
#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <vector>

#include "callbacks.h"
#include "engine_fixture.h"
#include "gtk_fixture.h"
#include "gui_helper.h"
#include "helper_func.h"
#include "interface.h"

namespace {

// A logged-in engine link and the real main window with its views set up;
// the arenas store lists two sub-arenas of "Arena".
class ChatEntry : public LibraryTest {
 protected:
  struct Gtk : GtkTest {
    using GtkTest::SetUp;
    using GtkTest::TearDown;
    void TestBody() override {}
  };

  void SetUp() override {
    gtk_.SetUp();
    ASSERT_FALSE(HasFatalFailure());
    LibraryTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(login());
    init_win = 0;
    mode = 1;
    main_window = create_main_window();
    on_receive_thread([] { InitializeUI(); });
    add_arena("Arena/Lobby", "Lobby");
    add_arena("Arena/Big Room", "Big Room");
  }

  void TearDown() override {
    gtk_widget_destroy(main_window);
    main_window = nullptr;
    init_win = 0;
    for (GtkListStore *store : {user_list, user_vect_list, chat_list, arenas, consoles})
      gtk_list_store_clear(store);
    LibraryTest::TearDown();
    gtk_.TearDown();
  }

  static void add_arena(const char *path, const char *name) {
    gtk_list_store_insert_with_values(arenas, nullptr, -1, ARENA_PATH, path, ARENA_NAME, name,
                                      ARENA_LOCKED, 0u, -1);
  }

  // Makes `arena` the library's current arena, as the engine's VECTOR does.
  void enter(const std::string &arena) { feed("WEX_CLIENT_VECTOR;" + arena + ";1;"); }

  Gtk gtk_;
};

using Sent = std::vector<std::string>;

struct Line {
  std::string typed;
  int mode;           // 1 messenger, 2 arena
  std::string arena;  // the current arena while it is typed
  int result;
  Sent sent;
};

const std::string kSeventeen = "abcdefghijklmnopq";
const std::string kSixteen = "abcdefghijklmnop";

const std::vector<Line> kLines = {
    // Chat, in either mode; ';' travels escaped.
    {"", 1, "Arena", 0, {}},
    {"hello world", 1, "Arena", 0, {"WEX_CLIENT_CHAT;hello world;"}},
    {"hello world", 2, "Arena", 0, {"WEX_CLIENT_CHAT;hello world;"}},
    {"a;b; c", 2, "Arena", 0, {"WEX_CLIENT_CHAT;a\x02" "b\x02 c;"}},
    {" /not a command", 1, "Arena", 0, {"WEX_CLIENT_CHAT; /not a command;"}},
    {"/orb", 1, "Arena", 0, {"WEX_CLIENT_CHAT;/orb;"}},
    {"/orbit now", 1, "Arena", 0, {"WEX_CLIENT_CHAT;/orbit now;"}},
    {"/or", 1, "Arena", 0, {}},
    {"/Orb x", 1, "Arena", 0, {}},
    // No command word.
    {"/", 1, "Arena", -3, {}},
    {"/    ", 1, "Arena", -3, {}},
    // Contacts.
    {"/add bob", 1, "Arena", 0, {"WEX_CLIENT_ADD_CONTACT;bob;"}},
    {"/add    bob   extra", 1, "Arena", 0, {"WEX_CLIENT_ADD_CONTACT;bob;"}},
    {"/add", 1, "Arena", -3, {}},
    {"/add   ", 1, "Arena", -3, {}},
    {"/Add bob", 1, "Arena", 0, {}},
    {"/del bob", 1, "Arena", 0, {"WEX_CLIENT_REMOVE_CONTACT;bob;"}},
    {"/rem bob", 1, "Arena", 0, {"WEX_CLIENT_REMOVE_CONTACT;bob;"}},
    {"/remove bob", 1, "Arena", 0, {"WEX_CLIENT_REMOVE_CONTACT;bob;"}},
    {"/delete bob", 1, "Arena", 0, {}},
    {"/remove", 1, "Arena", -3, {}},
    // Moderation: exact words only.
    {"/kick bob", 2, "Arena", 0, {"WEX_CLIENT_ARENA_KICK;bob;"}},
    {"/Kick bob", 2, "Arena", 0, {}},
    {"/kick", 2, "Arena", -3, {}},
    {"/ban bob", 2, "Arena", 0, {"WEX_CLIENT_ARENA_BAN;bob;"}},
    {"/banGame bob", 2, "Arena", 0, {"WEX_CLIENT_ARENA_BREAK_STREAM;bob;"}},
    {"/bangame bob", 2, "Arena", 0, {}},
    {"/banGame", 2, "Arena", -3, {}},
    // Modes.
    {"/arena", 1, "", 0, {"WEX_CLIENT_VECTOR;Arena;;"}},
    {"/arena", 2, "Arena", 0, {}},
    {"/messenger", 2, "Arena", 0, {"WEX_CLIENT_VECTOR;;;"}},
    {"/messenger", 1, "", 0, {}},
    // Creating an arena: "password,description".
    {"/create", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;;;"}},
    {"/create secret", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;;secret;"}},
    {"/Create pw,a nice, big room", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;a nice, big room;pw;"}},
    {"/c ,,pw,d", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;d;pw;"}},
    {"/cr pw,", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;;pw;"}},
    {"/create ,,,", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;;;"}},
    {"/create p;w,d;e", 2, "Arena", 0, {"WEX_CLIENT_CREATE_VECTOR;0;d\x02" "e;p\x02w;"}},
    // Listing and diagnostics.
    {"/refresh", 2, "Arena/Lobby", 0, {"WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
    {"/info", 1, "Arena", 0, {"WEX_CLIENT_GET_METRICS;"}},
    {"/Info", 1, "Arena", 0, {}},
    // Invitations: a user of at most 16 characters and an arena.
    {"/invite bob Arena/Lobby", 2, "Arena", 0, {"WEX_CLIENT_INVITE;bob;Arena/Lobby;Arena/Lobby;"}},
    {"/invite bob", 2, "Arena", -3, {}},
    {("/invite " + kSixteen + " X"), 2, "Arena", 0, {"WEX_CLIENT_INVITE;" + kSixteen + ";X;X;"}},
    {("/invite " + kSeventeen + " X"), 2, "Arena", -3, {}},
    // Arena and private messages: the rest of the line, blanks kept.
    {"/msg bob hi there, you", 2, "Arena", 0, {"WEX_CLIENT_ARENA_PM;bob;hi there, you;"}},
    {"/msg bob  hi", 2, "Arena", 0, {"WEX_CLIENT_ARENA_PM;bob; hi;"}},
    {"/msg bob a;b", 2, "Arena", 0, {"WEX_CLIENT_ARENA_PM;bob;a\x02" "b;"}},
    {"/msg bob", 2, "Arena", -3, {}},
    {"/msg bob ", 2, "Arena", -3, {}},
    {"/msg", 2, "Arena", -3, {}},
    {("/msg " + kSeventeen + " hi"), 2, "Arena", -3, {}},
    {"/pvt bob hi", 1, "Arena", 0, {"WEX_CLIENT_PM;bob;hi;"}},
    {"/pm bob hi", 1, "Arena", 0, {"WEX_CLIENT_PM;bob;hi;"}},
    {("/pm " + kSixteen + " hi"), 1, "Arena", 0, {"WEX_CLIENT_PM;" + kSixteen + ";hi;"}},
    {("/pm " + kSeventeen + " hi"), 1, "Arena", -3, {}},
    {"/pm bob", 1, "Arena", -3, {}},
    {"/PM bob hi", 1, "Arena", 0, {}},
    // Quitting words send nothing.
    {"/quit", 1, "Arena", -2, {}},
    {"/Q", 1, "Arena", -2, {}},
    {"/qwerty bob", 1, "Arena", -2, {}},
    // Status: a number, always one player.
    {"/status 2", 2, "Arena", 0, {"WEX_CLIENT_ARENA_STATUS;2;1;"}},
    {"/S 3abc", 2, "Arena", 0, {"WEX_CLIENT_ARENA_STATUS;3;1;"}},
    {"/s busy", 2, "Arena", 0, {"WEX_CLIENT_ARENA_STATUS;0;1;"}},
    {"/s +1", 2, "Arena", 0, {"WEX_CLIENT_ARENA_STATUS;1;1;"}},
    {"/s", 2, "Arena", -3, {}},
    {"/status   ", 2, "Arena", -3, {}},
    // Up to the parent arena.
    {"/u", 2, "Arena/Lobby", 0, {"WEX_CLIENT_VECTOR;Arena;;", "WEX_CLIENT_GET_VECTORS;Arena;"}},
    {"/up", 2, "Arena/Lobby", 0, {"WEX_CLIENT_VECTOR;Arena;;", "WEX_CLIENT_GET_VECTORS;Arena;"}},
    {"/Up", 2, "Arena/Lobby", 0, {}},
    {"/upper", 2, "Arena/Lobby", 0, {}},
    // Joining: short names looked up exactly, "arena,password".
    {"/join Lobby", 2, "Arena", 0, {"WEX_CLIENT_VECTOR;Arena/Lobby;;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
    {"/j Big Room", 2, "Arena", 0,
     {"WEX_CLIENT_VECTOR;Arena/Big Room;;", "WEX_CLIENT_GET_VECTORS;Arena/Big Room;"}},
    {"/Jump Lobby,pw", 2, "Arena", 0,
     {"WEX_CLIENT_VECTOR;Arena/Lobby;pw;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
    {"/join Lobby,", 2, "Arena", 0, {"WEX_CLIENT_VECTOR;Arena/Lobby;;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
    {"/join ,,Lobby,pw,x", 2, "Arena", 0,
     {"WEX_CLIENT_VECTOR;Arena/Lobby;pw,x;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
    {"/join Lobby,p;w", 2, "Arena", 0,
     {"WEX_CLIENT_VECTOR;Arena/Lobby;p\x02w;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
    {"/  join Lobby", 2, "Arena", 0, {"WEX_CLIENT_VECTOR;Arena/Lobby;;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
    {"/join lobby", 2, "Arena", -4, {}},
    {"/join  Lobby", 2, "Arena", -4, {}},
    {"/join Lobby pw", 2, "Arena", -4, {}},
    {"/join Nowhere", 2, "Arena", -4, {}},
    {"/join", 2, "Arena", -4, {}},
    {"/join ,,,", 2, "Arena", -4, {}},
    {"/join /Arena/Far", 2, "Arena", 0,
     {"WEX_CLIENT_VECTOR;/Arena/Far;;", "WEX_CLIENT_GET_VECTORS;/Arena/Far;"}},
    // From messenger mode a join first enters the top arena.
    {"/join Lobby", 1, "", 0,
     {"WEX_CLIENT_VECTOR;Arena;;", "WEX_CLIENT_VECTOR;Arena/Lobby;;", "WEX_CLIENT_GET_VECTORS;Arena/Lobby;"}},
    // Words the language does not know.
    {"/xyz", 1, "Arena", 0, {}},
    {"/v something", 1, "Arena", 0, {}},
    {"/zap bob", 1, "Arena", 0, {}},
    {"/1 bob", 1, "Arena", 0, {}},
};

TEST_F(ChatEntry, EachLineGivesItsResultAndSendsExactlyItsRequests) {
  std::string current = "Arena";
  for (const Line &line : kLines) {
    SCOPED_TRACE("typed: \"" + line.typed + "\"");
    if (current != line.arena) {
      enter(line.arena);
      current = line.arena;
    }
    mode = line.mode;
    std::string copy = line.typed;
    EXPECT_EQ(parse_input_command(copy.data()), line.result);
    EXPECT_EQ(sent(), line.sent);
  }
}

TEST_F(ChatEntry, LongLinesAndNamesAreSentWhole) {
  std::string chat(7999, 'x');
  EXPECT_EQ(parse_input_command(chat.data()), 0);
  EXPECT_EQ(sent(), Sent{"WEX_CLIENT_CHAT;" + chat + ";"});

  std::string message = "/msg bob " + std::string(7000, 'y');
  EXPECT_EQ(parse_input_command(message.data()), 0);
  EXPECT_EQ(sent(), Sent{"WEX_CLIENT_ARENA_PM;bob;" + std::string(7000, 'y') + ";"});

  // Only the copying commands limit a name; the others hand it on.
  std::string long_name(40, 'n');
  std::string add = "/add " + long_name;
  EXPECT_EQ(parse_input_command(add.data()), 0);
  EXPECT_EQ(sent(), Sent{"WEX_CLIENT_ADD_CONTACT;" + long_name + ";"});
}

TEST(ChatEntryLookup, ShortNameBecomesTheFullPathOfTheFirstEqualRow) {
  // The store alone: no display, no engine.
  if (!arenas) create_list_stores();
  gtk_list_store_clear(arenas);
  for (const char *path : {"Arena/B/Deep", "Arena/Deep", "Arena/deep"}) {
    const char *name = strrchr(path, '/') + 1;
    gtk_list_store_insert_with_values(arenas, nullptr, -1, ARENA_PATH, path, ARENA_NAME, name, -1);
  }
  struct {
    const char *asked;
    int result;
    const char *after;
  } cases[] = {
      {"deep", 0, "Arena/deep"},
      {"DEEP", -1, "DEEP"},
      {"Dee", -1, "Dee"},
      {"", -1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.asked);
    char ar[16384];
    g_strlcpy(ar, c.asked, sizeof ar);
    EXPECT_EQ(CorrectAndCheckIfArenaExists(ar), c.result);
    EXPECT_STREQ(ar, c.after);
  }
  // The first equal row in the store's order wins.
  GtkTreeIter row;
  ASSERT_TRUE(gtk_tree_model_get_iter_first(GTK_TREE_MODEL(arenas), &row));
  gchar *first_path = nullptr;
  gchar *first_name = nullptr;
  do {
    gtk_tree_model_get(GTK_TREE_MODEL(arenas), &row, ARENA_PATH, &first_path, ARENA_NAME, &first_name, -1);
    if (g_strcmp0(first_name, "Deep") == 0) break;
    g_free(first_path);
    g_free(first_name);
    first_path = first_name = nullptr;
  } while (gtk_tree_model_iter_next(GTK_TREE_MODEL(arenas), &row));
  char ar[16384] = "Deep";
  EXPECT_EQ(CorrectAndCheckIfArenaExists(ar), 0);
  EXPECT_STREQ(ar, first_path);
  g_free(first_path);
  g_free(first_name);
  gtk_list_store_clear(arenas);
}

}  // namespace
