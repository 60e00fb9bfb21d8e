// The settings lock as the gates see it: loaded once at start, closed while a PIN is set and
// the settings were not opened a moment ago. lock.sealed is the one place the PIN's and the
// recovery code's hashes and the authenticator secret are ever written.

#include "windows/core/core.h"

namespace windows::core {

namespace {
constexpr std::string_view SettingsLockFile = "lock.sealed";
constexpr std::string_view LockUnreadable =
    "The saved settings PIN could not be read, so the settings stay closed. An administrator of this PC can "
    "uninstall Corvane and install it again to start afresh.";

int64_t secondsUntil(base::Time t, base::Time now) {
  if (t <= now) return 0;
  int64_t secs = t.Unix() - now.Unix();
  return t.Nanos() > now.Nanos() ? secs + 1 : secs;
}
}  // namespace

// A lock that cannot be read stays closed for good: its one-zero-byte hash matches no PIN and
// no code, since opening it could undo a parent's settings.
void Core::loadSettingsLock() {
  auto text = h_.Read(SettingsLockFile, Sealed::Yes);
  if (!text && text.error().IsNotFound()) return;
  if (text) {
    if (auto lock = rampart::ParseLock(*text, h_.LockHashRounds); lock && lock->IsSet()) {
      settingsLock_ = std::move(*lock);
      return;
    }
  }
  rampart::Lock closed;
  closed.rounds = h_.LockHashRounds;
  closed.hash.bytes = std::string(1, '\0');
  closed.salt.bytes = std::string(1, '\0');
  settingsLock_ = std::move(closed);
  settingsLockErr_ = std::string(LockUnreadable);
}

// The unreadable lock is never written: the file keeps what an administrator may still
// want to look at, and the stand-in in memory accepts nothing anyway.
bool Core::saveSettingsLock() {
  if (!settingsLock_ || !settingsLockErr_.empty()) return false;
  return h_.Write(SettingsLockFile, settingsLock_->JSON(), Sealed::Yes).has_value();
}

bool Core::removeSettingsLock() {
  if (!h_.Remove(SettingsLockFile)) return false;
  settingsLock_.reset();
  settingsLockErr_.clear();
  openUntil_ = {};
  authKey_.clear();
  return true;
}

bool Core::shut() const { return settingsLock_ && settingsLock_->IsSet() && !(now() < openUntil_); }

SettingsLockView Core::settingsLockView(base::Time now) const {
  SettingsLockView v;
  v.Error = settingsLockErr_;
  if (!settingsLock_ || !settingsLock_->IsSet()) return v;
  v.Set = true;
  v.Auth = !settingsLock_->auth.empty();
  v.Open = secondsUntil(openUntil_, now);
  v.Wait = settingsLock_->WaitLeft(now);
  return v;
}

std::string waitWords(int64_t seconds) {
  constexpr std::string_view start = "Too many wrong tries. Try again in ";
  if (seconds < 120) return std::string(start) + std::to_string(seconds) + " seconds.";
  return std::string(start) + std::to_string((seconds + 59) / 60) + " minutes.";
}

}  // namespace windows::core
