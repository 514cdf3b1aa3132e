// SPDX-License-Identifier: GPL-2.0-or-later
// harness.h - what every fuzz target does with its input and its output.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "wexui_priv.h"

// The library writes a trace line for every datagram it sends or cannot
// read; in a fuzz target those lines would bury libFuzzer's own report,
// which goes to stderr.
inline void quiet_stdout() {
  int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0) return;
  fflush(stdout);
  dup2(null_fd, STDOUT_FILENO);
  close(null_fd);
}

// An input is one byte of the harness's own (a state, a direction) and a
// datagram after it, cut as the receive loop hands one over: at its first
// NUL, and to the largest datagram.  Call with size > 0.
inline std::string input_datagram(const uint8_t *data, size_t size) {
  const char *body = reinterpret_cast<const char *>(data + 1);
  size_t len = size - 1 < static_cast<size_t>(max_datagram) ? size - 1 : static_cast<size_t>(max_datagram);
  if (const void *nul = memchr(body, '\0', len)) len = static_cast<size_t>(static_cast<const char *>(nul) - body);
  return std::string(body, len);
}
