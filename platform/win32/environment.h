#pragma once

// The process's own environment, read through the wide API so that values outside the
// ANSI code page arrive whole.

#include "platform/environment.h"

namespace platform::win32 {

class Win32Environment final : public platform::Environment {
 public:
  std::string Get(std::string_view name) const override;
};

}  // namespace platform::win32
