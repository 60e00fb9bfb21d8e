#pragma once

// Machine-scope data protection: bytes sealed so that any process of this machine that can
// read the sealed blob can unseal it, and no other machine can; no user profile, no prompt,
// no description, no extra entropy. The blob is the platform's own form, kept as it is.

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

class Protect {
 public:
  virtual ~Protect() = default;
  virtual base::Result<std::string> Seal(std::string_view bytes) const = 0;
  // Fails for a blob that was changed, cut or sealed on another machine.
  virtual base::Result<std::string> Unseal(std::string_view blob) const = 0;
};

}  // namespace platform
