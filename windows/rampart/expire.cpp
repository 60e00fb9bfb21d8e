#include <iterator>

#include "windows/rampart/book.h"

namespace windows::rampart {
namespace {

// Clears a set end time that now has reached.
bool ended(base::Time& until, base::Time now) {
  if (until.IsZero() || now < until) return false;
  until = base::Time();
  return true;
}

}  // namespace

bool Book::Expire(base::Time now) {
  bool changed = std::erase_if(temp, [&](const auto& entry) { return !(entry.second > now); }) > 0;
  changed |= ended(pausedUntil, now);
  changed |= ended(updatesUntil, now);
  if (ended(learnUntil, now)) {
    welcome = false;
    changed = true;
  }
  return changed;
}

}  // namespace windows::rampart
