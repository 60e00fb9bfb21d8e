#pragma once

// The one hashing of the PIN and the recovery code, shared by the lock's files.

#include <string>
#include <string_view>

#include "base/error.h"
#include "windows/rampart/lock.h"

namespace windows::rampart {

struct Salted {
  std::string salt;
  std::string hash;
};

// A fresh salt and the secret's hash under it, at `rounds` of PBKDF2.
base::Result<Salted> HashNew(std::string_view secret, const RandomSource& random, uint32_t rounds);
base::Result<std::string> HashWith(std::string_view secret, std::string_view salt, uint32_t rounds);
// Compares over the whole hash in constant time; a stored hash of another length never matches.
bool HashMatches(std::string_view secret, std::string_view salt, std::string_view hash, uint32_t rounds);

}  // namespace windows::rampart
