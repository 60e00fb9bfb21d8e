#pragma once

// A count of running tasks that another thread can wait to fall to zero.

#include <condition_variable>
#include <mutex>

namespace windows::names {

class TaskCount {
 public:
  void Enter() {
    std::lock_guard lk(mu_);
    running_++;
  }
  void Leave() {
    std::lock_guard lk(mu_);
    if (--running_ == 0) idle_.notify_all();
  }
  void Wait() {
    std::unique_lock lk(mu_);
    idle_.wait(lk, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace windows::names
