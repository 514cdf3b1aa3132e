// SPDX-License-Identifier: GPL-2.0-or-later
// The remembered window layout and engine address, read from and written
// to a GLib key file.
#include "ui_state.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Turns the bytes of the settings file into a UiState and back by walking the rows of
// kUiStateKeys, each of which names its member through a member pointer. On the way in,
// ReadUiState bounds what it reads and passes it to ParseUiState, which lays the usable values
// over a default state and then settles the keys that belong together. On the way out,
// WriteUiState asks UiStateWritable first, then has FormatUiState put down the keys that Written
// lets through. None of these functions touches the global below: states are passed in and
// returned.
UiState ui_state;

namespace {

// Only the member pointer of the row's own type may be followed; the others are null. The same
// holds for the switches in Unset, Take and Put.
void Reset(const UiStateKey &key, UiState *state) {
  switch (key.type) {
    case UiStateType::kInt:
      state->*key.int_member = key.int_default;
      break;
    case UiStateType::kBool:
      state->*key.bool_member = key.bool_default;
      break;
    case UiStateType::kString:
      state->*key.string_member = key.string_default;
      break;
    case UiStateType::kWords:
      (state->*key.words_member).clear();
      break;
  }
}

// A width has default -1 and least value 200, so -1 and 150 are both unset. An x has default 0 and
// least value -32767, so no x is unset here; has_position decides for it. Switches and lists have
// no value that means "none", so an empty list is still written.
bool Unset(const UiStateKey &key, const UiState &state) {
  switch (key.type) {
    case UiStateType::kInt:
      return key.int_default < key.low && state.*key.int_member < key.low;
    case UiStateType::kBool:
      return false;
    case UiStateType::kString:
      return strlen(key.string_default) < size_t(key.low) &&
             (state.*key.string_member).size() < size_t(key.low);
    case UiStateType::kWords:
      return false;
  }
  return false;
}

// Rows are matched by the address of their joint, and table order decides which comes first: for
// the port this gives the host's row. The key must have a joint, since a null one would match the
// first row standing alone.
const UiStateKey &FirstOfJoint(const UiStateKey &key) {
  for (const UiStateKey &other : kUiStateKeys)
    if (other.joint == key.joint) return other;
  return key;
}

// The keys of one joint all get the same answer, so a pair is written whole or left out whole.
// With an empty host the port is left out too, even at 7000, because the host's row answers for
// both.
bool Written(const UiStateKey &key, const UiState &state) {
  if (!key.joint) return !Unset(key, state);
  if (key.joint->held) return state.*key.joint->held;
  return !Unset(FirstOfJoint(key), state);
}

void Note(std::vector<std::string> *problems, const UiStateKey &key, const char *what) {
  if (problems) problems->push_back(std::string("[") + key.group + "] " + key.name + " " + what);
}

// Reads the key into `state`.  False, leaving the default, when the key is
// absent, silently, or unusable, with a line in `problems` saying so: the
// parser's own diagnostics say which key of which group, the caller says
// which file.
bool Take(GKeyFile *file, const UiStateKey &key, UiState *state,
          std::vector<std::string> *problems) {
  switch (key.type) {
    case UiStateType::kInt: {
      // The raw text is fetched so that null can mean "absent" and return without a note, while
      // text that fails to parse gets one.
      gchar *text = g_key_file_get_value(file, key.group, key.name, nullptr);
      if (!text) return false;
      gint64 read = 0;
      // The whole text must be a decimal number within the row's range: for a width, "800" passes,
      // while "800px" and "150" fail. g_strstrip works in place and returns the same pointer, so
      // `text` is still the one to free.
      const bool ok =
          g_ascii_string_to_signed(g_strstrip(text), 10, key.low, key.high, &read, nullptr);
      g_free(text);
      if (!ok) {
        Note(problems, key, "is no whole number in its range");
        return false;
      }
      state->*key.int_member = int(read);
      return true;
    }
    case UiStateType::kBool: {
      // Presence is asked first because the getter reports an absent key as an error as well, and
      // an absent key must stay silent.
      if (!g_key_file_has_key(file, key.group, key.name, nullptr)) return false;
      GError *error = nullptr;
      const gboolean read = g_key_file_get_boolean(file, key.group, key.name, &error);
      if (error) {
        g_error_free(error);
        Note(problems, key, "is neither true nor false");
        return false;
      }
      state->*key.bool_member = read;
      return true;
    }
    case UiStateType::kString: {
      gchar *text = g_key_file_get_value(file, key.group, key.name, nullptr);
      if (!text) return false;
      const size_t length = strlen(text);
      bool ok = length >= size_t(key.low) && length <= size_t(key.high);
      // A byte of 0x80 or above fails whether char is signed or not: as a negative number it is
      // not above the space, as a positive one it is not below 0x7f.
      for (const char *c = text; ok && *c; ++c) ok = *c > ' ' && *c < 0x7f;
      if (ok) state->*key.string_member = text;
      g_free(text);
      // The one string key is the engine's host.
      if (!ok) Note(problems, key, "is no host name");
      return ok;
    }
    case UiStateType::kWords: {
      if (!g_key_file_has_key(file, key.group, key.name, nullptr)) return false;
      gsize count = 0;
      GError *error = nullptr;
      gchar **words = g_key_file_get_string_list(file, key.group, key.name, &count, &error);
      if (error) {
        g_error_free(error);
        Note(problems, key, "is no list of words");
        return false;
      }
      // A list is taken whole or not at all: a 33rd word, or one unusable word among good ones,
      // leaves the default list.
      bool ok = count <= size_t(key.most_words);
      for (gsize i = 0; ok && i < count; ++i) ok = UsableWord(words[i], size_t(key.high));
      if (ok) (state->*key.words_member).assign(words, words + count);
      g_strfreev(words);
      if (!ok) Note(problems, key, "is no list of words within its bounds");
      return ok;
    }
  }
  return false;
}

void Put(GKeyFile *file, const UiStateKey &key, const UiState &state) {
  switch (key.type) {
    case UiStateType::kInt:
      g_key_file_set_integer(file, key.group, key.name, state.*key.int_member);
      break;
    case UiStateType::kBool:
      g_key_file_set_boolean(file, key.group, key.name, state.*key.bool_member);
      break;
    case UiStateType::kString:
      // The value is stored raw, without key-file escaping, which matches the raw read in Take.
      g_key_file_set_value(file, key.group, key.name, (state.*key.string_member).c_str());
      break;
    case UiStateType::kWords: {
      std::vector<const gchar *> words;
      // These pointers borrow from `state`; GLib copies the words when the list is set.
      for (const std::string &word : state.*key.words_member) words.push_back(word.c_str());
      g_key_file_set_string_list(file, key.group, key.name, words.data(), words.size());
      break;
    }
  }
}

constexpr size_t kKeyCount = sizeof kUiStateKeys / sizeof kUiStateKeys[0];

// Whether every key of the joint of kUiStateKeys[index] was taken.
bool WholeJoint(size_t index, const bool (&taken)[kKeyCount]) {
  // The row itself is among those checked. The caller skips rows without a joint, which would
  // otherwise be lumped together here as one group.
  for (size_t i = 0; i < kKeyCount; ++i)
    if (kUiStateKeys[i].joint == kUiStateKeys[index].joint && !taken[i]) return false;
  return true;
}

void warn_defaults(const std::string &path, const char *why) {
  g_warning("%s %s; the window layout starts from its defaults", path.c_str(), why);
}

}  // namespace

bool UsableWord(const std::string &word, size_t longest) {
  const char *end = nullptr;
  // Given an explicit length, the validation also stops at a zero byte inside the word, so the
  // loop below, which ends at the first zero, sees the whole word.
  if (word.empty() || !g_utf8_validate(word.data(), gssize(word.size()), &end) ||
      end != word.data() + word.size())
    return false;
  size_t characters = 0;
  for (const char *at = word.c_str(); *at; at = g_utf8_next_char(at)) {
    // The limit counts characters, not bytes: 64 two-byte letters fill 128 bytes and still fit a
    // limit of 64.
    const gunichar c = g_utf8_get_char(at);
    if (g_unichar_iscntrl(c) || g_unichar_isspace(c) || ++characters > longest) return false;
  }
  return true;
}

// The table is a compile-time constant, so it is ready even for a UiState built during static
// initialisation, as the global is.
UiState::UiState() {
  for (const UiStateKey &key : kUiStateKeys) Reset(key, this);
}

UiState ParseUiState(const char *data, size_t length, std::vector<std::string> *problems) {
  UiState state;
  GKeyFile *file = g_key_file_new();
  GError *error = nullptr;
  // Text that does not parse as a key file gives up every key at once, with one problem line in
  // place of one for each key.
  if (!g_key_file_load_from_data(file, data, length, G_KEY_FILE_NONE, &error)) {
    if (problems) problems->push_back(std::string("not a key file: ") + error->message);
    g_error_free(error);
    g_key_file_free(file);
    return state;
  }
  // Joints are settled only after every row has been tried, since a later row can spoil an earlier
  // one. With a good host and port 70000, the port is refused and the host, already stored, goes
  // back to its default. With x = 100 and no y, both return to 0 and has_position stays false.
  bool taken[kKeyCount];
  for (size_t i = 0; i < kKeyCount; ++i) taken[i] = Take(file, kUiStateKeys[i], &state, problems);
  g_key_file_free(file);
  for (size_t i = 0; i < kKeyCount; ++i) {
    const UiStateKey &key = kUiStateKeys[i];
    if (!key.joint) continue;
    if (!WholeJoint(i, taken))
      Reset(key, &state);
    else if (key.joint->held)
      state.*key.joint->held = true;
  }
  return state;
}

std::string FormatUiState(const UiState &state) {
  GKeyFile *file = g_key_file_new();
  for (const UiStateKey &key : kUiStateKeys)
    if (Written(key, state)) Put(file, key, state);
  gsize length = 0;
  gchar *text = g_key_file_to_data(file, &length, nullptr);
  std::string result(text, length);
  g_free(text);
  g_key_file_free(file);
  return result;
}

std::string UiStatePath() {
  gchar *path = g_build_filename(g_get_home_dir(), ".ziruza", "ui.ini", nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

UiState ReadUiState(const std::string &path) {
  // A pipe in the file's place would block an ordinary open; a link is not
  // followed out of the per-user directory.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    warn_defaults(path, errno == ENOENT ? "does not exist yet" : g_strerror(errno));
    return UiState();
  }
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that is read below,
  // even if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    warn_defaults(path, "is no regular file");
    return UiState();
  }
  if (st.st_size < 0 || size_t(st.st_size) > kMaxUiStateBytes) {
    close(fd);
    warn_defaults(path, "is too large to be this program's");
    return UiState();
  }
  // One byte more than allowed shows a file that grew since fstat.
  std::string data(kMaxUiStateBytes + 1, '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked for, so it is repeated until end of file or a full
  // buffer; one interrupted by a signal is tried again.
  while (got < data.size()) {
    ssize_t n = read(fd, &data[got], data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      warn_defaults(path, g_strerror(errno));
      return UiState();
    }
    if (n == 0) break;
    got += size_t(n);
  }
  close(fd);
  if (got > kMaxUiStateBytes) {
    warn_defaults(path, "is too large to be this program's");
    return UiState();
  }
  std::vector<std::string> problems;
  // Only the `got` bytes read are parsed, not the zero padding after them.
  UiState state = ParseUiState(data.data(), got, &problems);
  for (const std::string &problem : problems)
    g_warning("%s: %s; its default is used", path.c_str(), problem.c_str());
  return state;
}

UiStateWriting UiStateWritable(const std::string &path) {
  struct stat st {};
  // lstat looks at the path itself, so a symbolic link is not judged here as a read-only file.
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
    return UiStateWriting::kFileReadOnly;
  gchar *dir = g_path_get_dirname(path.c_str());
  // The mode for root, whom access() lets write anyway; access() for a
  // read-only mount and a folder of someone else's.
  // A missing folder fails the write itself, with its own warning.
  bool writable = true;
  if (stat(dir, &st) == 0) writable = (st.st_mode & S_IWUSR) && access(dir, W_OK | X_OK) == 0;
  g_free(dir);
  return writable ? UiStateWriting::kAllowed : UiStateWriting::kFolderReadOnly;
}

bool WriteUiState(const std::string &path, const UiState &state) {
  // This has to come before the chmod below, which gives the owner write permission and would
  // erase the read-only mark being tested. A missing file passes, and the chmod then fails without
  // effect.
  switch (UiStateWritable(path)) {
    case UiStateWriting::kAllowed: break;
    case UiStateWriting::kFileReadOnly:
      g_warning("%s is read-only: the window layout is not saved", path.c_str());
      return false;
    case UiStateWriting::kFolderReadOnly:
      g_warning("the folder of %s is read-only: the window layout is not saved", path.c_str());
      return false;
  }
  const std::string text = FormatUiState(state);
  GError *error = nullptr;
  // Newer GLib (2.84) gives the new file an existing one's mode instead of
  // the one asked for, so that one is made private first.
  chmod(path.c_str(), 0600);
  if (!g_file_set_contents_full(path.c_str(), text.data(), gssize(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    g_warning("could not save the window layout: %s", error->message);
    g_error_free(error);
    return false;
  }
  return true;
}
