#include <array>
#include <cstdint>
#include <cstdio>

#include "base/crypto.h"
#include "base/encoding.h"
#include "windows/rampart/lock.h"

namespace windows::rampart {
namespace {

constexpr size_t kAuthKeyBytes = 20;
constexpr int64_t kStepSeconds = 30;
constexpr size_t kCodeDigits = 6;

std::string digitsOf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The step of the code that matches, trying the previous, current and next step in that
// order and taking only a step after `last`; -1 when none does.
int64_t totpMatch(std::string_view secret, std::string_view code, base::Time now, int64_t last) {
  std::string text;
  for (char c : secret) {
    if (c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    text += c;
  }
  if (text.find('=') != std::string::npos) return -1;
  auto key = base::Base32Decode(text);
  if (!key || key->empty()) return -1;
  std::string digits = digitsOf(code);
  int64_t found = -1;
  if (digits.size() == kCodeDigits) {
    int64_t s = floorDiv(now.Unix(), kStepSeconds);
    // Every candidate is compared, so the time taken does not tell which step matched.
    for (int64_t step : {s - 1, s, s + 1}) {
      bool same = base::ConstantTimeEqual(TotpCode(*key, step), digits);
      if (same && step > last && found < 0) found = step;
    }
  }
  base::SecureWipe(*key);
  return found;
}

}  // namespace

base::Result<std::string> NewAuthKey(const RandomSource& random) {
  auto bytes = random(kAuthKeyBytes);
  if (!bytes) return base::Fail(bytes.error());
  std::string key = base::Base32Encode(*bytes, false);
  base::SecureWipe(*bytes);
  return key;
}

std::string AuthSpaced(std::string_view secret) {
  std::string out;
  for (size_t i = 0; i < secret.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    out += secret[i];
  }
  return out;
}

std::string TotpCode(std::string_view secretBytes, int64_t step) {
  std::array<char, 8> counter;
  auto c = static_cast<uint64_t>(step);
  for (int i = 7; i >= 0; --i) {
    counter[i] = static_cast<char>(c & 0xff);
    c >>= 8;
  }
  auto mac = base::HmacSha1(secretBytes, std::string_view(counter.data(), counter.size()));
  size_t at = mac[19] & 0x0f;
  uint32_t bin = (uint32_t{mac[at]} & 0x7f) << 24 | uint32_t{mac[at + 1]} << 16 | uint32_t{mac[at + 2]} << 8 |
                 uint32_t{mac[at + 3]};
  char out[8];
  std::snprintf(out, sizeof out, "%06u", static_cast<unsigned>(bin % 1000000));
  base::SecureWipe(mac);
  return out;
}

bool Lock::LinkAuth(std::string_view secret, std::string_view code, base::Time now) {
  int64_t step = totpMatch(secret, code, now, 0);
  if (step < 0) return false;
  auth = std::string(secret);
  authStep = step;
  return true;
}

bool Lock::CheckCode(std::string_view code, base::Time now) {
  if (waiting(now)) return false;
  if (auth.empty()) return false;
  int64_t step = totpMatch(auth, code, now, authStep);
  if (step < 0) {
    wrong(now);
    return false;
  }
  authStep = step;
  succeed();
  return true;
}

}  // namespace windows::rampart
