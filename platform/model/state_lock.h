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
#ifdef _WIN32
  bool Held() const { return handle_ != nullptr; }
#else
  bool Held() const { return fd_ >= 0; }
#endif

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace platform::model
