// What the flood's helper programs share: one clock to time against, and
// one way to give up, naming the program so that bench/flood's log tells
// which of them failed.
#pragma once

#include <errno.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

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
