// The settings lock as the gates see it: loaded once at start, closed while a PIN is set and
// the settings were not opened a moment ago.

#include "windows/core/core.h"

namespace windows::core {

namespace {
constexpr std::string_view LockFile = "lock.sealed";
constexpr std::string_view LockUnreadable =
    "The saved settings PIN could not be read, so the settings stay closed. An administrator of this PC can "
    "uninstall Corvane and install it again to start afresh.";
}  // namespace

// A lock that cannot be read stays closed for good: its one-zero-byte hash matches no PIN and
// no code, since opening it could undo a parent's settings.
void Core::loadLock() {
  auto text = h_.Read(LockFile, true);
  if (!text && text.error().IsNotFound()) return;
  if (text) {
    if (auto lock = rampart::ParseLock(*text); lock && lock->IsSet()) {
      lock_ = std::move(*lock);
      return;
    }
  }
  rampart::Lock closed;
  closed.hash.bytes = std::string(1, '\0');
  closed.salt.bytes = std::string(1, '\0');
  lock_ = std::move(closed);
  lockErr_ = std::string(LockUnreadable);
}

bool Core::settingsClosed() const { return lock_ && lock_->IsSet() && !(now() < openUntil_); }

}  // namespace windows::core
