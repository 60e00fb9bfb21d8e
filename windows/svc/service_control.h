#pragma once

// The service as the service manager sees it. Execute reports the states and waits for a stop
// or for the host's runs to end; HostRuns runs the service host again after a failure, with
// growing waits, at most six times.

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/stop.h"
#include "base/time.h"
#include "platform/service.h"

namespace windows::svc {

inline constexpr std::string_view kServiceName = "Corvane";

// The build's settings, handed to every run of the service host.
struct Build {
  std::string Version;
  int64_t Code = 0;
  std::string UpdateKey;  // base64 of the Ed25519 key updates are verified against; empty: none
  std::string Support;
  std::string UpdateSite;  // base address of the download site; empty: none
  std::string RangeSite;   // base address of the leaked-password range service; empty: no check
};

// The build's version code as the build stores it: decimal text, 0 when it does not parse.
int64_t ParseCode(std::string_view text);

// Asked for once, by the service handler, to tell the host to stop; watched by everyone else.
using StopSignal = base::StopSource;

// One run of the service host: an error only when it failed to start; none after a stop.
using HostRun = std::function<base::Result<>(const StopSignal& stop, const Build& build)>;

struct RunLoop {
  HostRun run;
  std::shared_ptr<const base::Clock> clock;
  // Waits between runs; true when the stop came meanwhile.
  std::function<bool(const StopSignal& stop, base::Duration)> pause = [](const StopSignal& stop, base::Duration d) {
    return stop.WaitFor(d);
  };
  // Records a failed run (last-error.txt); its own failure is ignored.
  std::function<void(const base::Error&)> lastError;
};

// The restart loop: the run's result, or the last failure once retrying ends.
base::Result<> HostRuns(const RunLoop& loop, const StopSignal& stop, const Build& build);

// The service's control handler: reports start pending, running (taking stop and shutdown),
// stop pending, and returns how the service ended.
platform::ServiceExit Execute(platform::ServiceSession& session, const RunLoop& loop, const Build& build);

// One line of last-error.txt: the local time to the second, a blank, the error, CR LF.
std::string LastErrorLine(base::Time now, const base::Error& error);

}  // namespace windows::svc
