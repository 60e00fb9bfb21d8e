#pragma once

// The desktop on Linux: the work area from GDK, the message box as a GTK dialog, and the
// windows of other processes through X11 (titles, the active window and the process that
// owns it, as the window manager and the toolkits publish them). Whether the account is an
// administrator is asked of the caller's account table.

#include <functional>

#include "platform/desktop.h"

namespace platform::gtk {

class GtkDesktop final : public platform::Desktop {
 public:
  explicit GtkDesktop(std::function<bool()> isAdministrator) : isAdministrator_(std::move(isAdministrator)) {}

  base::Result<ScreenSize> WorkArea() const override;
  base::Result<> Say(std::string_view caption, std::string_view text) override;
  base::Result<bool> Raise(std::string_view title) override;
  std::string FrontProgramPath() const override;
  bool IsAdministrator() const override { return isAdministrator_(); }

 private:
  std::function<bool()> isAdministrator_;
};

}  // namespace platform::gtk
