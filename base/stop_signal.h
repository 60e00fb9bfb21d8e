#pragma once

// A stop that waiting threads watch: closed once, it wakes every waiter at once and every later
// wait ends at once. Made of a plain mutex and condition instead of a stop token: a stop token's
// waits hand its callbacks over through a semaphore that MinGW's GCC 12 runtime can leave
// asleep for ever, so a loop stopped just as its wait ended would never be joined.

#include <condition_variable>
#include <mutex>

#include "base/time.h"

namespace base {

class StopSignal {
 public:
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // Waits up to `d`; true when the signal closed meanwhile (or already had).
  bool WaitFor(Duration d) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [this] { return closed_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace base
