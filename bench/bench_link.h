// SPDX-License-Identifier: GPL-2.0-or-later
// What the flood's helper programs share: one clock to time against, one
// way to give up, naming the program so that bench/flood's log tells which
// of them failed, and the figures each receiver gives of itself.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// Microseconds on the monotonic clock, which a change of the wall clock
// during a run does not move.
inline int64_t now_us() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

[[noreturn]] inline void fail(const char *why) {
  fprintf(stderr, "%s: %s\n", program_invocation_short_name, why);
  exit(1);
}

// The processor time (user and system) of one thread of this process in
// milliseconds, from /proc/self/task/TID/stat as bench/flood reads the
// program's; -1 when it cannot be read.  Its unit is the clock tick (10 ms
// on most systems), so a flood is made to last long enough for it.
inline double thread_cpu_ms(long tid) {
  char path[64], text[1024];
  snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
  int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  // The name in parentheses may hold anything; the fields follow the last ')'.
  const char *at = strrchr(text, ')');
  if (!at) return -1;
  unsigned long utime = 0, stime = 0;
  if (sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
  return 1000.0 * double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Resident memory of this process in KiB, from /proc/self/status.
inline long rss_kib() {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  fclose(f);
  return kib;
}

// Makes FILE, for the caller that waits for this program to be ready.
inline void touch(const char *path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot make the ready file");
  close(fd);
}
