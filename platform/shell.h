#pragma once

// The shell's "open": a document, program, web page or settings link opened the way
// double-clicking it would.

#include <string_view>

#include "base/error.h"

namespace platform {

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens the target with the arguments (none when empty) in a normal window.
  virtual base::Result<> Open(std::string_view target, std::string_view args) = 0;
};

}  // namespace platform
