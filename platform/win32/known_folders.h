#pragma once

// The signed-in user's known folders as the shell answers them (SHGetKnownFolderPath).

#include "platform/known_folders.h"

namespace platform::win32 {

class Win32KnownFolders final : public platform::KnownFolders {
 public:
  base::Result<std::string> Path(KnownFolder id) const override;
};

}  // namespace platform::win32
