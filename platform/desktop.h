#pragma once

// The signed-in user's desktop, as the desktop program sees it: the primary display's work
// area, the one message box, the windows of other processes and the account's rights.

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

struct ScreenSize {
  int width = 0;
  int height = 0;
  bool operator==(const ScreenSize&) const = default;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The primary display's work area (the desktop less the task bar) in pixels; fails when the
  // system cannot be asked.
  virtual base::Result<ScreenSize> WorkArea() const = 0;
  // A modal message box with no owner window, the caption, the text, the information icon and
  // one OK button; returns when the user closes it. Fails when no box can be shown.
  virtual base::Result<> Say(std::string_view caption, std::string_view text) = 0;
  // Looks for a top-level window of exactly that title (of any process); when there is one it
  // is restored if minimised and made the foreground window. False when there is none.
  virtual base::Result<bool> Raise(std::string_view title) = 0;
  // The full path of the program whose process owns the foreground window; empty when there is
  // no foreground window or its process cannot be asked.
  virtual std::string FrontProgramPath() const = 0;
  // Whether the signed-in account is an administrator, counting the full rights that account
  // holds when the system runs it with fewer.
  virtual bool IsAdministrator() const = 0;
};

}  // namespace platform
