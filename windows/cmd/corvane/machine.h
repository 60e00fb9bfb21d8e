#pragma once

// The stand-in PC as the desktop program sees it: the signed-in user's facilities that the
// cleaner front and the safe clean reach, made from the PC's models and the machine's real
// files, clock and SQLite. Everything runs with the user's own rights.

#include <memory>

#include "base/time.h"
#include "platform/fixed_environment.h"
#include "platform/model/known_folders.h"
#include "platform/model/pipes.h"
#include "platform/model/processes.h"
#include "platform/model/programs.h"
#include "platform/model/recycle_bin.h"
#include "platform/model/registry.h"
#include "platform/model/shell.h"
#include "platform/posix/files.h"
#include "platform/posix/sqlite.h"
#include "platform/stand_in_pc.h"
#include "windows/clean/user.h"
#include "windows/desk/cleaner.h"
#include "windows/desk/routing.h"

namespace windows::deskmain {

class Machine {
 public:
  explicit Machine(platform::StandInPc pc);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  clean::Machine Cleaner();
  std::shared_ptr<platform::model::ModelPipes> Pipes() const { return pipes_; }
  // The cleaner front over these facilities, as the window's routing calls it.
  desk::LocalFront Front();

 private:
  platform::StandInPc pc_;
  base::SystemClock clock_;
  platform::posix::PosixFiles files_;
  platform::model::ModelKnownFolders known_;
  platform::FixedEnvironment env_;
  platform::model::ModelRecycleBin bin_;
  platform::model::ModelRegistry registry_;
  platform::model::ModelProcesses processes_;
  platform::model::ModelPrograms programs_;
  platform::model::ModelShell shell_;
  platform::posix::PosixSqlite sqlite_;
  std::shared_ptr<platform::model::ModelPipes> pipes_;
};

}  // namespace windows::deskmain
