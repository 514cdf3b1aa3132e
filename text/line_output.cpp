// SPDX-License-Identifier: GPL-2.0-or-later
#include "line_output.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>

namespace {

// GLib calls this with `f`, the `changed` function carried as the source's data; G_SOURCE_REMOVE
// makes each g_idle_add call it once.
gboolean call_changed(gpointer f) {
  reinterpret_cast<void (*)()>(f)();
  return G_SOURCE_REMOVE;
}

}  // namespace

// writer_ is declared last, so the thread starts only once the lock, the buffer and the counters
// exist.
LineOutput::LineOutput(int fd, void (*changed)(), size_t room, size_t kept_room)
    : fd_(fd), changed_(changed), room_(room), kept_room_(kept_room), writer_(&LineOutput::write_out, this) {}

LineOutput::~LineOutput() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  woken_.notify_one();
  writer_.join();
  close(fd_);
}

bool LineOutput::put(const std::string &line, bool may_drop) {
  if (error_) return false;
  if (!fits(line.size(), may_drop)) {
    dropped_++;
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    pending_ += line;
    // Counted under the lock that adds the line: otherwise the writer could take the line and
    // subtract it first, and the unsigned count would wrap.
    unwritten_ += line.size();
  }
  woken_.notify_one();
  return true;
}

void LineOutput::write_out() {
  std::string batch;
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    woken_.wait(hold, [this] { return ending_ || !pending_.empty(); });
    // Empty here means ending_ is set. While bytes are pending the loop goes on, so the
    // destructor's join waits until they are written or a write fails.
    if (pending_.empty()) return;
    batch.clear();
    batch.swap(pending_);
    hold.unlock();
    size_t done = 0;
    while (done < batch.size() && !error_) {
      const ssize_t n = write(fd_, batch.data() + done, batch.size() - done);
      if (n >= 0)
        done += size_t(n);
      else if (errno != EINTR)
        error_ = errno;
    }
    // A batch of megabytes is not held while the reader is away.
    if (batch.capacity() > room_) std::string().swap(batch);
    hold.lock();
    if (error_) {
      pending_.clear();
      unwritten_ = 0;
      g_idle_add(call_changed, reinterpret_cast<gpointer>(changed_));
      return;
    }
    unwritten_ -= done;
    if (has_room() && dropped_ > 0) g_idle_add(call_changed, reinterpret_cast<gpointer>(changed_));
  }
}
