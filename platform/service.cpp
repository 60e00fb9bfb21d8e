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

std::optional<ServiceControl> ControlQueue::Next(base::Duration wait) {
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, wait, [&] { return !queue_.empty() || woken_; }) || queue_.empty()) {
    woken_ = false;
    return std::nullopt;
  }
  ServiceControl c = queue_.front();
  queue_.pop_front();
  return c;
}

void ControlQueue::Wake() {
  std::lock_guard lock(mu_);
  woken_ = true;
  changed_.notify_all();
}

void ControlQueue::Put(ServiceControl control) {
  std::lock_guard lock(mu_);
  queue_.push_back(control);
  changed_.notify_all();
}

}  // namespace platform
