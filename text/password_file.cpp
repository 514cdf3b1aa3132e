// SPDX-License-Identifier: GPL-2.0-or-later
#include "password_file.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace {

std::string named(const char *what, const char *path, const char *rest) {
  return std::string(what) + " " + path + " " + rest;
}

// --- the prompt's signals ---------------------------------------------------

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};

volatile sig_atomic_t prompt_signal = 0;
// The write end of the prompt's pipe, where the handler can reach it; -1 while no prompt is up.
int wake_write = -1;

// Async-signal-safe: a flag and one byte down a pipe the read loop polls,
// so that a signal just before poll() is not missed.
void on_prompt_signal(int sig) {
  // write() may change errno under the code that the signal interrupted.
  int saved = errno;
  prompt_signal = sig;
  char byte = 0;
  if (write(wake_write, &byte, 1) < 0) {
    // The pipe is full only when a signal is already waiting there.
  }
  errno = saved;
}

}  // namespace

// The checks use fstat on the open descriptor, so that the file checked is the one read, even if
// the path is renamed meanwhile. An empty file gives an empty password, not nullopt.
std::optional<std::string> ReadPasswordFile(const char *path, std::string *problem) {
  // O_NONBLOCK: a pipe or a device in the file's place would otherwise hold
  // the open until someone writes to it.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *problem = errno == ELOOP ? named("the password file", path, "is a symbolic link: name the file itself")
                              : std::string("cannot open the password file ") + path + ": " + strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *problem = named("the password file", path, "is not a regular file");
    return std::nullopt;
  }
  if (st.st_uid != getuid()) {
    close(fd);
    *problem = named("the password file", path, "belongs to another user: it must be a file of yours with mode 0600");
    return std::nullopt;
  }
  // The mask takes in the set-id and sticky bits and the match is exact: 0400 is refused as well
  // as 0644.
  if ((st.st_mode & 07777) != 0600) {
    close(fd);
    *problem = named("the password file", path, "must be a file of yours with mode 0600");
    return std::nullopt;
  }
  char buffer[kPasswordFileRead];
  size_t got = 0;
  bool line_ended = false;
  while (got < sizeof buffer && !line_ended) {
    ssize_t n = read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      close(fd);
      explicit_bzero(buffer, sizeof buffer);
      *problem = std::string("cannot read the password file ") + path + ": " + strerror(error);
      return std::nullopt;
    }
    if (n == 0) {
      // The file's end ends the line too, so no LF is needed. A buffer filled without an LF leaves
      // line_ended false and is refused below.
      line_ended = true;
      break;
    }
    line_ended = memchr(buffer + got, '\n', size_t(n)) != nullptr;
    got += size_t(n);
  }
  close(fd);
  if (!line_ended) {
    explicit_bzero(buffer, sizeof buffer);
    *problem = named("the first line of the password file", path, "is longer than ") +
               std::to_string(kPasswordFileRead - 1) + " bytes";
    return std::nullopt;
  }
  const char *end = static_cast<const char *>(memchr(buffer, '\n', got));
  // For "abc\r\n", got is 5 and the LF is at 4, so length is 4, then 3 without the CR. Anything
  // after the first LF is ignored.
  size_t length = end ? size_t(end - buffer) : got;
  if (length > 0 && buffer[length - 1] == '\r') length--;
  std::string password(buffer, length);
  explicit_bzero(buffer, sizeof buffer);
  return password;
}

TerminalAnswer AskTerminal(const std::string &prompt, bool secret) {
  TerminalAnswer answer;
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return answer;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(tty);
    return answer;
  }
  // Set, and the flag cleared, before the handlers go in: a signal from then on needs the pipe,
  // and its flag must stay.
  wake_write = wake[1];
  prompt_signal = 0;
  struct sigaction ours {}, before_action[3];
  ours.sa_handler = on_prompt_signal;
  sigemptyset(&ours.sa_mask);
  // While the handler runs for one of the three, the others are held back.
  for (int sig : kEndingSignals) sigaddset(&ours.sa_mask, sig);
  for (size_t i = 0; i < 3; i++) sigaction(kEndingSignals[i], &ours, &before_action[i]);

  termios before{};
  bool quiet = secret && tcgetattr(tty, &before) == 0;
  if (quiet) {
    termios hidden = before;
    hidden.c_lflag &= ~tcflag_t(ECHO);
    // With ECHO off, ECHONL still shows the line break, so the next output starts on a new line.
    hidden.c_lflag |= ECHONL;
    tcsetattr(tty, TCSAFLUSH, &hidden);
  }
  bool ended = true;
  if (write(tty, prompt.data(), prompt.size()) == static_cast<ssize_t>(prompt.size())) {
    pollfd waits[2] = {{tty, POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (!prompt_signal) {
      if (poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (prompt_signal) break;
      if (!(waits[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // The terminal gives whole lines: once it is readable, the bytes up
      // to the line break are there.
      char c;
      // One byte a read, so that nothing past the line break is taken from the terminal.
      ssize_t n = read(tty, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1) break;
      if (c == '\n') {
        ended = false;
        break;
      }
      answer.line += c;
    }
  }
  // What was typed after the line is kept for the input.
  if (quiet) tcsetattr(tty, TCSANOW, &before);
  close(tty);
  // The old actions come back before the pipe closes, so that the handler cannot write to a closed
  // descriptor.
  for (size_t i = 0; i < 3; i++) sigaction(kEndingSignals[i], &before_action[i], nullptr);
  wake_write = -1;
  close(wake[0]);
  close(wake[1]);
  if (prompt_signal) {
    explicit_bzero(&answer.line[0], answer.line.size());
    answer.line.clear();
    answer.end = TerminalAnswer::kSignal;
    // Raised only now, with the terminal and the old actions restored, so that the signal has the
    // effect it would have had without the prompt.
    raise(prompt_signal);
    return answer;
  }
  // Enter alone is a line, an empty one, since `ended` is false then. Input that stops after "abc"
  // without a line break still gives "abc"; only a stop with nothing typed returns the answer as
  // it was constructed.
  if (ended && answer.line.empty()) return answer;
  answer.end = TerminalAnswer::kLine;
  return answer;
}
