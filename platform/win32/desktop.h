#pragma once

// platform::Desktop on Windows: the work area of the primary monitor, the system's message
// box, top-level windows found by their exact title, the foreground window's process, and the
// user's administrator rights (the linked full token when User Account Control runs the user
// with fewer).

#include "platform/desktop.h"

namespace platform::win32 {

class Win32Desktop final : public platform::Desktop {
 public:
  base::Result<ScreenSize> WorkArea() const override;
  base::Result<> Say(std::string_view caption, std::string_view text) override;
  base::Result<bool> Raise(std::string_view title) override;
  std::string FrontProgramPath() const override;
  bool IsAdministrator() const override;
};

}  // namespace platform::win32
