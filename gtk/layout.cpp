// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout.h"

#include <vector>

#include "support.h"

namespace {

// Sizes list columns and lays out a window from what their content asks for in the current style.
// Its state lives as object data under these keys, on the column, the view or the window.
// SetColumnWidth records a least width and hooks the view's style changes, after which an idle
// callback fits the columns again. KeepRememberedLayout has to run before FitLayoutToContent,
// which reads those flags once and does its work a single time per window.
constexpr char kBaseWidth[] = "ziruza-base-width";
constexpr char kFollowsStyle[] = "ziruza-columns-follow-style";
constexpr char kRefitPending[] = "ziruza-columns-refit-pending";
constexpr char kRemembered[] = "ziruza-remembered-layout";
constexpr char kFitted[] = "ziruza-layout-fitted";

// GtkTreeViewColumn's header packs its sort arrow at this spacing.
constexpr int kArrowSpacing = 2;

// The stored width is a minimum that a wider header overrides. A stored width of 0 reads back as
// no data, so such a column is left alone.
void fit_column(GtkTreeViewColumn *column) {
  GtkWidget *view = gtk_tree_view_column_get_tree_view(column);
  if (!view || !g_object_get_data(G_OBJECT(column), kBaseWidth)) return;
  const int base = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(column), kBaseWidth));
  // The header's arrow shows only once the list is sorted by the column,
  // and would then cut its title.
  GtkRequisition header{}, arrow{};
  gtk_widget_size_request(column->button, &header);
  if (gtk_tree_view_column_get_sort_column_id(column) >= 0 && !gtk_widget_get_visible(column->arrow)) {
    // With a base of 60, a header of 70 and a hidden arrow of 12, the column gets 70 + 12 + 2 =
    // 84.
    gtk_widget_size_request(column->arrow, &arrow);
    header.width += arrow.width + kArrowSpacing;
  }
  const int width = MAX(base, header.width);
  if (gtk_tree_view_column_get_fixed_width(column) != width) gtk_tree_view_column_set_fixed_width(column, width);
}

gboolean refit_columns(gpointer data) {
  GtkTreeView *view = GTK_TREE_VIEW(data);
  // Cleared before measuring, so a later style change can queue another refit.
  g_object_set_data(G_OBJECT(view), kRefitPending, nullptr);
  GList *columns = gtk_tree_view_get_columns(view);
  for (GList *c = columns; c; c = c->next) fit_column(GTK_TREE_VIEW_COLUMN(c->data));
  g_list_free(columns);
  return FALSE;
}

// A new style reaches the headers after the view itself: they are
// measured once the change is through, before the window's next resize.
void on_view_style_set(GtkWidget *view, GtkStyle *, gpointer) {
  if (g_object_get_data(G_OBJECT(view), kRefitPending)) return;
  g_object_set_data(G_OBJECT(view), kRefitPending, GINT_TO_POINTER(1));
  // The source holds a reference, so the view outlives the wait; refit_columns returns FALSE,
  // which removes the source and drops it.
  gdk_threads_add_idle_full(G_PRIORITY_HIGH_IDLE, refit_columns, g_object_ref(view), g_object_unref);
}

// Does not descend into a list once found. An empty scrolled window fails the tree view test and
// is walked as a plain container.
void collect_lists(GtkWidget *widget, gpointer lists) {
  if (GTK_IS_SCROLLED_WINDOW(widget) && GTK_IS_TREE_VIEW(gtk_bin_get_child(GTK_BIN(widget))))
    static_cast<std::vector<GtkScrolledWindow *> *>(lists)->push_back(GTK_SCROLLED_WINDOW(widget));
  else if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(GTK_CONTAINER(widget), collect_lists, lists);
}

// A name that isn't found gives 0 by 0, so the sums in FitLayoutToContent still work.
GtkRequisition request_of(GtkWidget *window, const char *name) {
  GtkRequisition r{};
  if (GtkWidget *w = lookup_widget(window, name)) gtk_widget_size_request(w, &r);
  return r;
}

int handle_of(GtkWidget *window, const char *name) {
  gint size = 0;
  if (GtkWidget *paned = lookup_widget(window, name)) gtk_widget_style_get(paned, "handle-size", &size, nullptr);
  return size;
}

// GTK takes a negative position as unset, hence the floor of 0.
void place_pane(GtkWidget *window, const char *name, int position) {
  GtkWidget *paned = lookup_widget(window, name);
  if (paned && GTK_IS_PANED(paned)) gtk_paned_set_position(GTK_PANED(paned), MAX(position, 0));
}

}  // namespace

// The column must already be in its view: otherwise the width is stored, but nothing is fitted and
// no handler connected.
void SetColumnWidth(GtkTreeViewColumn *column, int width) {
  g_object_set_data(G_OBJECT(column), kBaseWidth, GINT_TO_POINTER(width));
  gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
  fit_column(column);
  GtkWidget *view = gtk_tree_view_column_get_tree_view(column);
  // The mark is on the view, so its columns share one handler, which refits them all.
  if (view && !g_object_get_data(G_OBJECT(view), kFollowsStyle)) {
    g_object_set_data(G_OBJECT(view), kFollowsStyle, GINT_TO_POINTER(1));
    g_signal_connect_after(view, "style-set", G_CALLBACK(on_view_style_set), nullptr);
  }
}

void KeepRememberedLayout(GtkWidget *window, unsigned remembered) {
  g_object_set_data(G_OBJECT(window), kRemembered, GUINT_TO_POINTER(remembered));
}

void FitLayoutToContent(GtkWidget *window) {
  if (g_object_get_data(G_OBJECT(window), kFitted)) return;
  g_object_set_data(G_OBJECT(window), kFitted, GINT_TO_POINTER(1));
  const unsigned remembered = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(window), kRemembered));

  // A list that scrolls sideways asks for no width of its own: measured
  // without that scroll bar, each asks for all its columns beside each
  // other, and the panes and the window around it for as much.
  std::vector<GtkScrolledWindow *> lists;
  collect_lists(window, &lists);
  std::vector<GtkPolicyType> vertical;
  for (GtkScrolledWindow *list : lists) {
    GtkPolicyType h, v;
    gtk_scrolled_window_get_policy(list, &h, &v);
    // Only the vertical policy is saved, in the order of the lists; the horizontal one becomes
    // automatic afterwards, whatever it was.
    vertical.push_back(v);
    gtk_scrolled_window_set_policy(list, GTK_POLICY_NEVER, v);
  }
  GtkRequisition whole{};
  // These requests have to be taken before the policies are put back, or the lists would no longer
  // count their columns' widths.
  gtk_widget_size_request(window, &whole);
  const GtkRequisition side = request_of(window, "side_notebook");
  const GtkRequisition users = request_of(window, "chat_users_box");
  const GtkRequisition people = request_of(window, "scrolledwindow_people");
  for (size_t i = 0; i < lists.size(); ++i)
    gtk_scrolled_window_set_policy(lists[i], GTK_POLICY_AUTOMATIC, vertical[i]);

  int width = 0, height = 0;
  if (remembered & kRememberedSize) {
    // A remembered size must already be set as the window's default size, since it is read from
    // there.
    gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
  } else {
    const GdkRectangle area = WorkArea(gtk_window_get_screen(GTK_WINDOW(window)));
    // Content 1500 wide on a work area of 1366 gives 1366.
    width = MIN(MAX(whole.width, kFirstWidth), area.width);
    height = MIN(MAX(whole.height, kFirstHeight), area.height);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  }
  int side_position = side.width;
  if (remembered & kRememberedSidePane) {
    GtkWidget *paned = lookup_widget(window, "side_paned");
    // A remembered side pane stays put, but its position still counts in placing the chat pane.
    side_position = paned && GTK_IS_PANED(paned) ? gtk_paned_get_position(GTK_PANED(paned)) : side.width;
  } else {
    place_pane(window, "side_paned", side_position);
  }
  // What remains for the chat after the side pane, both handles and the user list: 1000 - 200 - 5
  // - 5 - 150 = 640.
  if (!(remembered & kRememberedChatPane))
    place_pane(window, "chat_paned",
               width - side_position - handle_of(window, "side_paned") - handle_of(window, "chat_paned") - users.width);
  place_pane(window, "messages_page", people.width);
}

GdkRectangle WorkArea(GdkScreen *screen) {
  GdkRectangle monitor{};
  gdk_screen_get_monitor_geometry(screen, gdk_screen_get_primary_monitor(screen), &monitor);
  // The window manager's _NET_WORKAREA, of the first desktop: x, y, width
  // and height.  Without one, the whole monitor.
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar *data = nullptr;
  GdkRectangle area = monitor;
  // The length asked for is in bytes of 32-bit items, 16 for four; the length returned counts
  // longs, so 32 where a long has eight bytes.
  if (gdk_property_get(gdk_screen_get_root_window(screen), gdk_atom_intern_static_string("_NET_WORKAREA"),
                       gdk_atom_intern_static_string("CARDINAL"), 0, 4 * 4, FALSE, &type, &format, &length,
                       &data) &&
      format == 32 && length >= gint(4 * sizeof(long))) {
    // Items of format 32 come as longs, whatever their size.
    const long *v = reinterpret_cast<const long *>(data);
    GdkRectangle work = {int(v[0]), int(v[1]), int(v[2]), int(v[3])};
    GdkRectangle common;
    // The work area can span several monitors, so it is cut to the primary one: 3840x1040 at 0,0
    // and a monitor of 1920x1080 at 1920,0 give 1920x1040 at 1920,0. If they don't overlap, the
    // whole monitor stands.
    if (gdk_rectangle_intersect(&work, &monitor, &common)) area = common;
  }
  g_free(data);
  return area;
}
