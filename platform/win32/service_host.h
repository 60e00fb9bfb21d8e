#pragma once

// The service's own side of the service manager: StartServiceCtrlDispatcherW, a control handler
// that queues stop, shutdown and interrogate for the service, and SetServiceStatus for its
// reports, which carry no check points or wait hints: the service passes its pending states at once.

#include "platform/service.h"

namespace platform::win32 {

class Win32Dispatcher final : public platform::ServiceDispatcher {
 public:
  // True when this process's parent is the system's service manager (services.exe).
  bool UnderManager() const override;
  // Fails NotFound, and only then, when the process cannot reach the service manager because
  // the manager did not start it: the program shows how it is meant to be run and ends with 2.
  base::Result<> Run(std::string_view name, const ServiceMain& main) override;
};

}  // namespace platform::win32
