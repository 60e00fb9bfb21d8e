#include <cstdint>

#include "base/crypto.h"
#include "windows/rampart/lock.h"
#include "windows/rampart/lock_hash.h"

namespace windows::rampart {
namespace {

std::string grouped(std::string_view code) {
  std::string out;
  for (size_t i = 0; i < code.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += '-';
    out += code[i];
  }
  return out;
}

}  // namespace

std::string CleanRecovery(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (kRecoveryAlphabet.find(c) != std::string_view::npos) out += c;
  }
  return out;
}

base::Result<std::string> Lock::NewRecovery(const RandomSource& random) {
  auto bytes = random(kRecoveryLength);
  if (!bytes) return base::Fail(base::Wrap("random", bytes.error()));
  if (bytes->size() != kRecoveryLength) return base::Fail("random: short read");
  std::string code;
  for (char b : *bytes) code += kRecoveryAlphabet[static_cast<uint8_t>(b) & 0x1f];
  base::SecureWipe(*bytes);
  auto salted = HashNew(code, random, rounds);
  if (!salted) {
    base::SecureWipe(code);
    return base::Fail(salted.error());
  }
  recSalt.bytes = std::move(salted->salt);
  recHash.bytes = std::move(salted->hash);
  std::string shown = grouped(code);
  base::SecureWipe(code);
  return shown;
}

bool Lock::CheckRecovery(std::string_view code, base::Time now) {
  if (waiting(now)) return false;
  std::string clean = CleanRecovery(code);
  bool right = !recHash.bytes.empty() && clean.size() == kRecoveryLength &&
               HashMatches(clean, recSalt.bytes, recHash.bytes, rounds);
  base::SecureWipe(clean);
  if (!right) {
    wrong(now);
    return false;
  }
  succeed();
  return true;
}

}  // namespace windows::rampart
