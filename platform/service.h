#pragma once

// The service manager as a service sees it: whether this process was started by it, and a
// session that hands the running service its control requests and takes its status reports.
// The manager's own side (install, start, stop, query) is for tools and tests.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace platform {

enum class ServiceState { Stopped, StartPending, Running, StopPending };
enum class ServiceControl { Stop, Shutdown, Interrogate };

// How a service ended: a service-specific code, or a code of the system's own.
struct ServiceExit {
  bool serviceSpecific = false;
  uint32_t code = 0;
};

class ServiceSession {
 public:
  virtual ~ServiceSession() = default;
  // The next control request, waiting at most `wait`; nothing when none came.
  virtual std::optional<ServiceControl> NextControl(base::Duration wait) = 0;
  // Makes the NextControl in progress, or else the next one, return nothing at once; safe from
  // any thread. A service that ends on its own wakes its control loop so, instead of polling.
  virtual void Wake() = 0;
  // Tells the manager the service's state and whether it takes stop and shutdown now.
  virtual void Report(ServiceState state, bool acceptsStop) = 0;
};

// The controls a session has taken from the manager, waiting for the service's control loop:
// what a session's NextControl and Wake are made of. Safe from any thread.
class ControlQueue {
 public:
  std::optional<ServiceControl> Next(base::Duration wait);
  void Wake();
  void Put(ServiceControl control);

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<ServiceControl> queue_;
  bool woken_ = false;
};

using ServiceMain = std::function<ServiceExit(ServiceSession&)>;

class ServiceDispatcher {
 public:
  virtual ~ServiceDispatcher() = default;
  // Whether the service manager started this process; false when that cannot be told.
  virtual bool UnderManager() const = 0;
  // Runs the named service until `main` returns; the manager then sees it stopped with the
  // exit `main` gave.
  virtual base::Result<> Run(std::string_view name, const ServiceMain& main) = 0;
};

// What the manager knows of one service.
struct ServiceStatus {
  ServiceState state = ServiceState::Stopped;
  bool acceptsStop = false;
  ServiceExit exit;  // meaningful once stopped
};

// The manager's side, for tools and tests.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Registers the service with its program; installing again replaces the program.
  virtual base::Result<> Install(std::string_view name, std::string_view program) = 0;
  // Starts the service and waits until it reports running or has stopped again.
  virtual base::Result<ServiceStatus> Start(std::string_view name, base::Duration timeout) = 0;
  // Asks the service to stop and waits until it has.
  virtual base::Result<ServiceStatus> Stop(std::string_view name, base::Duration timeout) = 0;
  virtual base::Result<ServiceStatus> Query(std::string_view name) = 0;
};

std::string_view StateName(ServiceState state);

}  // namespace platform
