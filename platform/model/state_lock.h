#pragma once

// One writer at a time for a model's state file, across threads and processes: a lock on a
// file beside it (name.lock) held for the lifetime of the object.

#include <string>

namespace platform::model {

class StateLock {
 public:
  // Waits for the lock; when the lock file cannot be made the caller goes on unlocked.
  explicit StateLock(const std::string& hostPath);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform::model
