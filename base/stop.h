#pragma once

// A stop asked for once by its source and watched through tokens: waits end at it, and callbacks
// registered on a token run when it comes. Made of a plain mutex and condition instead of the
// standard stop token: MinGW's GCC 12 runtime hands a running callback over to its remover
// through a semaphore that can miss its wake-up, so the remover could sleep for ever.

#include <functional>
#include <list>
#include <memory>

#include "base/time.h"

namespace base {

namespace stop_detail {
struct State;
}  // namespace stop_detail

// What a request carries: a view of one source's stop. A default token is never stopped.
// Copies watch the same stop; any thread may use them at any time.
class StopToken {
 public:
  StopToken() = default;

  bool StopRequested() const;
  // False for a default token, whose stop can never come.
  bool StopPossible() const { return state_ != nullptr; }
  // Waits up to `d`; true when the stop came meanwhile (or already had). A default token
  // sleeps the whole time.
  bool WaitFor(Duration d) const;

 private:
  friend class StopSource;
  friend class OnStop;
  explicit StopToken(std::shared_ptr<stop_detail::State> state) : state_(std::move(state)) {}
  std::shared_ptr<stop_detail::State> state_;
};

// The owner of a stop. Copies share it.
class StopSource {
 public:
  StopSource();

  // Runs every registered callback on this thread, one after another, before it returns; true
  // for the call that made the stop, false for every later one (which runs nothing).
  bool RequestStop();
  bool StopRequested() const;
  StopToken Token() const { return StopToken(state_); }
  bool WaitFor(Duration d) const { return Token().WaitFor(d); }

 private:
  std::shared_ptr<stop_detail::State> state_;
};

// A callback run once at the token's stop, for as long as this lives. Registered after the
// stop, it runs at once in the constructor. The destructor removes it: once it returns the
// callback is not running and never will, because when the stopping thread is running it at
// that moment the destructor waits for it to end. Destroyed from inside its own callback, it
// does not wait (the callback must touch nothing of itself after that).
class OnStop {
 public:
  OnStop(const StopToken& token, std::function<void()> callback);
  ~OnStop();
  OnStop(const OnStop&) = delete;
  OnStop& operator=(const OnStop&) = delete;

 private:
  friend struct stop_detail::State;
  std::shared_ptr<stop_detail::State> state_;  // null when never registered
  std::function<void()> callback_;
  std::list<OnStop*>::iterator place_;
  bool registered_ = false;
};

}  // namespace base
