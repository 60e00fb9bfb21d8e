#include "windows/rampart/lock.h"

#include <algorithm>
#include <limits>

#include "base/crypto.h"
#include "base/json.h"
#include "windows/rampart/lock_hash.h"

namespace windows::rampart {
namespace {

constexpr int kFreeTries = 4;
constexpr base::seconds kFirstWait{30};
constexpr int kMaxDoublings = 7;
constexpr base::seconds kLongestWait{3600};

bool isPin(std::string_view pin) {
  return pin.size() >= 4 && pin.size() <= kMaxPin &&
         std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The wait after a wrong try, given the wrong tries before it.
base::Duration delayAfter(int before) {
  if (before < kFreeTries) return base::Duration::zero();
  base::Duration d = kFirstWait * (int64_t{1} << std::min(before - kFreeTries, kMaxDoublings));
  return std::min<base::Duration>(d, kLongestWait);
}

}  // namespace

base::Result<std::string> SystemRandom(size_t size) { return base::RandomBytes(size); }

base::Result<Salted> HashNew(std::string_view secret, const RandomSource& random, uint32_t rounds) {
  auto salt = random(kSaltSize);
  if (!salt) return base::Fail(base::Wrap("random", salt.error()));
  if (salt->size() != kSaltSize) return base::Fail("random: short read");
  auto hash = HashWith(secret, *salt, rounds);
  if (!hash) return base::Fail(hash.error());
  return Salted{std::move(*salt), std::move(*hash)};
}

base::Result<std::string> HashWith(std::string_view secret, std::string_view salt, uint32_t rounds) {
  return base::Pbkdf2HmacSha256(secret, salt, rounds, kHashSize);
}

bool HashMatches(std::string_view secret, std::string_view salt, std::string_view hash, uint32_t rounds) {
  auto got = HashWith(secret, salt, rounds);
  return got && base::ConstantTimeEqual(*got, hash);
}

base::Result<Lock> NewLock(std::string_view pin, const RandomSource& random, uint32_t rounds) {
  if (!isPin(pin)) return base::Fail("use 4 to 12 digits");
  auto salted = HashNew(pin, random, rounds);
  if (!salted) return base::Fail(salted.error());
  Lock lock;
  lock.rounds = rounds;
  lock.salt.bytes = std::move(salted->salt);
  lock.hash.bytes = std::move(salted->hash);
  return lock;
}

int64_t Lock::WaitLeft(base::Time now) const {
  if (wait <= now) return 0;
  // Whole seconds and nanoseconds apart, so a wait read from a file however far off cannot overflow.
  int64_t secs = wait.Unix() - now.Unix();
  return wait.Nanos() > now.Nanos() ? secs + 1 : secs;
}

void Lock::wrong(base::Time now) {
  int before = fails;
  if (fails < std::numeric_limits<int>::max()) ++fails;
  wait = now + delayAfter(before);
}

void Lock::succeed() {
  fails = 0;
  wait = base::Time();
}

bool Lock::CheckPIN(std::string_view pin, base::Time now) {
  if (waiting(now)) return false;
  if (pin.size() > kMaxPin || !HashMatches(pin, salt.bytes, hash.bytes, rounds)) {
    wrong(now);
    return false;
  }
  succeed();
  return true;
}

std::string Lock::JSON() const { return base::json::Encode(*this); }

base::Result<Lock> ParseLock(std::string_view text, uint32_t rounds) {
  // A parse error may quote the text around the fault, so only the reading of fields, which
  // names keys and kinds but no values, passes its reason on.
  auto value = base::json::Parse(text);
  if (!value) return base::Fail("lock: not valid json");
  Lock lock;
  lock.rounds = rounds;
  if (auto r = base::json::FromValue(*value, lock); !r) return base::Fail(base::Wrap("lock", r.error()));
  return lock;
}

}  // namespace windows::rampart
