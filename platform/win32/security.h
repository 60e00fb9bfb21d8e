#pragma once

// Owners and access lists on the Win32 API, read and set through a handle opened on the path
// itself (a link is refused, never followed). Setting takes the restore and take-ownership
// privileges for the one call when the rights the account holds otherwise fall short, so the
// service takes back a folder another account made.

#include "platform/security.h"

namespace platform::win32 {

class Win32Security final : public platform::Security {
 public:
  base::Result<std::string> OwnAccount() const override;
  base::Result<std::string> Owner(std::string_view path) const override;
  base::Result<std::string> Get(std::string_view path) const override;
  base::Result<> Set(std::string_view path, std::string_view sddl) override;
};

}  // namespace platform::win32
