/*
 * Defines the widgets, list stores and view state that the front end's code shares, all null or
 * zero at start.
 */
#include "gui_helper.h"

GtkWidget *main_window, *init_window, *login_diag, *question;
GtkListStore *user_list, *user_vect_list, *chat_list, *arenas, *consoles;
std::mutex m;
// While mode is 0, mode_allows() refuses both messenger-only and arena-only commands, which need 1
// and 2.
int init_win, mode, my_status;
GdkPixbuf *orbpic[9];
GtkWidget *orb_thing;
char my_arena[800];

void create_list_stores() {}
void InitializeUI() {}
void UIsetStatus(int, int) {}
void drawUIstatus() {}
void DisplayArenaPM(const char *, const char *) {}
void DisplayPrivateMessage(const char *, const char *) {}
void DisplayChatMsg(const char *, const char *) {}
void WeAreInChatChannel(const char *) {}
void GoMessengerMode() {}
void GoArenaMode() {}
void DisplayStatus(const char *) {}
void DisplayRequestDenied(const char *, const char *) {}
void LetsLogin() {}
