#pragma once

// Windows as the desktop program sees it: the signed-in user's facilities that the cleaner
// front and the safe clean reach, on the system's own API, and the pipe to the service.
// Everything runs with the user's own rights.

#include <memory>

#include "base/time.h"
#include "platform/win32/environment.h"
#include "platform/win32/files.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/pipes.h"
#include "platform/win32/processes.h"
#include "platform/win32/program_runner.h"
#include "platform/win32/recycle_bin.h"
#include "platform/win32/registry.h"
#include "platform/win32/shell.h"
#include "platform/win32/sqlite.h"
#include "windows/clean/user.h"
#include "windows/desk/routing.h"
#include "windows/svc/win32/service_pipes.h"

namespace windows::deskmain {

class Machine {
 public:
  Machine() : pipes_(std::make_shared<platform::win32::Win32Pipes>(svc::ServicePipes())) {}
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  clean::Machine Cleaner();
  std::shared_ptr<platform::Pipes> Pipes() const { return pipes_; }
  // The cleaner front over these facilities, as the window's routing calls it.
  desk::LocalFront Front();

  const platform::Files& Files() const { return files_; }
  const platform::KnownFolders& Folders() const { return known_; }
  platform::Shell& Shell() { return shell_; }

 private:
  base::SystemClock clock_;
  platform::win32::Win32Files files_;
  platform::win32::Win32KnownFolders known_;
  platform::win32::Win32Environment env_;
  platform::win32::Win32RecycleBin bin_;
  platform::win32::Win32Registry registry_;
  platform::win32::Win32Processes processes_;
  platform::win32::Win32Programs programs_;
  platform::win32::Win32Shell shell_;
  platform::win32::Win32Sqlite sqlite_;
  std::shared_ptr<platform::Pipes> pipes_;
};

}  // namespace windows::deskmain
