#pragma once

// platform::Shell on Windows: the shell's "open" verb in a normal window.

#include "platform/shell.h"

namespace platform::win32 {

class Win32Shell final : public platform::Shell {
 public:
  base::Result<> Open(std::string_view target, std::string_view args) override;
};

}  // namespace platform::win32
