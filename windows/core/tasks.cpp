/*
 * Runs each piece of work on its own thread, joins finished threads whenever a new task starts,
 * and joins the rest on destruction.
 */
#include "windows/core/checks.h"

namespace windows::core {

Tasks::~Tasks() {
  std::list<Task> all;
  {
    std::lock_guard lk(mu_);
    // The list is taken under the lock, but the joins happen outside it.
    all.swap(tasks_);
  }
  for (Task& t : all) t.thread.join();
}

void Tasks::Start(std::function<void()> work) {
  std::lock_guard lk(mu_);
  for (auto t = tasks_.begin(); t != tasks_.end();) {
    if (!t->done->load()) {
      ++t;
      continue;
    }
    t->thread.join();
    t = tasks_.erase(t);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{done, std::thread([work = std::move(work), done] {
                          work();
                          done->store(true);
                        })});
}

}  // namespace windows::core
