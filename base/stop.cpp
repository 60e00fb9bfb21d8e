#include "base/stop.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace base {
namespace stop_detail {

struct State {
  std::mutex mu;
  // Wakes the waits at the stop, and a remover each time a callback has ended.
  std::condition_variable cv;
  bool stopped = false;
  std::list<OnStop*> callbacks;  // registered and not yet run
  OnStop* running = nullptr;     // the callback the stopping thread is in, if any
  std::thread::id runner;        // the stopping thread

  // Takes the callbacks out one at a time, so that each can be removed while another runs.
  void runCallbacks(std::unique_lock<std::mutex>& lock) {
    while (!callbacks.empty()) {
      OnStop* next = callbacks.front();
      callbacks.pop_front();
      next->registered_ = false;
      running = next;
      // Held here, so that the callback may destroy its own registration while it runs.
      std::function<void()> callback = std::move(next->callback_);
      lock.unlock();
      callback();
      callback = nullptr;
      lock.lock();
      running = nullptr;
      cv.notify_all();
    }
  }
};

}  // namespace stop_detail

bool StopToken::StopRequested() const {
  if (state_ == nullptr) return false;
  std::lock_guard lock(state_->mu);
  return state_->stopped;
}

bool StopToken::WaitFor(Duration d) const {
  if (state_ == nullptr) {
    std::this_thread::sleep_for(d);
    return false;
  }
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, d, [s = state_.get()] { return s->stopped; });
}

StopSource::StopSource() : state_(std::make_shared<stop_detail::State>()) {}

bool StopSource::RequestStop() {
  // Kept alive here: a callback may end the source's owner.
  std::shared_ptr<stop_detail::State> state = state_;
  std::unique_lock lock(state->mu);
  if (state->stopped) return false;
  state->stopped = true;
  state->runner = std::this_thread::get_id();
  state->cv.notify_all();
  state->runCallbacks(lock);
  return true;
}

bool StopSource::StopRequested() const { return Token().StopRequested(); }

OnStop::OnStop(const StopToken& token, std::function<void()> callback) {
  if (token.state_ == nullptr) return;
  {
    std::lock_guard lock(token.state_->mu);
    if (!token.state_->stopped) {
      state_ = token.state_;
      callback_ = std::move(callback);
      place_ = state_->callbacks.insert(state_->callbacks.end(), this);
      registered_ = true;
      return;
    }
  }
  callback();
}

OnStop::~OnStop() {
  if (state_ == nullptr) return;
  std::unique_lock lock(state_->mu);
  if (registered_) {
    state_->callbacks.erase(place_);
    return;
  }
  // Removed from inside its own callback, waiting would never end.
  if (state_->running != this || state_->runner == std::this_thread::get_id()) return;
  state_->cv.wait(lock, [this] { return state_->running != this; });
}

}  // namespace base
