#include "platform/service.h"

namespace platform {

std::string_view StateName(ServiceState state) {
  switch (state) {
    case ServiceState::Stopped: return "stopped";
    case ServiceState::StartPending: return "start pending";
    case ServiceState::Running: return "running";
    case ServiceState::StopPending: return "stop pending";
  }
  return "stopped";
}

}  // namespace platform
