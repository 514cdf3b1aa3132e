// The remembered layout's key file: what a garbled or hostile file gives,
// what stands in the file's place, and how the file is written.
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ui_state.h"

namespace {

// Every field, for comparing a whole state at once.
bool same(const UiState &a, const UiState &b) {
  // A field left out of this comparison would go unnoticed in every test that compares whole
  // states, so a new field of UiState must be added here too.
  return a.width == b.width && a.height == b.height && a.has_position == b.has_position &&
         a.x == b.x && a.y == b.y && a.maximised == b.maximised && a.side_pane == b.side_pane &&
         a.chat_pane == b.chat_pane && a.engine_host == b.engine_host &&
         a.engine_port == b.engine_port && a.log == b.log;
}

// The length goes along with the pointer, so a NUL byte inside `text` does not end it early. With
// `problems` left null, only the resulting state can be checked.
UiState parse(const std::string &text, std::vector<std::string> *problems = nullptr) {
  return ParseUiState(text.data(), text.size(), problems);
}

TEST(UiStateParse, AWholeFileIsTakenAsWritten) {
  UiState state = parse(
      "[window]\nwidth=1000\nheight=640\nx=-20\ny=35\nmaximised=true\nside_pane=300\n"
      "chat_pane=511\n[engine]\nhost=192.168.1.7\nport=34522\n[chat]\nlog=false\n");
  EXPECT_EQ(state.width, 1000);
  EXPECT_EQ(state.height, 640);
  EXPECT_TRUE(state.has_position);
  EXPECT_EQ(state.x, -20);
  EXPECT_EQ(state.y, 35);
  EXPECT_TRUE(state.maximised);
  EXPECT_EQ(state.side_pane, 300);
  EXPECT_EQ(state.chat_pane, 511);
  EXPECT_EQ(state.engine_host, "192.168.1.7");
  EXPECT_EQ(state.engine_port, 34522);
  EXPECT_FALSE(state.log);
}

// The values sit on edges the reader must accept: x=0 with has_position set differs from having no
// position, y may be negative, a side pane of 0 is valid although -1 is refused, and 1 is a valid
// port.
TEST(UiStateParse, WhatIsWrittenIsReadBack) {
  UiState state;
  state.width = 801;
  state.height = 602;
  state.has_position = true;
  state.x = 0;
  state.y = -4;
  state.side_pane = 0;
  state.chat_pane = 900;
  state.engine_host = "engine.example";
  state.engine_port = 1;
  state.log = false;
  std::vector<std::string> problems;
  EXPECT_TRUE(same(parse(FormatUiState(state), &problems), state));
  EXPECT_TRUE(problems.empty());
  // A default state must survive the round trip as well, with no position set by the caller.
  EXPECT_TRUE(same(parse(FormatUiState(UiState())), UiState()));
}

// Each text is a file that must give exactly the defaults; `noted` says
// whether the reader must report a problem (a key merely absent is not one).
struct BadInput {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char *what;
  std::string text;
  bool noted;
};

class UiStateBadInput : public testing::TestWithParam<BadInput> {};

TEST_P(UiStateBadInput, GivesTheDefaults) {
  std::vector<std::string> problems;
  EXPECT_TRUE(same(parse(GetParam().text, &problems), UiState()));
  EXPECT_EQ(!problems.empty(), GetParam().noted);
}

// The binary text is given its length, 3 stray bytes + 9 for the group line + 10 for the width
// line = 22, because a plain C string would end at the leading NUL and only repeat the empty case.
// Several numbers lie just past a limit: 65536 is one above the largest port, 2147483648 one above
// the largest 32-bit int. Half a pair, such as x without y or a host without a port, counts as
// absent and is dropped without a problem.
const BadInput kBadInputs[] = {
    {"empty", "", false},
    {"only_other_groups", "[elsewhere]\nwidth=900\n", false},
    {"no_group", "width=900\n", true},
    {"binary", std::string("\x00\xff\x01[window]\nwidth=900\n", 22), true},
    {"unclosed_group", "[window\nwidth=900\n", true},
    {"width_words", "[window]\nwidth=wide\n", true},
    {"width_empty", "[window]\nwidth=\n", true},
    {"width_trailing", "[window]\nwidth=900px\n", true},
    {"width_fraction", "[window]\nwidth=900.5\n", true},
    {"width_too_small", "[window]\nwidth=10\n", true},
    {"width_negative", "[window]\nwidth=-720\n", true},
    {"width_too_large", "[window]\nwidth=16385\n", true},
    {"height_overflow", "[window]\nheight=99999999999999999999999\n", true},
    {"x_beyond_x11", "[window]\nx=40000\ny=10\n", true},
    {"y_beyond_x11", "[window]\nx=10\ny=-40000\n", true},
    {"x_without_y", "[window]\nx=10\n", false},
    {"y_without_x", "[window]\ny=10\n", false},
    {"maximised_word", "[window]\nmaximised=perhaps\n", true},
    {"side_pane_negative", "[window]\nside_pane=-1\n", true},
    {"chat_pane_huge", "[window]\nchat_pane=2147483648\n", true},
    {"host_without_port", "[engine]\nhost=10.0.0.1\n", false},
    {"port_without_host", "[engine]\nport=34522\n", false},
    {"port_zero", "[engine]\nhost=10.0.0.1\nport=0\n", true},
    {"port_too_large", "[engine]\nhost=10.0.0.1\nport=65536\n", true},
    {"host_with_space", "[engine]\nhost=10.0.0.1 evil\nport=34522\n", true},
    {"host_with_tab", "[engine]\nhost=a\tb\nport=34522\n", true},
    {"host_not_ascii", "[engine]\nhost=\xc3\xa9ngine\nport=34522\n", true},
    {"host_too_long", "[engine]\nhost=" + std::string(kMaxEngineHost + 1, 'h') + "\nport=34522\n",
     true},
    {"log_number", "[chat]\nlog=2\n", true},
};

INSTANTIATE_TEST_SUITE_P(Files, UiStateBadInput, testing::ValuesIn(kBadInputs),
                         [](const testing::TestParamInfo<BadInput> &input) { return input.param.what; });

TEST(UiStateParse, AGoodValueSurvivesABadNeighbour) {
  std::vector<std::string> problems;
  UiState state = parse("[window]\nwidth=banana\nheight=650\n[chat]\nlog=false\n", &problems);
  EXPECT_EQ(state.width, UiState().width);
  EXPECT_EQ(state.height, 650);
  EXPECT_FALSE(state.log);
  // Stops the test here if the list is empty, since the next line reads its first entry. Exactly
  // one problem also shows that the good height and log were not complained about.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("width"), std::string::npos) << problems[0];
}

// A directory of its own stands for ~/.ziruza; warnings are counted, not
// printed.
class UiStateFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = g_dir_make_tmp("ui-state-XXXXXX", nullptr);
    ASSERT_NE(dir_, nullptr);
    path_ = std::string(dir_) + "/ui.ini";
    // A null domain catches only messages logged without a domain. The handler keeps the address
    // of warnings_, so it must be removed before the fixture goes away.
    handler_ = g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, count_warning, &warnings_);
  }
  void TearDown() override {
    g_log_remove_handler(nullptr, handler_);
    // A test that stops early may leave the directory without write permission, and rm could then
    // not remove what is in it.
    chmod(dir_, 0700);
    gchar *command = g_strdup_printf("rm -rf '%s'", dir_);
    ASSERT_EQ(system(command), 0);
    g_free(command);
    g_free(dir_);
  }

  // Static because GLib takes a plain function pointer; the counter arrives as the user data given
  // at registration.
  static void count_warning(const gchar *, GLogLevelFlags, const gchar *, gpointer counter) {
    ++*static_cast<int *>(counter);
  }

  void write_file(const std::string &text) {
    ASSERT_TRUE(g_file_set_contents(path_.c_str(), text.data(), gssize(text.size()), nullptr));
  }

  // The names in the directory other than ui.ini.
  std::vector<std::string> strays() const {
    std::vector<std::string> names;
    GDir *d = g_dir_open(dir_, 0, nullptr);
    // GLib leaves out "." and "..", and owns each name it returns, so the names are copied before
    // the directory is closed.
    while (const gchar *name = g_dir_read_name(d))
      if (std::string(name) != "ui.ini") names.push_back(name);
    g_dir_close(d);
    return names;
  }

  gchar *dir_ = nullptr;
  std::string path_;
  guint handler_ = 0;
  int warnings_ = 0;
};

TEST_F(UiStateFile, AGoodFileIsReadWithoutAWarning) {
  write_file("[window]\nwidth=900\n");
  EXPECT_EQ(ReadUiState(path_).width, 900);
  EXPECT_EQ(warnings_, 0);
}

TEST_F(UiStateFile, AMissingFileGivesTheDefaultsAndAWarning) {
  EXPECT_TRUE(same(ReadUiState(path_), UiState()));
  EXPECT_EQ(warnings_, 1);
}

TEST_F(UiStateFile, AGarbledFileGivesTheDefaultsAndAWarningForEachBadValue) {
  // One value is no number and the other is out of range; each adds its own warning, hence 2.
  write_file("[window]\nwidth=wide\nheight=-3\n");
  EXPECT_TRUE(same(ReadUiState(path_), UiState()));
  EXPECT_EQ(warnings_, 2);
}

// What may stand where the file should be; none of it is read, and none
// blocks the read.
TEST_F(UiStateFile, WhatIsNoRegularFileIsNotRead) {
  const struct {
    const char *what;
    void (*make)(const char *path);
  } places[] = {
      {"directory", [](const char *p) { ASSERT_EQ(g_mkdir(p, 0700), 0); }},
      {"pipe", [](const char *p) { ASSERT_EQ(mkfifo(p, 0600), 0); }},
      {"link", [](const char *p) { ASSERT_EQ(symlink("/etc/hostname", p), 0); }},
  };
  for (const auto &place : places) {
    SCOPED_TRACE(place.what);
    // One fixture serves all three places, so the count starts again for each.
    warnings_ = 0;
    place.make(path_.c_str());
    // Nobody writes to the pipe, so an ordinary blocking open for reading would hang the test
    // here.
    EXPECT_TRUE(same(ReadUiState(path_), UiState()));
    EXPECT_EQ(warnings_, 1);
    // unlink removes the pipe and the link itself, not the link's target, but fails on a
    // directory, which needs rmdir.
    if (g_unlink(path_.c_str()) != 0) {
      ASSERT_EQ(g_rmdir(path_.c_str()), 0);
    }
  }
}

TEST_F(UiStateFile, AFileLargerThanAnyWrittenIsNotRead) {
  // The filler is a comment line, so the text is otherwise valid and only its size, 21 bytes over
  // the limit, can keep the 900 from being taken.
  write_file("[window]\nwidth=900\n#" + std::string(kMaxUiStateBytes, 'x') + "\n");
  EXPECT_TRUE(same(ReadUiState(path_), UiState()));
  EXPECT_EQ(warnings_, 1);
}

TEST_F(UiStateFile, AnUnreadableFileGivesTheDefaults) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  write_file("[window]\nwidth=900\n");
  // Leaves the owner write permission only, so opening the file for reading fails.
  ASSERT_EQ(chmod(path_.c_str(), 0200), 0);
  EXPECT_TRUE(same(ReadUiState(path_), UiState()));
  EXPECT_EQ(warnings_, 1);
}

TEST_F(UiStateFile, TheWrittenFileIsPrivateWholeAndAlone) {
  write_file("[window]\nwidth=300\n");
  // The old file is readable by others, so the 0600 expected below cannot simply be its mode
  // carried over.
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  UiState state;
  state.width = 1111;
  state.engine_host = "127.0.0.1";
  state.engine_port = 34522;
  ASSERT_TRUE(WriteUiState(path_, state));
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(same(ReadUiState(path_), state));
  EXPECT_TRUE(strays().empty());
  EXPECT_EQ(warnings_, 0);
}

TEST_F(UiStateFile, AFailedWriteLeavesTheOldFileAndSaysSo) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  write_file("[window]\nwidth=300\n");
  // Files in the directory can still be reached, but none can be created or renamed. The old file
  // itself stays writable to its owner, so a write in place would succeed and fail this test.
  ASSERT_EQ(chmod(dir_, 0500), 0);
  UiState state;
  state.width = 1111;
  EXPECT_FALSE(WriteUiState(path_, state));
  // Checked before the read below, so the one warning belongs to the write.
  EXPECT_EQ(warnings_, 1);
  ASSERT_EQ(chmod(dir_, 0700), 0);
  EXPECT_EQ(ReadUiState(path_).width, 300);
  EXPECT_TRUE(strays().empty());
}

}  // namespace
