#pragma once

// The service states in the manager's numbers, both ways; both sides of the manager use them.

#include "base/windows_api.h"

#include "platform/service.h"

namespace platform::win32 {

inline DWORD ManagerState(ServiceState state) {
  switch (state) {
    case ServiceState::Stopped: return SERVICE_STOPPED;
    case ServiceState::StartPending: return SERVICE_START_PENDING;
    case ServiceState::Running: return SERVICE_RUNNING;
    case ServiceState::StopPending: return SERVICE_STOP_PENDING;
  }
  return SERVICE_STOPPED;
}

// Paused and its pending states count as running: the service's process is there.
inline ServiceState StateOf(DWORD managerState) {
  switch (managerState) {
    case SERVICE_STOPPED: return ServiceState::Stopped;
    case SERVICE_START_PENDING: return ServiceState::StartPending;
    case SERVICE_STOP_PENDING: return ServiceState::StopPending;
    default: return ServiceState::Running;
  }
}

}  // namespace platform::win32
