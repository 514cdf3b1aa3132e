// SPDX-License-Identifier: GPL-2.0-or-later
// The arena rows' own list model (list_rows.h) against a plain list kept
// beside it: the order after each insert, count change, removal and sort
// change; what a connected view hears, read back into a copy of its own;
// the iterators' stamp; the users' rows; and a view on screen after a burst.
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gtk_fixture.h"
#include "gui_helper.h"
#include "list_rows.h"
#include "model.h"
#include "support.h"

namespace {

using Paths = std::vector<std::string>;

// The arenas as listed, in the order they came, and the order a sorted
// store shows them in: by the column's value, equal values in that order.
struct Plain {
  // One arena as the test lists it. Its place in the vector records when it arrived, and that
  // place alone breaks ties between equal keys.
  struct Listed {
    std::string path;
    ArenaCounts counts;
  };
  std::vector<Listed> listed;
  // These defaults have to match the order a new store starts in: the random test compares the two
  // lists without setting a sort first.
  gint column = ARENA_NAME;
  GtkSortType order = GTK_SORT_ASCENDING;

  // A path listed before is left as it was, counts included, so paths stay unique: A/x listed with
  // {3, 1} and again with {9, 9} keeps {3, 1} and its place.
  void list(const std::string &path, ArenaCounts counts) {
    for (const Listed &l : listed)
      if (l.path == path) return;
    listed.push_back({path, counts});
  }
  // A path that isn't listed changes nothing, and a count never alters the arrival order; only
  // shown() turns it into a new place.
  void set(const std::string &path, ArenaCounts counts) {
    for (Listed &l : listed)
      if (l.path == path) l.counts = counts;
  }
  void unlist(const std::string &path) {
    // The remaining rows keep their arrival order. A path listed anew after this goes to the end,
    // and so after its equals.
    listed.erase(std::remove_if(listed.begin(), listed.end(), [&](const Listed &l) { return l.path == path; }),
                 listed.end());
  }

  // Three-way result for the current column, with no tie-break of its own: Y/a and A/a compare
  // equal by name, and the stable sort in shown() settles which comes first.
  int compare(const Listed &a, const Listed &b) const {
    switch (column) {
      case ARENA_NAME: return g_utf8_collate(LastPiece(a.path).c_str(), LastPiece(b.path).c_str());
      case ARENA_PATH: return g_utf8_collate(a.path.c_str(), b.path.c_str());
      // The difference of two tests gives the sign without subtracting the counts, which could
      // wrap if unsigned: 5 against 3 gives 1 - 0 = 1, 3 against 5 gives 0 - 1 = -1.
      case ARENA_USERS: return int(a.counts.users > b.counts.users) - int(a.counts.users < b.counts.users);
      default:
        return int(a.counts.private_arenas > b.counts.private_arenas) -
               int(a.counts.private_arenas < b.counts.private_arenas);
    }
  }

  // Sorts a copy, because `listed` must keep the arrival order that later ties depend on.
  Paths shown() const {
    std::vector<Listed> sorted = listed;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Listed &a, const Listed &b) {
      const int c = compare(a, b);
      // Descending turns the test round rather than reversing the sorted list, which would reverse
      // equal rows too. Z/b, Y/a, A/a descending by name stays Z/b, Y/a, A/a, where a reversal
      // would put A/a before Y/a.
      return order == GTK_SORT_ASCENDING ? c < 0 : c > 0;
    });
    Paths paths;
    for (const Listed &l : sorted) paths.push_back(l.path);
    return paths;
  }
};

// Column 0 of either list: the arena's path, the user's name.
std::string path_at(GtkTreeModel *model, GtkTreeIter *iter) {
  // gtk_tree_model_get hands out a copy of a string column, so it is freed here; a null value
  // reads as an empty string.
  gchar *path = nullptr;
  gtk_tree_model_get(model, iter, 0, &path, -1);
  std::string text = path ? path : "";
  g_free(path);
  return text;
}

// What a view would hold after the model's signals, kept from them alone.
class Heard {
 public:
  // Starts with no rows and doesn't read the model, so it has to be connected while the model is
  // still empty, or every later index would be off.
  explicit Heard(GtkTreeModel *model) : model_(model) {
    handlers_ = {g_signal_connect(model, "row-inserted", G_CALLBACK(inserted), this),
                 g_signal_connect(model, "row-deleted", G_CALLBACK(deleted), this),
                 g_signal_connect(model, "rows-reordered", G_CALLBACK(reordered), this),
                 g_signal_connect(model, "row-changed", G_CALLBACK(changed), this)};
  }
  // The handlers hold a pointer to this object, so they go with it. The model must still be alive
  // here, which is why a Heard has to end before the last reference to its model is dropped.
  ~Heard() {
    for (gulong h : handlers_) g_signal_handler_disconnect(model_, h);
  }
  // A copy would disconnect the same handlers a second time, and the signals would still reach the
  // first object.
  Heard(const Heard &) = delete;
  Heard &operator=(const Heard &) = delete;

  Paths rows;
  int changes = 0;

 private:
  static size_t index(GtkTreePath *path) { return size_t(gtk_tree_path_get_indices(path)[0]); }

  static void inserted(GtkTreeModel *model, GtkTreePath *path, GtkTreeIter *iter, Heard *heard) {
    // An index equal to the size is allowed, being an append. A failed ASSERT leaves only this
    // handler; the test itself runs on with the failure recorded.
    ASSERT_LE(index(path), heard->rows.size());
    // The name is read through the signal's iterator, so the store must have the row in place and
    // filled in before it emits row-inserted.
    heard->rows.insert(heard->rows.begin() + long(index(path)), path_at(model, iter));
  }
  // The signal brings no iterator, the row being gone from the model already; its old index is all
  // there is to go by.
  static void deleted(GtkTreeModel *, GtkTreePath *path, Heard *heard) {
    ASSERT_LT(index(path), heard->rows.size());
    heard->rows.erase(heard->rows.begin() + long(index(path)));
  }
  static void reordered(GtkTreeModel *model, GtkTreePath *, GtkTreeIter *, gint *new_order, Heard *heard) {
    Paths now(heard->rows.size());
    // new_order maps each new position to the old one: rows x, y, z with new_order 2, 0, 1 become
    // z, x, y. Read the other way round it would give y, z, x.
    for (size_t i = 0; i < now.size(); i++) now[i] = heard->rows.at(size_t(new_order[i]));
    heard->rows = now;
    ASSERT_EQ(gtk_tree_model_iter_n_children(model, nullptr), gint(now.size()));
  }
  static void changed(GtkTreeModel *model, GtkTreePath *path, GtkTreeIter *iter, Heard *heard) {
    heard->changes++;
    ASSERT_LT(index(path), heard->rows.size());
    // The copy and the model must agree at the moment of the signal, so a row that both moves and
    // changes has to be reported with a path that fits the moves already told.
    EXPECT_EQ(heard->rows[index(path)], path_at(model, iter)) << "row-changed names the row at its path";
  }

  GtkTreeModel *model_;
  std::vector<gulong> handlers_;
};

Paths model_rows(GtkTreeModel *model) { return column_values(model, 0); }

// Each helper makes the same change to the store and to the plain list. A test that changes `rows`
// directly has to bring `plain` in line itself.
class ListRows : public GtkTest {
 public:
  void SetUp() override {
    GtkTest::SetUp();
    rows = NewArenaRows();
  }
  void TearDown() override {
    g_object_unref(rows);
    GtkTest::TearDown();
  }

  void list(const std::string &path, ArenaCounts counts = {}) {
    ListArena(rows, path, counts, false, false);
    plain.list(path, counts);
  }
  void set(const std::string &path, ArenaCounts counts) {
    // The store is to report whether it knew the path. The expected answer comes from the plain
    // list, so a set on an unlisted path such as Q/q is checked to return false.
    EXPECT_EQ(SetArenaCounts(rows, path, counts), holds(path)) << path;
    plain.set(path, counts);
  }
  void unlist(const std::string &path) {
    UnlistArena(rows, path);
    plain.unlist(path);
  }
  void sort(gint column, GtkSortType order) {
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(rows), column, order);
    plain.column = column;
    plain.order = order;
  }
  bool holds(const std::string &path) const {
    for (const Plain::Listed &l : plain.listed)
      if (l.path == path) return true;
    return false;
  }

  GtkTreeModel *rows = nullptr;
  Plain plain;
};

TEST_F(ListRows, OrderAfterEachChange) {
  using Step = std::function<void(ListRows &)>;
  struct Case {
    const char *what;
    std::vector<Step> steps;
    Paths shown;
  };
  // In the case by users, A/x has 5, B/y 3 and C/z 5. C/z set to 1 goes first; A/x set to 3 then
  // ties with B/y and stands before it, having come earlier; Q/q isn't listed and moves nothing.
  const Case cases[] = {
      {"by short name as they come; equal names in arrival order",
       {[](ListRows &t) { t.list("Z/b"); }, [](ListRows &t) { t.list("Y/a"); }, [](ListRows &t) { t.list("A/a"); },
        [](ListRows &t) { t.list("C/c"); }},
       {"Y/a", "A/a", "Z/b", "C/c"}},
      {"descending, equal names still in arrival order",
       {[](ListRows &t) { t.list("Z/b"); }, [](ListRows &t) { t.list("Y/a"); }, [](ListRows &t) { t.list("A/a"); },
        [](ListRows &t) { t.sort(ARENA_NAME, GTK_SORT_DESCENDING); }, [](ListRows &t) { t.list("B/a"); }},
       {"Z/b", "Y/a", "A/a", "B/a"}},
      {"listed again: the first row and its counts stay",
       {[](ListRows &t) { t.list("A/x", {3, 1}); }, [](ListRows &t) { t.list("A/x", {9, 9}); },
        [](ListRows &t) { t.sort(ARENA_USERS, GTK_SORT_ASCENDING); }},
       {"A/x"}},
      {"by users: a count moves its row, ties in arrival order",
       {[](ListRows &t) { t.sort(ARENA_USERS, GTK_SORT_ASCENDING); }, [](ListRows &t) { t.list("A/x", {5, 0}); },
        [](ListRows &t) { t.list("B/y", {3, 0}); }, [](ListRows &t) { t.list("C/z", {5, 0}); },
        [](ListRows &t) { t.set("C/z", {1, 0}); }, [](ListRows &t) { t.set("A/x", {3, 0}); },
        [](ListRows &t) { t.set("Q/q", {0, 0}); }},
       {"C/z", "A/x", "B/y"}},
      {"removed and listed anew: after its equals",
       {[](ListRows &t) { t.list("A/a"); }, [](ListRows &t) { t.list("B/a"); }, [](ListRows &t) { t.unlist("A/a"); },
        [](ListRows &t) { t.unlist("N/one"); }, [](ListRows &t) { t.list("A/a"); }},
       {"B/a", "A/a"}},
      {"short names of odd paths",
       {[](ListRows &t) { t.list("Arena/Games/"); }, [](ListRows &t) { t.list("///"); },
        [](ListRows &t) { t.list("Top"); }},
       {"///", "Arena/Games/", "Top"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ClearRows(rows);
    plain = Plain{};
    // The case before may have left another column or direction behind, so both lists are put back
    // to the same order before the first step.
    sort(ARENA_NAME, GTK_SORT_ASCENDING);
    for (const Step &s : c.steps) {
      s(*this);
      EXPECT_EQ(model_rows(rows), plain.shown());
    }
    // The order written out by hand also checks the plain list, which could otherwise share a
    // mistake with the store unnoticed.
    EXPECT_EQ(model_rows(rows), c.shown);
  }
}

// Many equal keys, chunks split and emptied, every sortable column both
// ways: the model, the plain list and what the signals told agree after
// every step.
TEST_F(ListRows, RandomChangesAgreeWithThePlainListAndTheSignals) {
  ComplaintWatch complaints;
  Heard heard(rows);
  // Ten short names under 1500 prefixes give up to 15000 paths, so most insertions are new while
  // great numbers of rows tie by name.
  const Paths names = {"a", "B", "b", "\xc3\xa9t\xc3\xa9", "e\xcc\x81t\xc3\xa9", "ete", "10", "9", "", "\xe2\x82\xac"};
  std::mt19937 random(7);
  auto pick = [&](size_t n) { return size_t(random() % n); };
  auto path = [&] { return "P" + std::to_string(pick(1500)) + "/" + names[pick(names.size())]; };
  const gint columns[] = {ARENA_NAME, ARENA_PATH, ARENA_USERS, ARENA_PRIVATE};
  for (int step = 0; step < 6000; step++) {
    // Out of 100 draws about 60 list, 20 set counts, 18 unlist and 2 sort. With far more
    // insertions than removals the list keeps growing. While it is empty, draws from 60 up all
    // fall through to the sort, since pick(0) would divide by zero.
    const size_t what = pick(100);
    if (what < 60) {
      list(path(), {uint32_t(pick(4)), uint32_t(pick(3))});
    } else if (what < 80 && !plain.listed.empty()) {
      set(plain.listed[pick(plain.listed.size())].path, {uint32_t(pick(4)), uint32_t(pick(3))});
    } else if (what < 98 && !plain.listed.empty()) {
      unlist(plain.listed[pick(plain.listed.size())].path);
    } else {
      sort(columns[pick(4)], pick(2) ? GTK_SORT_ASCENDING : GTK_SORT_DESCENDING);
    }
    // Reading and sorting the whole list is costly, so it is compared at step 0, at each 250th
    // step and after the last one.
    if (step % 250 == 0 || step == 5999) {
      SCOPED_TRACE(step);
      ASSERT_EQ(model_rows(rows), plain.shown());
      ASSERT_EQ(heard.rows, plain.shown());
    }
  }
  EXPECT_GT(plain.listed.size(), size_t(1000)) << "enough rows for several chunks";
  EXPECT_GT(heard.changes, 0);
  ClearRows(rows);
  // Clearing has to report each row's removal as well; a view told nothing would go on holding
  // rows that no longer exist.
  EXPECT_EQ(heard.rows, Paths{});
  EXPECT_EQ(gtk_tree_model_iter_n_children(rows, nullptr), 0);
}

// Iterators hold across a change of a row's values and not across an
// insert or a removal, whose stamp tells them stale.
TEST_F(ListRows, IteratorsAndTheirStamp) {
  // Exactly this one flag: GTK_TREE_MODEL_ITERS_PERSIST is absent, so no caller may count on
  // iterators outliving a change to the rows.
  EXPECT_EQ(gtk_tree_model_get_flags(rows), GTK_TREE_MODEL_LIST_ONLY);
  list("A/b");
  list("A/d");
  GtkTreeIter d;
  GtkTreePath *second = gtk_tree_path_new_from_indices(1, -1);
  ASSERT_TRUE(gtk_tree_model_get_iter(rows, &d, second));
  gtk_tree_path_free(second);
  set("A/d", {7, 0});
  EXPECT_EQ(path_at(rows, &d), "A/d") << "a count that leaves the row in place keeps its iterator";
  guint users = 0;
  gtk_tree_model_get(rows, &d, ARENA_USERS, &users, -1);
  EXPECT_EQ(users, 7u);
  GtkTreePath *at = gtk_tree_model_get_path(rows, &d);
  EXPECT_EQ(gtk_tree_path_get_indices(at)[0], 1);
  gtk_tree_path_free(at);

  // The unary plus turns each lambda into a plain function pointer, giving the braced list a
  // single type. The steps build on each other: A/a goes in, comes out again, and the two rows
  // left are turned round.
  for (auto change : {+[](ListRows &t) { t.list("A/a"); }, +[](ListRows &t) { t.unlist("A/a"); },
                      +[](ListRows &t) { t.sort(ARENA_NAME, GTK_SORT_DESCENDING); }}) {
    GtkTreeIter before;
    ASSERT_TRUE(gtk_tree_model_get_iter_first(rows, &before));
    change(*this);
    GtkTreeIter after;
    ASSERT_TRUE(gtk_tree_model_get_iter_first(rows, &after));
    EXPECT_NE(before.stamp, after.stamp);
  }
  GtkTreeIter last;
  ASSERT_TRUE(gtk_tree_model_iter_nth_child(rows, &last, nullptr, 1));
  // Index 1 is the last of the two rows left, so stepping on fails, as does asking for index 2
  // below.
  EXPECT_FALSE(gtk_tree_model_iter_next(rows, &last));
  EXPECT_FALSE(gtk_tree_model_iter_nth_child(rows, &last, nullptr, 2));
  EXPECT_FALSE(gtk_tree_model_iter_has_child(rows, &last));
}

// The users' list sorted by ping: a ping moves its row, and every other
// part of a row changes it in place and says so.
TEST_F(ListRows, UsersPingsMoveRowsAndTheOtherPartsChangeThem) {
  GtkTreeModel *users = NewArenaUserRows();
  {
    ComplaintWatch complaints;
    Heard heard(users);
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(users), VUSER_PING, GTK_SORT_DESCENDING);
    std::vector<std::pair<std::string, uint32_t>> came;  // in arrival order
    std::mt19937 random(11);
    for (int i = 0; i < 1200; i++) {
      const std::string name = "user" + std::to_string(random() % 2000);
      ArenaUserShown shown;
      shown.ping = uint32_t(random() % 5);
      ListArenaUser(users, name, shown);
      // Drawing 1200 names out of 2000 repeats some. A name listed again keeps its first row and
      // ping, so `came` takes only the first arrival.
      if (std::none_of(came.begin(), came.end(), [&](const auto &p) { return p.first == name; }))
        came.emplace_back(name, shown.ping);
    }
    for (int i = 0; i < 3000; i++) {
      auto &user = came[random() % came.size()];
      // Five ping values over hundreds of users make long runs of ties, so arrival order decides
      // most places.
      user.second = uint32_t(random() % 5);
      ASSERT_TRUE(SetArenaUserPing(users, user.first, 1, user.second));
    }
    auto sorted = came;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    Paths expected;
    for (const auto &user : sorted) expected.push_back(user.first);
    EXPECT_EQ(model_rows(users), expected);
    EXPECT_EQ(heard.rows, expected);

    // A reference into `expected`, good only while its first element stays. The user is therefore
    // unlisted by it below before that element is erased.
    const std::string &first = expected.front();
    const int changes = heard.changes;
    EXPECT_TRUE(SetArenaUserConsole(users, first, "Xbox 360"));
    EXPECT_TRUE(SetArenaUserTalking(users, first, true));
    GdkPixbuf *avatar = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
    EXPECT_TRUE(SetArenaUserAvatar(users, first, avatar));
    g_object_unref(avatar);  // the row keeps its own reference
    EXPECT_FALSE(SetArenaUserTalking(users, "nobody", true));
    // One row-changed for each of the three parts set; the unknown name returned false and must
    // signal nothing.
    EXPECT_EQ(heard.changes, changes + 3);
    EXPECT_EQ(model_rows(users), expected) << "none of them moves a row";
    GtkTreeIter row;
    ASSERT_TRUE(gtk_tree_model_get_iter_first(users, &row));
    gchar *console = nullptr;
    GdkPixbuf *status = nullptr, *talking = nullptr, *shown_avatar = nullptr;
    gtk_tree_model_get(users, &row, VUSER_CONSOLE, &console, VUSER_PICTURE, &status, VUSER_TALKING, &talking,
                       VUSER_AVATAR, &shown_avatar, -1);
    EXPECT_STREQ(console, "Xbox 360");
    EXPECT_EQ(status, pixmap_busy_user);
    EXPECT_EQ(talking, TalkingMark());
    EXPECT_EQ(shown_avatar, avatar);
    g_free(console);
    // gtk_tree_model_get adds a reference to each object it returns, so those are dropped here
    // once compared; an empty column gives null.
    for (GdkPixbuf *p : {status, talking, shown_avatar})
      if (p) g_object_unref(p);

    SetNobodyTalking(users);
    ASSERT_TRUE(gtk_tree_model_get_iter_first(users, &row));
    gtk_tree_model_get(users, &row, VUSER_TALKING, &talking, -1);
    EXPECT_EQ(talking, nullptr);
    UnlistArenaUser(users, first);
    expected.erase(expected.begin());
    EXPECT_EQ(heard.rows, expected);
  }
  g_object_unref(users);
}

// A view on screen, sorted by its header, after a burst: it holds as many
// rows as the model, in its order, and says how it is sorted.
TEST_F(ListRows, AViewOnScreenFollowsABurst) {
  ComplaintWatch complaints;
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 400);
  GtkWidget *scroller = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget *view = gtk_tree_view_new_with_model(rows);
  GtkTreeViewColumn *column =
      gtk_tree_view_column_new_with_attributes("Arena", gtk_cell_renderer_text_new(), "text", ARENA_NAME, nullptr);
  gtk_tree_view_column_set_sort_column_id(column, ARENA_NAME);
  // Fixed-height mode takes only columns of fixed sizing, so the sizing is set before the mode is
  // turned on.
  gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(column, 200);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
  gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(view), TRUE);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_container_add(GTK_CONTAINER(window), scroller);
  gtk_widget_show_all(window);
  pump_events();

  // 7919 shares no factor with 5000, so each number from 0 to 4999 comes up once, in scattered
  // order: 1, 2920, 839 and so on. The insertions thus land all over the sorted list.
  for (int i = 0; i < 5000; i++) list("Arena/Room " + std::to_string((i * 7919L + 1) % 5000), {uint32_t(i % 7), 0});
  // Removes the 1667 multiples of 3 and leaves 3333 rows; the next loop changes counts on 1667 of
  // those, none of which moves, the sort being by name.
  for (int i = 0; i < 5000; i += 3) unlist("Arena/Room " + std::to_string(i));
  for (int i = 1; i < 5000; i += 3) set("Arena/Room " + std::to_string(i), {99, 1});
  gtk_tree_view_column_clicked(column);  // sorted by it ascending already: now descending
  // Set directly and not through sort(), which would order the store itself and hide whether the
  // header click had done so.
  plain.order = GTK_SORT_DESCENDING;
  pump_events();

  gint sorted_by = -1;
  GtkSortType order = GTK_SORT_ASCENDING;
  ASSERT_TRUE(gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(rows), &sorted_by, &order));
  EXPECT_EQ(sorted_by, ARENA_NAME);
  EXPECT_EQ(order, GTK_SORT_DESCENDING);
  EXPECT_TRUE(gtk_tree_view_column_get_sort_indicator(column));
  EXPECT_EQ(gtk_tree_view_column_get_sort_order(column), GTK_SORT_DESCENDING);
  const Paths shown = plain.shown();
  ASSERT_EQ(model_rows(rows), shown);

  // The selection counts the view's own rows.
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
  gtk_tree_selection_select_all(selection);
  EXPECT_EQ(gtk_tree_selection_count_selected_rows(selection), gint(shown.size()));
  gtk_tree_selection_unselect_all(selection);

  GtkTreePath *last = gtk_tree_path_new_from_indices(gint(shown.size()) - 1, -1);
  // The view may put off the scroll until its rows are laid out, so events are pumped before the
  // visible range is read.
  gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view), last, nullptr, FALSE, 0, 0);
  gtk_tree_path_free(last);
  pump_events();
  gdk_window_process_all_updates();
  GtkTreePath *start = nullptr, *end = nullptr;
  // Both paths are newly allocated for the caller and freed below; the call returns false when no
  // rows are in view.
  ASSERT_TRUE(gtk_tree_view_get_visible_range(GTK_TREE_VIEW(view), &start, &end));
  EXPECT_EQ(gtk_tree_path_get_indices(end)[0], gint(shown.size()) - 1);
  GtkTreeIter row;
  ASSERT_TRUE(gtk_tree_model_get_iter(rows, &row, end));
  EXPECT_EQ(path_at(rows, &row), shown.back());
  gtk_tree_path_free(start);
  gtk_tree_path_free(end);

  // Clicked again: ascending, there being no unsorted order to fall back to.
  gtk_tree_view_column_clicked(column);
  plain.order = GTK_SORT_ASCENDING;
  EXPECT_EQ(model_rows(rows), plain.shown());
  // Takes the scroller and the view down with it. The fixture's own reference keeps the store
  // alive until TearDown.
  gtk_widget_destroy(window);
}

}  // namespace
