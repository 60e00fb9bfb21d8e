#pragma once

// One writer at a time for a model's state file, across threads and processes: a lock on a
// file beside it (name.lock) held for the lifetime of the object. Readers that take no writer's
// lock meet writers by the system's rules: on Linux a rename replaces a file being read, so they
// take none; Windows refuses to replace a file that a reader has open, so there they hold the
// lock shared while they read, and a writer renames only while no reader has the file open.

#include <string>

namespace platform::model {

class StateLock {
 public:
  enum Mode { Writing, Reading };
  // Waits for the lock; when the lock file cannot be made the caller goes on unlocked. A reader
  // never takes it while its own thread holds the writer's lock of the same file.
  explicit StateLock(const std::string& hostPath, Mode mode = Writing);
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
