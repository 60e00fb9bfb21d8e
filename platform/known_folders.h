#pragma once

// The shell's known folders of the signed-in user.

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

enum class KnownFolder {
  Profile,
  Downloads,
  Documents,
  Pictures,
  Videos,
  Music,
  Desktop,
  LocalAppData,
  RoamingAppData,
  Startup,
  CommonStartup,
  Windows,  // the Windows folder (C:\Windows)
  System,   // the Windows system folder (C:\Windows\System32)
};

// The folder's name as the shell spells it ("Downloads", "Common Startup").
std::string_view KnownFolderName(KnownFolder id);

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // The folder's Windows path; an error when the shell has none or it does not exist.
  virtual base::Result<std::string> Path(KnownFolder id) const = 0;
};

}  // namespace platform
