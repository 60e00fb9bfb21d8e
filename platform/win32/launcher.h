#pragma once

// platform::Launcher on Windows. The own executable is the running program's module file;
// the program is started again directly, detached with no handle inherited or kept. An
// administrator's start is the shell's "runas" verb, its window hidden: the system asks the
// user (or an administrator) to allow it.

#include "platform/launcher.h"

namespace platform::win32 {

class Win32Launcher final : public platform::Launcher {
 public:
  base::Result<std::string> OwnFolder() const override;
  base::Result<> StartOwn(const std::vector<std::string>& args) override;
  base::Result<> StartElevated(std::string_view program, const std::vector<std::string>& args) override;
};

}  // namespace platform::win32
