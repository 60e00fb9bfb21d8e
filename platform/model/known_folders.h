#pragma once

// The shell's known folders on the stand-in PC. shell/known-folders.json maps a folder's name
// ("Downloads") to its Windows path; an empty path means the shell has none. Folders not named
// there follow the profile folder (C:\Users\Sample unless set), as a fresh Windows account does;
// the Windows folder is C:\Windows unless set, with System32 below it.
// As on Windows, asking for a folder that does not exist fails.

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

class ModelKnownFolders final : public platform::KnownFolders {
 public:
  ModelKnownFolders(StandInPc pc, const platform::Files& files) : pc_(std::move(pc)), files_(files) {}

  base::Result<std::string> Path(KnownFolder id) const override;
  // Sets where the folder is (empty: the shell has none) and saves it.
  base::Result<> Set(KnownFolder id, std::string_view path);
  // Where the folder is said to be, whether it exists or not.
  base::Result<std::string> Configured(KnownFolder id) const;

 private:
  StandInPc pc_;
  const platform::Files& files_;
};

}  // namespace platform::model
