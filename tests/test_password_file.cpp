// SPDX-License-Identifier: GPL-2.0-or-later
// ziruza-text's password file and terminal prompt: what may stand in the
// file's place, and the signals that end the prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "password_file.h"
#include "processes.h"

namespace {

using testing_support::eventually;
using testing_support::TempFolder;

class PasswordFile : public ::testing::Test {
 public:
  std::string file(const std::string &name, const std::string &text, mode_t mode = 0600) {
    std::string path = folder_.path() + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  std::string path(const std::string &name) { return folder_.path() + "/" + name; }

  TempFolder folder_;
};

TEST_F(PasswordFile, TakesTheFirstLineOnly) {
  const struct {
    const char *text;
    const char *password;
  } cases[] = {
      {"secret\n", "secret"},
      {"secret\r\nsecond line\n", "secret"},
      {"no line break", "no line break"},
      {"\nsecret\n", ""},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    std::optional<std::string> got = ReadPasswordFile(file("p" + std::to_string(n++), c.text).c_str(), &problem);
    ASSERT_TRUE(got) << problem;
    EXPECT_EQ(*got, c.password);
  }
}

// A file of 4 GB with a short first line is read no further than it; one
// whose first line does not end within the bytes read is refused rather
// than read whole.  Both are sparse: the test writes nothing of the size.
TEST_F(PasswordFile, AHugeFileIsReadOnlyToItsFirstLine) {
  constexpr off_t kFourGigabytes = off_t(4) << 30;
  const struct {
    const char *start;
    bool taken;
  } cases[] = {{"secret\n", true}, {"", false}, {"x", false}};
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.start);
    std::string p = file("huge" + std::to_string(n++), c.start);
    ASSERT_EQ(truncate(p.c_str(), kFourGigabytes), 0) << strerror(errno);
    std::string problem;
    std::optional<std::string> got = ReadPasswordFile(p.c_str(), &problem);
    EXPECT_EQ(bool(got), c.taken) << problem;
    if (got) {
      EXPECT_EQ(*got, "secret");
    } else {
      EXPECT_NE(problem.find("longer than 4095 bytes"), std::string::npos) << problem;
    }
  }
  std::string exact = file("exact", std::string(kPasswordFileRead - 1, 'x') + "\n");
  std::string problem;
  std::optional<std::string> got = ReadPasswordFile(exact.c_str(), &problem);
  ASSERT_TRUE(got) << problem;
  EXPECT_EQ(got->size(), kPasswordFileRead - 1);
}

// Nothing but a regular file of the user's with mode 0600 is read, and
// nothing in the file's place blocks the read: a pipe nobody writes to
// would hold an ordinary open for ever.
TEST_F(PasswordFile, RefusesWhatIsNoPrivateFileOfTheUsers) {
  const std::string good = file("good", "secret\n");
  const struct {
    const char *what;
    std::string (*make)(PasswordFile *t, const std::string &good);
    const char *told;
  } cases[] = {
      {"a pipe",
       [](PasswordFile *t, const std::string &) {
         std::string p = t->path("fifo");
         EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
         return p;
       },
       "is not a regular file"},
      {"a directory", [](PasswordFile *t, const std::string &) { return t->path(""); }, "is not a regular file"},
      {"a device", [](PasswordFile *, const std::string &) { return std::string("/dev/null"); },
       "is not a regular file"},
      {"a link to a good file",
       [](PasswordFile *t, const std::string &to) {
         std::string p = t->path("link");
         EXPECT_EQ(symlink(to.c_str(), p.c_str()), 0);
         return p;
       },
       "is a symbolic link"},
      {"missing", [](PasswordFile *t, const std::string &) { return t->path("none"); }, "No such file"},
      {"readable by the group", [](PasswordFile *t, const std::string &) { return t->file("g", "secret\n", 0640); },
       "mode 0600"},
      {"read-only", [](PasswordFile *t, const std::string &) { return t->file("r", "secret\n", 0400); }, "mode 0600"},
      {"another user's",
       [](PasswordFile *t, const std::string &) {
         // Root gives the file away; anyone else finds one of root's.
         if (geteuid() != 0) return std::string("/etc/passwd");
         std::string p = t->file("theirs", "secret\n");
         EXPECT_EQ(chown(p.c_str(), 65534, 65534), 0) << strerror(errno);
         return p;
       },
       "belongs to another user"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = c.make(this, good);
    std::string problem;
    EXPECT_FALSE(ReadPasswordFile(p.c_str(), &problem));
    EXPECT_NE(problem.find(c.told), std::string::npos) << problem;
    EXPECT_NE(problem.find(p), std::string::npos) << "the message names the file: " << problem;
  }
}

// --- the prompt ---------------------------------------------------------------

int exited_with(int sig) { return 100 + sig; }
void note_signal(int sig) { _exit(exited_with(sig)); }

// A terminal of the test's own: its first process waits for a second,
// which asks for a password on it; the first then says whether the
// terminal echoes again, and how the second ended.
struct Prompted {
  pid_t asker = -1;
  int status = -1;
  bool echo = false;
};

Prompted prompt_and_signal(int sig) {
  Prompted result;
  int report[2];
  if (pipe(report) != 0) return result;
  int master = -1;
  pid_t first = forkpty(&master, nullptr, nullptr, nullptr);
  if (first == 0) {
    close(report[0]);
    pid_t asker = fork();
    if (asker == 0) {
      // The handler the program had before the prompt: it must get the
      // signal once the prompt has let go of it.
      struct sigaction before {};
      before.sa_handler = note_signal;
      sigaction(sig, &before, nullptr);
      AskTerminal("Password: ", true);
      _exit(1);
    }
    int status = -1;
    if (write(report[1], &asker, sizeof asker) != sizeof asker) _exit(2);
    waitpid(asker, &status, 0);
    termios now{};
    int echo = tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & ECHO) ? 1 : 0;
    if (write(report[1], &status, sizeof status) != sizeof status) _exit(2);
    if (write(report[1], &echo, sizeof echo) != sizeof echo) _exit(2);
    _exit(0);
  }
  close(report[1]);
  if (first < 0) return result;
  if (read(report[0], &result.asker, sizeof result.asker) == sizeof result.asker) {
    // The prompt written means the terminal is quiet and the handlers are
    // in place.
    std::string shown;
    eventually([&] {
      char buffer[256];
      pollfd ready{master, POLLIN, 0};
      while (poll(&ready, 1, 0) > 0) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        shown.append(buffer, size_t(n));
      }
      return shown.find("Password: ") != std::string::npos;
    });
    EXPECT_NE(shown.find("Password: "), std::string::npos);
    kill(result.asker, sig);
    int echo = 0;
    if (read(report[0], &result.status, sizeof result.status) != sizeof result.status ||
        read(report[0], &echo, sizeof echo) != sizeof echo)
      ADD_FAILURE() << "no report from the terminal";
    result.echo = echo == 1;
  }
  close(report[0]);
  close(master);
  waitpid(first, nullptr, 0);
  return result;
}

TEST(PasswordPrompt, EachEndingSignalEndsItWithTheEchoBack) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    Prompted p = prompt_and_signal(sig);
    ASSERT_GT(p.asker, 0);
    ASSERT_TRUE(WIFEXITED(p.status)) << "status " << p.status;
    EXPECT_EQ(WEXITSTATUS(p.status), exited_with(sig)) << "the program's own handler did not get the signal";
    EXPECT_TRUE(p.echo) << "the terminal was left without its echo";
  }
}

}  // namespace
