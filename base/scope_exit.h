#pragma once

// The one scope guard: what it is given runs when the scope that holds it ends, by whichever way
// out, newest first, so that what was made last is undone first.

#include <functional>
#include <utility>
#include <vector>

namespace base {

class ScopeExit {
 public:
  ScopeExit() = default;
  explicit ScopeExit(std::function<void()> step) { Add(std::move(step)); }
  ~ScopeExit() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  // Runs before every step added earlier.
  void Add(std::function<void()> step) { steps_.push_back(std::move(step)); }

 private:
  std::vector<std::function<void()>> steps_;
};

}  // namespace base
