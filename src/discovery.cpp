#include "discovery.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "wexui.h"

namespace {

// One sweep a second until stopped.  The wait is on a condition variable,
// so a stop wakes the thread at once instead of after its second.
class Discovery {
 public:
  ~Discovery() { stop(); }

  void start() {
    std::lock_guard<std::mutex> lock(control_);
    if (thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> flag(mutex_);
      stop_ = false;
    }
    thread_ = std::thread(&Discovery::run, this);
  }

  void stop() {
    std::lock_guard<std::mutex> lock(control_);
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> flag(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      lock.unlock();
      Discover();
      lock.lock();
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
    }
  }

  std::mutex control_;  // start and stop, one at a time
  std::mutex mutex_;    // stop_
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

Discovery discovery;

}  // namespace

void StartDiscovery() { discovery.start(); }

void StopDiscovery() { discovery.stop(); }
