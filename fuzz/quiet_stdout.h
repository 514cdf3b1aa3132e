// quiet_stdout.h - the library writes a trace line for every datagram it
// sends or cannot read; in a fuzz target those lines would bury libFuzzer's
// own report, which goes to stderr.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

inline void quiet_stdout() {
  int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0) return;
  fflush(stdout);
  dup2(null_fd, STDOUT_FILENO);
  close(null_fd);
}
