#pragma once

// The service manager's own side, for the installer and for tests: install, start, stop,
// query, and beyond the seam interrogate and remove. Services run as the local system account
// in a process of their own.

#include "platform/service.h"

namespace platform::win32 {

class Win32ServiceManager final : public platform::ServiceManager {
 public:
  // startsWithWindows: whether Install has the service start with the system or only on request.
  explicit Win32ServiceManager(bool startsWithWindows = true) : startsWithWindows_(startsWithWindows) {}

  base::Result<> Install(std::string_view name, std::string_view program) override;
  base::Result<ServiceStatus> Start(std::string_view name, base::Duration timeout) override;
  base::Result<ServiceStatus> Stop(std::string_view name, base::Duration timeout) override;
  base::Result<ServiceStatus> Query(std::string_view name) override;

  // Asks the running service for its status now; fails when it is not running.
  base::Result<ServiceStatus> Interrogate(std::string_view name);
  // Removes the service; a running one goes once it has stopped.
  base::Result<> Remove(std::string_view name);

 private:
  bool startsWithWindows_;
};

}  // namespace platform::win32
