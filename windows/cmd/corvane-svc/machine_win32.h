#pragma once

// Windows as the service sees it: every facility the service uses, on the system's own API.

#include <memory>

#include "platform/win32/adapters.h"
#include "platform/win32/crash_output.h"
#include "platform/event_trace.h"
#include "platform/win32/dos_devices.h"
#include "platform/win32/drives.h"
#include "platform/win32/environment.h"
#include "platform/win32/event_log.h"
#include "platform/win32/files.h"
#include "platform/win32/ip_config.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/pipes.h"
#include "platform/win32/processes.h"
#include "platform/win32/program_runner.h"
#include "platform/win32/protect.h"
#include "platform/win32/registry.h"
#include "platform/win32/security.h"
#include "platform/win32/service_host.h"
#include "platform/win32/wg_driver.h"
#include "windows/svc/run.h"
#include "windows/svc/win32/service_pipes.h"

namespace windows::svcmain {

// The machine's pipes, which a `call` also makes on their own without the rest of the machine.
using svc::ServicePipes;

class Machine {
 public:
  Machine();

  svc::Facilities Facilities();
  platform::ServiceDispatcher& Dispatcher() { return dispatcher_; }
  platform::Pipes& Pipes() { return pipes_; }
  platform::FilteringEngine& Filtering() { return *filtering_; }
  const platform::Environment& Env() const { return env_; }
  const platform::Files& Files() const { return files_; }
  const platform::Security& Security() const { return security_; }
  std::shared_ptr<const base::Clock> Clock() const { return clock_; }

 private:
  std::shared_ptr<const base::Clock> clock_;
  platform::win32::Win32Environment env_;
  platform::win32::Win32Files files_;
  platform::win32::Win32Security security_;
  platform::win32::Win32Protect protect_;
  platform::win32::Win32DosDevices devices_;
  platform::win32::Win32Processes processes_;
  platform::win32::Win32Pipes pipes_ = ServicePipes();
  std::shared_ptr<platform::FilteringEngine> filtering_;
  std::shared_ptr<platform::WgDriver> driver_;
  std::shared_ptr<platform::IpConfig> ip_;
  std::shared_ptr<platform::EventTracing> tracing_;
  std::shared_ptr<platform::EventLog> log_;
  platform::win32::Win32Dispatcher dispatcher_;
  platform::win32::Win32CrashOutput crash_;
  platform::win32::Win32KnownFolders known_;
  platform::win32::Win32Registry registry_;
  platform::win32::Win32Programs programs_;
  platform::win32::Win32Adapters adapters_;
  platform::win32::Win32Drives drives_;
};

}  // namespace windows::svcmain
