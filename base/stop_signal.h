#pragma once

// The stop of a thread's timed loop: Stop wakes the waiting loop at once and every later wait
// ends at once. Made of a plain mutex and condition instead of a stop token: a stop token's
// waits hand its callbacks over through a semaphore that MinGW's GCC 12 runtime can leave
// asleep for ever, so a loop stopped just as its wait ended would never be joined.

#include <condition_variable>
#include <mutex>

#include "base/time.h"

namespace base {

class StopSignal {
 public:
  // Waits up to `d`, or until Stop; true once stopped.
  bool WaitFor(Duration d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [this] { return stopped_; });
  }
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  bool Stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace base
