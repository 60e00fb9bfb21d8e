// The settings-lock operations: set, open, close and remove the PIN, renew the recovery code,
// link the authenticator app. Every check runs against the saved lock's wrong-try wait, and
// the settings lock is saved after each check, right or wrong, so a restart forgets no wrong try.
// A PIN, recovery code or authenticator secret goes into no sentence, notice or file but
// lock.sealed; the new recovery code and the key being linked travel only in `key`/`link`.

#include "windows/core/core.h"

namespace windows::core {

namespace {

constexpr base::Duration OpenFor = base::minutes(15);

constexpr std::string_view NoPin = "No PIN is set on this PC.";
constexpr std::string_view NoAuth = "No authenticator app is linked on this PC.";
constexpr std::string_view NotRemoved = "The PIN could not be removed from this PC. Nothing was changed.";

// The account label as a URI path segment: letters, digits and -._~$&+:=@ stand, every other
// byte is percent-encoded, so the label can neither end the path nor start the query.
std::string pathSegment(std::string_view text) {
  constexpr std::string_view kept = "-._~$&+:=@";
  constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 kept.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

Reply Core::sites() {
  Reply reply = Answer(true);
  reply.Sites = tables_.Sites();
  return reply;
}

Reply Core::pinLock() {
  openUntil_ = {};
  authKey_.clear();
  return Answer(true, "The settings are closed.");
}

Reply Core::pinSet(const Request& r) {
  // The only refusal of a well-formed PIN is the system's random source failing, which
  // leaves nothing to tell the user beyond the rule.
  auto made = rampart::NewLock(r.Text, rampart::SystemRandom, h_.LockHashRounds);
  if (!made) return Answer(false, "A PIN is 4 to 12 digits.");
  std::optional<rampart::Lock> old = std::move(settingsLock_);
  bool wasSet = old && old->IsSet();
  settingsLock_ = std::move(*made);
  auto code = settingsLock_->NewRecovery();
  if (!code || !saveSettingsLock()) {
    settingsLock_ = std::move(old);
    return Answer(false, "The PIN could not be kept on this PC. Nothing was changed.");
  }
  openUntil_ = now() + OpenFor;
  authKey_.clear();
  Reply reply = Answer(true, wasSet ? "The PIN is changed. Link the authenticator app again if you use one."
                                    : "The PIN is set. From now on, changes to the rules, Quiet hours and Study "
                                      "time ask for it.");
  reply.Key = std::move(*code);
  return reply;
}

Reply Core::openSettings(const Request& r) {
  if (!settingsLock_ || !settingsLock_->IsSet()) return Answer(false, std::string(NoPin));
  if (!settingsLockErr_.empty()) return Answer(false, settingsLockErr_);
  base::Time now = this->now();
  if (int64_t wait = settingsLock_->WaitLeft(now); wait > 0) return Answer(false, waitWords(wait));
  bool byCode = r.Op == "codeUnlock";
  if (byCode && settingsLock_->auth.empty()) return Answer(false, std::string(NoAuth));
  bool right = byCode ? settingsLock_->CheckCode(r.Text, now) : settingsLock_->CheckPIN(r.Text, now);
  (void)saveSettingsLock();
  if (right) {
    openUntil_ = now + OpenFor;
    return Answer(true, "The settings are open for 15 minutes.");
  }
  if (int64_t wait = settingsLock_->WaitLeft(now); wait > 0)
    return Answer(false, "That is not right. " + waitWords(wait));
  return Answer(false, byCode ? "That code is not right, or it was used already. Wait for the next code in the app."
                              : "That is not the PIN.");
}

Reply Core::pinForgot(const Request& r) {
  if (!settingsLock_ || !settingsLock_->IsSet()) return Answer(false, std::string(NoPin));
  if (!settingsLockErr_.empty()) return Answer(false, settingsLockErr_);
  base::Time now = this->now();
  if (int64_t wait = settingsLock_->WaitLeft(now); wait > 0) return Answer(false, waitWords(wait));
  if (settingsLock_->CheckRecovery(r.Text, now)) {
    if (!removeSettingsLock()) {
      // The PIN stays in force on disk, so it stays in force here; the right code reset the
      // wrong tries, which is worth keeping.
      (void)saveSettingsLock();
      return Answer(false, std::string(NotRemoved));
    }
    notify("The settings PIN was removed with the recovery code. Set a new PIN under Settings PIN.");
    return Answer(true, "The PIN is removed. Set a new one now; it comes with a new recovery code.");
  }
  (void)saveSettingsLock();
  if (int64_t wait = settingsLock_->WaitLeft(now); wait > 0) {
    return Answer(false, "That is not the recovery code. " + waitWords(wait));
  }
  return Answer(false, "That is not the recovery code.");
}

Reply Core::pinRemove() {
  if (!settingsLock_ || !settingsLock_->IsSet()) return Answer(false, std::string(NoPin));
  if (!removeSettingsLock()) return Answer(false, std::string(NotRemoved));
  return Answer(true, "The PIN is removed. Settings can be changed without it.");
}

Reply Core::pinRecovery() {
  if (!settingsLock_ || !settingsLock_->IsSet()) return Answer(false, std::string(NoPin));
  if (shut()) return ShutAnswer();
  base::json::Base64 salt = settingsLock_->recSalt, hash = settingsLock_->recHash;
  auto code = settingsLock_->NewRecovery();
  if (!code || !saveSettingsLock()) {
    settingsLock_->recSalt = std::move(salt);
    settingsLock_->recHash = std::move(hash);
    return Answer(false, "A new recovery code could not be kept on this PC. The old one still works.");
  }
  Reply reply = Answer(true, "This is the new recovery code. The old one no longer works.");
  reply.Key = std::move(*code);
  return reply;
}

Reply Core::authBegin() {
  if (!settingsLock_ || !settingsLock_->IsSet()) return Answer(false, "Set a PIN first.");
  auto key = rampart::NewAuthKey();
  if (!key) return Answer(false, "A key for the authenticator app could not be made on this PC. Try again.");
  authKey_ = std::move(*key);
  std::string label = prof_ && !prof_->Name.empty() ? prof_->Name : "This PC";
  Reply reply = Answer(true);
  reply.Key = rampart::AuthSpaced(authKey_);
  // The app reads the secret from the link, so the link carries it whole, without blanks.
  reply.Link = "otpauth://totp/Corvane:" + pathSegment(label) + "?secret=" + authKey_ +
               "&issuer=Corvane&algorithm=SHA1&digits=6&period=30";
  return reply;
}

Reply Core::authSave(const Request& r) {
  if (!settingsLock_ || !settingsLock_->IsSet() || authKey_.empty()) {
    return Answer(false, "Start linking again: the key is no longer waiting.");
  }
  std::string oldAuth = settingsLock_->auth;
  int64_t oldStep = settingsLock_->authStep;
  if (!settingsLock_->LinkAuth(authKey_, r.Text, now())) {
    return Answer(false,
                  "That code does not match. Check that the key was typed in full and the phone's clock is right, "
                  "then enter the newest code.");
  }
  if (!saveSettingsLock()) {
    // What lock.sealed still holds stays in force: an app linked before keeps working.
    settingsLock_->auth = std::move(oldAuth);
    settingsLock_->authStep = oldStep;
    return Answer(false, "The link could not be kept on this PC. Nothing was changed.");
  }
  authKey_.clear();
  return Answer(true, "The authenticator app is linked. A code from it opens the settings, just as the PIN does.");
}

Reply Core::authRemove() {
  if (!settingsLock_ || !settingsLock_->IsSet() || settingsLock_->auth.empty())
    return Answer(false, std::string(NoAuth));
  settingsLock_->auth.clear();
  settingsLock_->authStep = 0;
  (void)saveSettingsLock();
  return Answer(true, "The authenticator app is unlinked. The PIN still opens the settings.");
}

}  // namespace windows::core
