#pragma once

// The facts and changes of the safety and health views that only Windows PowerShell gives
// easily, and the removable drives for the USB-stick care. Each call runs once, blocks its
// caller and may run beside the others; the core decides how many run at a time.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "platform/drives.h"
#include "platform/programs.h"
#include "windows/core/host.h"

namespace windows::svc {

inline constexpr base::Duration kSafetyProbeLimit = base::seconds(90);
inline constexpr base::Duration kHealthProbeLimit = base::seconds(40);
inline constexpr base::Duration kFixLimit = base::seconds(3600);

// The two probe scripts the service carries; each prints one JSON object.
std::string_view SafetyScript();
std::string_view HealthScript();

// Runs Windows PowerShell (System32\WindowsPowerShell\v1.0\powershell.exe under systemRoot)
// hidden with the script, and ends it when the limit passes. Success gives the whole standard
// output unchanged; any failure (an exit status but 0, a start failure, the limit) gives no
// output and the first line of what it wrote to standard error, else the run's own error.
base::Result<std::string> Ps(platform::Programs& programs, std::string_view systemRoot, base::Duration limit,
                             std::string_view script);

class Probes {
 public:
  Probes(platform::Programs& programs, std::string systemRoot)
      : programs_(programs), systemRoot_(std::move(systemRoot)) {}
  base::Result<std::string> Safety() { return Ps(programs_, systemRoot_, kSafetyProbeLimit, SafetyScript()); }
  base::Result<std::string> Health() { return Ps(programs_, systemRoot_, kHealthProbeLimit, HealthScript()); }
  // Runs one command the core built (a safety fix or a drive scan); only its error matters.
  base::Result<> Fix(std::string_view command);

 private:
  platform::Programs& programs_;
  std::string systemRoot_;
};

// "E:" for each drive letter the system has, A to Z, whose root folder is a removable drive;
// none when the list of drives cannot be read.
std::vector<std::string> Removable(const platform::Drives& drives);

// Fills the probe hooks (Secure, Health, SecureFix) when PowerShell can be found, and
// Removable when the drives can be read.
void BindProbes(core::Host& h, platform::Programs* programs, std::string_view systemRoot,
                const platform::Drives* drives);

}  // namespace windows::svc
