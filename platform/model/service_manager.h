#pragma once

// The service manager of the stand-in PC. A service is a program registered by name; starting
// it runs the program as a process of its own with CORVANE_SERVICE naming the service, so
// only that process counts as started by the manager. The running service takes control
// requests on a socket in its state folder (services/<name>/, root-only) and reports its
// status to status.json there; a service whose process is gone without reporting stopped is
// seen as stopped with the system's code 1067 (ended unexpectedly).

#include <memory>
#include <string>

#include "platform/service.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

// The code the manager gives a service whose process ended without saying so.
inline constexpr uint32_t kEndedUnexpectedly = 1067;

// Whether this process is a service that the manager started.
bool StartedByManager();

class ModelServiceManager final : public ServiceManager {
 public:
  explicit ModelServiceManager(StandInPc pc) : pc_(std::move(pc)) {}
  base::Result<> Install(std::string_view name, std::string_view program) override;
  base::Result<ServiceStatus> Start(std::string_view name, base::Duration timeout) override;
  base::Result<ServiceStatus> Stop(std::string_view name, base::Duration timeout) override;
  base::Result<ServiceStatus> Query(std::string_view name) override;

 private:
  StandInPc pc_;
};

class ModelDispatcher final : public ServiceDispatcher {
 public:
  explicit ModelDispatcher(StandInPc pc) : pc_(std::move(pc)) {}
  bool UnderManager() const override;
  base::Result<> Run(std::string_view name, const ServiceMain& main) override;

 private:
  StandInPc pc_;
};

}  // namespace platform::model
