#pragma once

// The stand-in PC as the service sees it: every facility the service uses, made from the
// PC's models and the machine's real sockets, files and clock.

#include <memory>

#include "platform/event_log.h"
#include "platform/fixed_environment.h"
#include "platform/model/dos_devices.h"
#include "platform/model/event_trace.h"
#include "platform/model/drives.h"
#include "platform/model/adapters.h"
#include "platform/model/filtering.h"
#include "platform/model/known_folders.h"
#include "platform/model/pipes.h"
#include "platform/model/processes.h"
#include "platform/model/programs.h"
#include "platform/model/protect.h"
#include "platform/model/registry.h"
#include "platform/model/security.h"
#include "platform/model/service_manager.h"
#include "platform/model/wg_driver.h"
#include "platform/posix/crash_output.h"
#include "platform/posix/files.h"
#include "platform/stand_in_pc.h"
#include "windows/svc/run.h"

namespace windows::svcmain {

// The system's own environment values that the service reads, as on every Windows PC.
platform::FixedEnvironment::Values SystemEnvironment();

// The machine's pipes, which a `call` also makes on their own without the rest of the machine.
using MachinePipes = platform::model::ModelPipes;

class Machine {
 public:
  explicit Machine(platform::StandInPc pc, platform::FixedEnvironment::Values env = SystemEnvironment());

  svc::Facilities Facilities();
  platform::ServiceDispatcher& Dispatcher() { return dispatcher_; }
  platform::Pipes& Pipes() { return pipes_; }
  platform::model::ModelFilteringEngine& Filtering() { return *filtering_; }
  const platform::Environment& Env() const { return env_; }
  const platform::Files& Files() const { return files_; }
  const platform::Security& Security() const { return security_; }
  std::shared_ptr<const base::Clock> Clock() const { return clock_; }

 private:
  platform::StandInPc pc_;
  std::shared_ptr<const base::Clock> clock_;
  platform::FixedEnvironment env_;
  platform::posix::PosixFiles files_;
  platform::model::ModelSecurity security_;
  platform::model::ModelProtect protect_;
  platform::model::ModelDosDevices devices_;
  platform::model::ModelProcesses processes_;
  MachinePipes pipes_;
  std::shared_ptr<platform::model::ModelFilteringEngine> filtering_;
  std::shared_ptr<platform::model::ModelWgDriver> driver_;
  std::shared_ptr<platform::model::ModelIpConfig> ip_;
  platform::model::ModelDispatcher dispatcher_;
  platform::posix::PosixCrashOutput crash_;
  platform::model::ModelKnownFolders known_;
  platform::model::ModelRegistry registry_;
  platform::model::ModelPrograms programs_;
  platform::model::ModelAdapters adapters_;
  platform::model::ModelDrives drives_;
  platform::model::ModelEventTracing tracing_;
  // The stand-in PC's event log is the service's output, which its service manager keeps.
  std::shared_ptr<platform::EventLog> log_;
};

}  // namespace windows::svcmain
