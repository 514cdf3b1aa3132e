// SPDX-License-Identifier: GPL-2.0-or-later
// LD_PRELOAD=librcvbuf_cap.so: every SO_RCVBUF asked for is capped at
// 212,992 bytes, the stock net.core.rmem_max, which cannot be set inside a
// network namespace of one's own.  A run of bench/flood with it sees the
// receive buffer that a machine with the system's defaults gives the
// program.  RCVBUF_CAP=BYTES caps at another size.
#include <dlfcn.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

namespace {

using setsockopt_t = int (*)(int, int, int, const void *, socklen_t);

int cap() {
  const char *text = getenv("RCVBUF_CAP");
  long bytes = text ? strtol(text, nullptr, 10) : 0;
  return bytes > 0 && bytes < (1L << 30) ? static_cast<int>(bytes) : 212992;
}

}  // namespace

extern "C" int setsockopt(int fd, int level, int name, const void *value, socklen_t len) {
  static const setsockopt_t real = reinterpret_cast<setsockopt_t>(dlsym(RTLD_NEXT, "setsockopt"));
  if (level == SOL_SOCKET && (name == SO_RCVBUF || name == SO_RCVBUFFORCE) && value && len == sizeof(int)) {
    int asked;
    memcpy(&asked, value, sizeof asked);
    const int most = cap();
    if (asked > most) return real(fd, level, name, &most, sizeof most);
  }
  return real(fd, level, name, value, len);
}
