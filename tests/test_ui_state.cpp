// SPDX-License-Identifier: GPL-2.0-or-later
// The remembered layout's key file: what a garbled or hostile file gives,
// what stands in the file's place, and how the file is written.
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "ui_state.h"

namespace {

// Every field, for comparing a whole state at once.
bool same(const UiState &a, const UiState &b) {
  return a.width == b.width && a.height == b.height && a.has_position == b.has_position &&
         a.x == b.x && a.y == b.y && a.maximised == b.maximised && a.side_pane == b.side_pane &&
         a.chat_pane == b.chat_pane && a.engine_host == b.engine_host &&
         a.engine_port == b.engine_port && a.log == b.log && a.joins == b.joins &&
         a.nick_colours == b.nick_colours && a.notifications == b.notifications &&
         a.has_time_stamps == b.has_time_stamps && a.time_stamps == b.time_stamps &&
         a.highlight == b.highlight;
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
  // A default that stands for none (a pane at -1, no engine) is not written
  // as a value the reader refuses.
  EXPECT_TRUE(same(parse(FormatUiState(UiState()), &problems), UiState()));
  EXPECT_TRUE(problems.empty());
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

// The highlight words as the file gives them: a list is taken whole or not
// at all, and a refused one leaves the rest of the file read.
TEST(UiStateParse, HighlightWordsAreTakenOnlyAsAWholeUsableList) {
  using Words = std::vector<std::string>;
  auto repeat = [](const std::string &word, size_t n) {
    std::string list;
    for (size_t i = 0; i < n; ++i) list += word + ";";
    return list;
  };
  std::string multibyte_word;
  for (size_t i = 0; i < kMaxHighlightWordLength; ++i) multibyte_word += "\xc3\xa4";
  const struct {
    const char *what;
    std::string value;
    std::optional<Words> words;  // none: refused with one line
  } cases[] = {
      {"good list", "bob;Stra\xc3\x9f" "e;c++", Words{"bob", "Stra\xc3\x9f" "e", "c++"}},
      {"trailing separator", "bob;", Words{"bob"}},
      {"escaped separator", "a\\;b", Words{"a;b"}},
      {"empty", "", Words{}},
      {"most words", repeat("w", kMaxHighlightWords), Words(kMaxHighlightWords, "w")},
      {"too many words", repeat("w", kMaxHighlightWords + 1), std::nullopt},
      {"longest word in characters, not bytes", multibyte_word, Words{multibyte_word}},
      {"too long a word", std::string(kMaxHighlightWordLength + 1, 'x'), std::nullopt},
      {"invalid UTF-8", "bob;\xff\xfe", std::nullopt},
      {"control byte", "bob;a\x01" "b", std::nullopt},
      {"escaped tab", "a\\tb", std::nullopt},
      {"escaped space", "a\\sb", std::nullopt},
      {"empty word", "a;;b", std::nullopt},
      {"bad escape", "a\\qb", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> problems;
    const UiState state = parse("[chat]\njoins=false\nhighlight=" + c.value + "\n", &problems);
    EXPECT_FALSE(state.joins);
    EXPECT_EQ(state.highlight, c.words.value_or(Words{}));
    if (c.words) {
      EXPECT_TRUE(problems.empty());
      std::vector<std::string> again;
      EXPECT_EQ(parse(FormatUiState(state), &again).highlight, *c.words);
      EXPECT_TRUE(again.empty());
    } else {
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_EQ(problems[0].rfind("[chat] highlight ", 0), 0u) << problems[0];
    }
  }
}

// The time stamps were kept only in the settings file before ui.ini had
// them: the reader tells a file without the key from one saying false.
TEST(UiStateParse, TimeStampsSayWhetherTheFileHadThem) {
  const struct {
    const char *text;
    bool held;
    bool on;
  } cases[] = {
      {"[chat]\nlog=true\n", false, false},
      {"[chat]\ntime_stamps=false\n", true, false},
      {"[chat]\ntime_stamps=true\n", true, true},
      {"[chat]\ntime_stamps=yes\n", false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const UiState state = parse(c.text);
    EXPECT_EQ(state.has_time_stamps, c.held);
    EXPECT_EQ(state.time_stamps, c.on);
    EXPECT_EQ(FormatUiState(state).find("time_stamps=") != std::string::npos, c.held);
  }
}

// --- the key table ---------------------------------------------------------

// A row naming a member of another type than its own does not compile;
// one naming a member of its own type does.
template <typename Member>
constexpr bool kIntRowWith = std::is_invocable_v<decltype(&UiStateInt), const char *, const char *,
                                                 Member, int, int, int, const UiStateJoint *>;
template <typename Member>
constexpr bool kBoolRowWith = std::is_invocable_v<decltype(&UiStateBool), const char *, const char *,
                                                  Member, bool, const UiStateJoint *>;
template <typename Member>
constexpr bool kStringRowWith =
    std::is_invocable_v<decltype(&UiStateString), const char *, const char *, Member, size_t,
                        const char *, const UiStateJoint *>;
static_assert(kIntRowWith<int UiState::*> && !kIntRowWith<bool UiState::*> &&
              !kIntRowWith<std::string UiState::*>);
static_assert(kBoolRowWith<bool UiState::*> && !kBoolRowWith<int UiState::*> &&
              !kBoolRowWith<std::string UiState::*>);
template <typename Member>
constexpr bool kWordsRowWith = std::is_invocable_v<decltype(&UiStateWords), const char *,
                                                   const char *, Member, size_t, size_t>;
static_assert(kStringRowWith<std::string UiState::*> && !kStringRowWith<int UiState::*> &&
              !kStringRowWith<bool UiState::*>);
static_assert(kWordsRowWith<std::vector<std::string> UiState::*> &&
              !kWordsRowWith<std::string UiState::*> && !kWordsRowWith<bool UiState::*>);

void copy_key(const UiStateKey &key, const UiState &from, UiState *to) {
  switch (key.type) {
    case UiStateType::kInt:
      to->*key.int_member = from.*key.int_member;
      break;
    case UiStateType::kBool:
      to->*key.bool_member = from.*key.bool_member;
      break;
    case UiStateType::kString:
      to->*key.string_member = from.*key.string_member;
      break;
    case UiStateType::kWords:
      to->*key.words_member = from.*key.words_member;
      break;
  }
}

// Every key at a value in its range other than its default, so that a key
// falling back to its default shows.
UiState held() {
  UiState state;
  for (const UiStateKey &key : kUiStateKeys) {
    if (key.joint && key.joint->held) state.*key.joint->held = true;
    switch (key.type) {
      case UiStateType::kInt:
        state.*key.int_member = key.int_default == key.low + 1 ? key.low : key.low + 1;
        break;
      case UiStateType::kBool:
        state.*key.bool_member = !key.bool_default;
        break;
      case UiStateType::kString:
        state.*key.string_member = std::string(key.string_default) == "h" ? "i" : "h";
        break;
      case UiStateType::kWords:
        state.*key.words_member = {"h"};
        break;
    }
  }
  return state;
}

// `state` with `key` back at its default, and with it the keys that count
// only together with it.
UiState without(UiState state, const UiStateKey &key) {
  const UiState defaults;
  for (const UiStateKey &other : kUiStateKeys)
    if (&other == &key || (key.joint && other.joint == key.joint))
      copy_key(other, defaults, &state);
  if (key.joint && key.joint->held) state.*key.joint->held = false;
  return state;
}

// The file of held() with `value` in place of `key`'s.
std::string with_value(const UiStateKey &key, const std::string &value) {
  GKeyFile *file = g_key_file_new();
  const std::string text = FormatUiState(held());
  EXPECT_TRUE(g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr));
  g_key_file_set_value(file, key.group, key.name, value.c_str());
  gchar *data = g_key_file_to_data(file, nullptr, nullptr);
  std::string result(data);
  g_free(data);
  g_key_file_free(file);
  return result;
}

TEST(UiStateKeys, EachKeyIsNamedOnce) {
  for (const UiStateKey &a : kUiStateKeys)
    for (const UiStateKey &b : kUiStateKeys)
      if (&a != &b) {
        EXPECT_FALSE(std::string(a.group) == b.group && std::string(a.name) == b.name)
            << "[" << a.group << "] " << a.name;
      }
}

TEST(UiStateKeys, AStateHoldingEveryKeyIsWrittenWhole) {
  std::vector<std::string> problems;
  EXPECT_TRUE(same(parse(FormatUiState(held()), &problems), held()));
  EXPECT_TRUE(problems.empty());
}

// Each key at its bounds is taken, and written back as it was; one past
// them, or of another type, it gives its default (and the keys that go
// with it theirs) and one line naming it.
TEST(UiStateKeys, EachKeyIsTakenWithinItsBoundsAndNowhereElse) {
  for (const UiStateKey &key : kUiStateKeys) {
    const std::string name = std::string("[") + key.group + "] " + key.name;
    SCOPED_TRACE(name);
    // The value in the file, and the state it gives when it is taken.
    std::vector<std::pair<std::string, std::optional<UiState>>> cases;
    switch (key.type) {
      case UiStateType::kInt:
        for (int v : {key.low, key.high}) {
          UiState want = held();
          want.*key.int_member = v;
          cases.push_back({std::to_string(v), want});
        }
        cases.push_back({std::to_string(static_cast<long long>(key.low) - 1), std::nullopt});
        cases.push_back({std::to_string(static_cast<long long>(key.high) + 1), std::nullopt});
        cases.push_back({"true", std::nullopt});
        break;
      case UiStateType::kBool:
        for (bool v : {false, true}) {
          UiState want = held();
          want.*key.bool_member = v;
          cases.push_back({v ? "true" : "false", want});
        }
        cases.push_back({"720", std::nullopt});
        break;
      case UiStateType::kString:
        for (int n : {key.low, key.high}) {
          UiState want = held();
          want.*key.string_member = std::string(size_t(n), 'a');
          cases.push_back({want.*key.string_member, want});
        }
        cases.push_back({std::string(size_t(key.low) - 1, 'a'), std::nullopt});
        cases.push_back({std::string(size_t(key.high) + 1, 'a'), std::nullopt});
        cases.push_back({"two words", std::nullopt});
        break;
      case UiStateType::kWords: {
        // The most words, each of the fewest and of the most characters.
        std::vector<std::string> words(size_t(key.most_words), std::string(size_t(key.low), 'a'));
        words.back() = std::string(size_t(key.high), 'b');
        UiState want = held();
        want.*key.words_member = words;
        std::string value;
        for (const std::string &word : words) value += word + ";";
        cases.push_back({value, want});
        cases.push_back({value + "c;", std::nullopt});
        cases.push_back({std::string(size_t(key.high) + 1, 'a'), std::nullopt});
        cases.push_back({"a;;b", std::nullopt});
        break;
      }
    }
    for (const auto &[value, want] : cases) {
      SCOPED_TRACE(value);
      std::vector<std::string> problems;
      const UiState got = parse(with_value(key, value), &problems);
      if (want) {
        EXPECT_TRUE(same(got, *want));
        EXPECT_TRUE(problems.empty());
        std::vector<std::string> again_problems;
        EXPECT_TRUE(same(parse(FormatUiState(got), &again_problems), got));
        EXPECT_TRUE(again_problems.empty());
      } else {
        EXPECT_TRUE(same(got, without(held(), key)));
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].rfind(name + " ", 0), 0u) << problems[0];
      }
    }
  }
}

// A directory of its own stands for ~/.ziruza; warnings are counted, not
// printed.
class UiStateFile : public testing::Test {
 protected:
  void SetUp() override {
    // Under /tmp, which the unprivileged user of unprivileged() reaches
    // whatever TMPDIR says.
    dir_ = g_mkdtemp(g_strdup("/tmp/ui-state-XXXXXX"));
    ASSERT_NE(dir_, nullptr);
    path_ = std::string(dir_) + "/ui.ini";
    handler_ = g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, count_warning, &warnings_);
  }
  void TearDown() override {
    g_log_remove_handler(nullptr, handler_);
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

  // What `run` gave and the warnings it caused, run as the user nobody
  // (65534) when the test runs as root, whom no mode keeps from reading or
  // writing a file; the folder and the file are given to that user first.
  struct Outcome {
    bool result;
    int warnings;
  };
  Outcome unprivileged(bool (*run)(const std::string &path)) {
    warnings_ = 0;
    if (geteuid() != 0) return {run(path_), warnings_};
    constexpr uid_t kNobody = 65534;
    EXPECT_EQ(chown(dir_, kNobody, kNobody), 0) << strerror(errno);
    if (g_file_test(path_.c_str(), G_FILE_TEST_EXISTS)) {
      EXPECT_EQ(chown(path_.c_str(), kNobody, kNobody), 0);
    }
    pid_t child = fork();
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 || geteuid() != kNobody)
        _exit(127);
      bool result = run(path_);
      _exit((result ? 1 : 0) | (std::min(warnings_, 60) << 1));
    }
    int status = -1;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 127) << "cannot become the user nobody: " << status;
    return {WIFEXITED(status) && (WEXITSTATUS(status) & 1), WIFEXITED(status) ? WEXITSTATUS(status) >> 1 : -1};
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
  write_file("[window]\nwidth=900\n");
  ASSERT_EQ(chmod(path_.c_str(), 0200), 0);
  Outcome read = unprivileged([](const std::string &path) { return same(ReadUiState(path), UiState()); });
  EXPECT_TRUE(read.result);
  EXPECT_EQ(read.warnings, 1);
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
  write_file("[window]\nwidth=300\n");
  ASSERT_EQ(chmod(dir_, 0500), 0);
  Outcome written = unprivileged([](const std::string &path) {
    UiState state;
    state.width = 1111;
    return WriteUiState(path, state);
  });
  EXPECT_FALSE(written.result);
  EXPECT_EQ(written.warnings, 1);
  ASSERT_EQ(chmod(dir_, 0700), 0);
  EXPECT_EQ(ReadUiState(path_).width, 300);
  EXPECT_TRUE(strays().empty());
}

// A file the user made read-only, or one in a read-only folder, is left as
// it is, for root as well, whom the rename would let replace it.
TEST_F(UiStateFile, AReadOnlyFileOrFolderIsLeftAlone) {
  const struct {
    const char *what;
    mode_t file_mode, dir_mode;
    UiStateWriting writing;
  } cases[] = {
      {"read-only file", 0400, 0700, UiStateWriting::kFileReadOnly},
      {"file readable by all, written by none", 0444, 0700, UiStateWriting::kFileReadOnly},
      {"read-only folder", 0600, 0500, UiStateWriting::kFolderReadOnly},
      {"writable", 0600, 0700, UiStateWriting::kAllowed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(dir_, 0700), 0);
    g_unlink(path_.c_str());
    write_file("[window]\nwidth=300\n");
    ASSERT_EQ(chmod(path_.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod(dir_, c.dir_mode), 0);
    EXPECT_EQ(UiStateWritable(path_), c.writing);
    warnings_ = 0;
    UiState state;
    state.width = 1111;
    const bool allowed = c.writing == UiStateWriting::kAllowed;
    EXPECT_EQ(WriteUiState(path_, state), allowed);
    EXPECT_EQ(warnings_, allowed ? 0 : 1);
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, allowed ? 0600u : c.file_mode);
    EXPECT_EQ(ReadUiState(path_).width, allowed ? 1111 : 300);
    ASSERT_EQ(chmod(dir_, 0700), 0);
    EXPECT_TRUE(strays().empty());
  }
}

}  // namespace
