#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fields.h"
#include "base/time.h"

namespace windows::rampart {

// Where salts, recovery codes and authenticator secrets get their bytes. Tests give one that fails.
using RandomSource = std::function<base::Result<std::string>(size_t size)>;
// The operating system's secure generator.
base::Result<std::string> SystemRandom(size_t size);

// PBKDF2-HMAC-SHA-256 work factor for the PIN and the recovery code. Every lock the product
// makes or reads hashes at this figure; only tests pass a lower one, to keep their many hashes quick.
inline constexpr uint32_t kHashRounds = 600000;
inline constexpr size_t kSaltSize = 16;
inline constexpr size_t kHashSize = 32;
// The longest PIN; a longer try is refused before any hashing.
inline constexpr size_t kMaxPin = 12;

// The settings lock: the PIN's hash, the recovery code's hash, the linked authenticator and the
// wrong-try state. The service keeps it sealed and calls every operation under its own lock.
// Every check refuses at once, uncounted, while a wrong-try wait runs.
struct Lock {
  base::json::Base64 salt;
  base::json::Base64 hash;
  std::string auth;      // authenticator secret, base32 without padding; empty when none is linked
  int64_t authStep = 0;  // the last 30-second step whose code was accepted
  int fails = 0;         // wrong tries since the last success
  base::Time wait;       // no try is taken before this moment
  base::json::Base64 recSalt;
  base::json::Base64 recHash;
  uint32_t rounds = kHashRounds;  // the work factor of both hashes; not stored

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("salt", &Lock::salt, Omit::Empty),       Field("hash", &Lock::hash, Omit::Empty),
                      Field("auth", &Lock::auth, Omit::Empty),       Field("authStep", &Lock::authStep, Omit::Empty),
                      Field("fails", &Lock::fails, Omit::Empty),     Field("wait", &Lock::wait),
                      Field("recSalt", &Lock::recSalt, Omit::Empty), Field("recHash", &Lock::recHash, Omit::Empty)};
  }

  // A PIN hash is stored.
  bool IsSet() const { return !hash.bytes.empty(); }
  // Whole seconds, rounded up, until the next try is taken; 0 when no wait runs.
  int64_t WaitLeft(base::Time now) const;

  bool CheckPIN(std::string_view pin, base::Time now);

  // Makes a new recovery code, keeps only its salt and hash, and returns it grouped as
  // "ABCD-EFGH-JKLM-NPQR" to be shown once. A failing source changes nothing.
  base::Result<std::string> NewRecovery(const RandomSource& random = SystemRandom);
  bool CheckRecovery(std::string_view code, base::Time now);

  // Links the secret when the code is one of its codes around now. Not throttled and not counted:
  // a wrong code just links nothing.
  bool LinkAuth(std::string_view secret, std::string_view code, base::Time now);
  // A code of the linked secret, accepted once: never the same step again, nor an older one.
  bool CheckCode(std::string_view code, base::Time now);

  // The compact JSON kept in lock.sealed.
  std::string JSON() const;

 private:
  bool waiting(base::Time now) const { return WaitLeft(now) > 0; }
  void wrong(base::Time now);
  void succeed();
};

// A lock holding only the PIN's salt and hash. The PIN is 4 to 12 of the digits 0 to 9.
base::Result<Lock> NewLock(std::string_view pin, const RandomSource& random = SystemRandom,
                           uint32_t rounds = kHashRounds);
// Reads lock.sealed's text. The error never quotes the text, which holds the authenticator secret.
base::Result<Lock> ParseLock(std::string_view text, uint32_t rounds = kHashRounds);

// The recovery code's 32 characters: capitals without I and O, then the digits 2 to 9.
inline constexpr std::string_view kRecoveryAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr size_t kRecoveryLength = 16;
// The text in capitals with every character outside the recovery alphabet removed.
std::string CleanRecovery(std::string_view text);

// A new authenticator secret: 20 random bytes in base32 without padding (32 characters);
// fails when the random source does.
base::Result<std::string> NewAuthKey(const RandomSource& random = SystemRandom);
// The secret in groups of four joined by one blank, for typing by hand.
std::string AuthSpaced(std::string_view secret);
// The six-digit code (RFC 6238 over RFC 4226, HMAC-SHA-1) of a 30-second step since the Unix epoch.
std::string TotpCode(std::string_view secretBytes, int64_t step);

}  // namespace windows::rampart
