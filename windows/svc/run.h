#pragma once

// One run of the service host: builds every Windows-side object of the service, fills the
// core's Host with them, builds the core, serves the named pipe and ticks the core every two
// seconds until the stop signal; then takes everything down again, last of all the firewall
// layer, which leaves only a standing kill switch behind. Each run starts from nothing.

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "platform/crash_output.h"
#include "platform/dos_devices.h"
#include "platform/adapters.h"
#include "platform/environment.h"
#include "platform/event_log.h"
#include "platform/event_trace.h"
#include "platform/files.h"
#include "platform/http/message.h"
#include "platform/filtering.h"
#include "platform/ip_config.h"
#include "platform/pipe.h"
#include "platform/processes.h"
#include "platform/protect.h"
#include "platform/security.h"
#include "platform/stream.h"
#include "platform/wg_driver.h"
#include "windows/clean/user.h"
#include "windows/svc/service_control.h"

namespace windows::svc {

// The facilities of the machine a run works with; every one outlives the run.
struct Facilities {
  const platform::Environment& env;
  const platform::Files& files;
  platform::Security& security;
  const platform::Protect& protect;
  const platform::DosDevices& devices;
  platform::Processes& processes;
  platform::Pipes& pipes;
  std::shared_ptr<platform::FilteringEngine> filtering;
  std::shared_ptr<platform::WgDriver> driver;
  std::shared_ptr<platform::IpConfig> ip;
  std::shared_ptr<const base::Clock> clock;
  platform::Dial dial;  // the machine's own TCP connections, for the admin service
  // Where a Windows path lies on this machine, for the download of an update; none: the path
  // as it is written.
  std::function<base::Result<std::string>(std::string_view windowsPath)> localPath;
  // HTTPS to public services (the leaked-password range service); none: no check.
  std::shared_ptr<platform::http::Client> https;
  // The running program's own file, as a Windows path.
  std::function<base::Result<std::string>()> ownFile;
  platform::CrashOutput& crash;
  // Where the troubles of a run that goes on go (a VPN that cannot start, rules not laid); none:
  // standard error. A failed run is last-error.txt's alone.
  std::shared_ptr<platform::EventLog> log;
  // The machine as the cleaner reaches it: for switching startup entries (machine-wide ones
  // included), the Windows side of a clean, and the removable drives (none: no USB-stick care).
  clean::Machine machine;
  // The network adapters, for the name servers Windows uses; none: the answerer has no
  // upstream server while the tunnel is down.
  const platform::Adapters* adapters = nullptr;
  // The event tracing, for data use per program; none: the PC counts no data use.
  platform::EventTracing* tracing = nullptr;
  // The port the name answerer listens on (53 on Windows).
  uint16_t namePort = 53;
  base::Duration tickEvery = base::seconds(2);
};

// Fails only when the run cannot start: the data folder, the firewall layer or the pipe;
// after the pipe listens it runs until the stop signal and answers no error.
base::Result<> Run(const Facilities& f, const StopSignal& stop, const Build& build);

// Replaces last-error.txt in the data folder with the error's line, in place and owner-only,
// when the folder passes the data folder's check (never through a link or into another
// account's folder); a failure to write it (no data folder yet) is ignored.
void WriteLastError(const platform::Environment& env, const platform::Files& files, const platform::Security& security,
                    base::Time now, const base::Error& error);

// The crash reports' file in the data folder, and the one it becomes once it grows past
// kCrashFileLimit bytes (checked at each start).
inline constexpr std::string_view kCrashFile = "crash.txt";
inline constexpr std::string_view kOldCrashFile = "crash.old.txt";
inline constexpr int64_t kCrashFileLimit = 1048576;

}  // namespace windows::svc
