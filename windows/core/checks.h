#pragma once

// What the safety and health checks keep apart from the core lock: a lock per kind of check
// (one probe of each kind at a time), the removable drives seen at the last tick, and the
// stick scans still running.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace windows::core {

// Tasks that run on threads of their own, any number at a time. Finished ones are cleared
// as new ones start; destruction waits for every one still running.
class Tasks {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks();
  void Start(std::function<void()> work);

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  std::mutex mu_;
  std::list<Task> tasks_;
};

struct Checks {
  std::mutex health;              // held while a health probe runs
  std::mutex running;             // held while a safety check runs; the core lock is never taken under it
  std::mutex sticks;              // guards seen and primed
  std::vector<std::string> seen;  // removable drives at the last tick, in capitals
  bool primed = false;            // seen was taken once since the service started
  // Declared last, so the scans are waited for before anything they use goes away.
  Tasks scans;
};

}  // namespace windows::core
