#pragma once

// A few threads working through the folders of one tree. A job handles one folder and hands
// back the jobs of the folders below it; those are taken newest first, the first of them in
// name order next, so the tree is gone through depth first and few jobs wait at a time. The
// caller's thread works too, and more threads start only while jobs wait for one. The call
// returns once every job is done and every thread it started has ended.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "windows/clean/read_ahead.h"

namespace windows::clean {

// work(job, below, worker): handles job, appending the jobs below it to below (in name
// order). worker (0 for the caller's thread, below workers) tells the threads apart, so each
// can add to a total of its own. A job must not throw.
template <typename Job, typename Work>
class FolderPool {
 public:
  FolderPool(const Work& work, size_t workers) : work_(work), workers_(workers) {}

  void Run(Job first) {
    waiting_.push_back(std::move(first));
    run(0);
    threads_.clear();  // joins: nothing waits, so each of them has left its loop or is leaving
  }

 private:
  void run(size_t me) noexcept {
    std::vector<Job> below;
    std::unique_lock lock(mu_);
    for (;;) {
      while (waiting_.empty() && busy_ > 0) {
        ++idle_;
        ready_.wait(lock);
        --idle_;
      }
      if (waiting_.empty()) return;  // nothing waits, and nothing runs that could add to it
      Job job = std::move(waiting_.back());
      waiting_.pop_back();
      ++busy_;
      lock.unlock();
      work_(job, below, me);
      lock.lock();
      --busy_;
      for (auto j = below.rbegin(); j != below.rend(); ++j) waiting_.push_back(std::move(*j));
      below.clear();
      // This thread takes the next job itself; the others are for idle threads or new ones.
      while (idle_ + 1 < waiting_.size() && threads_.size() + 1 < workers_) {
        try {
          threads_.emplace_back([this, n = threads_.size() + 1] { run(n); });
        } catch (const std::system_error&) {
          break;  // no thread to be had: those running take the rest
        }
      }
      if (waiting_.size() > 1 || (waiting_.empty() && busy_ == 0)) ready_.notify_all();
    }
  }

  const Work& work_;
  const size_t workers_;
  std::mutex mu_;
  std::condition_variable ready_;  // more than one job waits, or the last job is done
  std::vector<Job> waiting_;
  size_t busy_ = 0;
  size_t idle_ = 0;
  std::vector<std::jthread> threads_;
};

template <typename Job, typename Work>
void WorkThrough(Job first, const Work& work, size_t workers = Workers()) {
  FolderPool<Job, Work>(work, workers).Run(std::move(first));
}

}  // namespace windows::clean
