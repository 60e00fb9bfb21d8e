#include "platform/wireguard/memory_bind.h"

namespace platform::wireguard {

void MemoryNetwork::Post(const Endpoint& to, Datagram d) {
  {
    std::lock_guard lock(mu_);
    if (dropping_) return;
    auto& box = inboxes_[to.ToString()];
    if (box.closed) return;
    box.queue.push_back(std::move(d));
  }
  cv_.notify_all();
}

std::optional<Datagram> MemoryNetwork::TakeNext(const Endpoint& at) {
  std::lock_guard lock(mu_);
  auto& box = inboxes_[at.ToString()];
  if (box.queue.empty()) return std::nullopt;
  Datagram d = std::move(box.queue.front());
  box.queue.pop_front();
  return d;
}

std::optional<Datagram> MemoryNetwork::Wait(const Endpoint& at) {
  std::unique_lock lock(mu_);
  auto& box = inboxes_[at.ToString()];
  cv_.wait(lock, [&] { return box.closed || !box.queue.empty(); });
  if (box.queue.empty()) return std::nullopt;
  Datagram d = std::move(box.queue.front());
  box.queue.pop_front();
  return d;
}

void MemoryNetwork::CloseInbox(const Endpoint& at) {
  {
    std::lock_guard lock(mu_);
    inboxes_[at.ToString()].closed = true;
  }
  cv_.notify_all();
}

void MemoryNetwork::OpenInbox(const Endpoint& at) {
  std::lock_guard lock(mu_);
  inboxes_[at.ToString()].closed = false;
}

void MemoryNetwork::SetDropping(bool drop) {
  std::lock_guard lock(mu_);
  dropping_ = drop;
}

size_t MemoryNetwork::Pending(const Endpoint& at) {
  std::lock_guard lock(mu_);
  return inboxes_[at.ToString()].queue.size();
}

base::Result<Bind::Opened> MemoryBind::Open(uint16_t) {
  net_->OpenInbox(self_);
  Opened opened;
  opened.port = self_.port;
  if (receivers_) {
    opened.receivers.push_back([net = net_, self = self_]() -> base::Result<Datagram> {
      auto d = net->Wait(self);
      if (!d) return base::Fail(BindClosed());
      return std::move(*d);
    });
  }
  return opened;
}

base::Result<void> MemoryBind::Close() {
  net_->CloseInbox(self_);
  return {};
}

base::Result<void> MemoryBind::Send(std::span<const std::string> packets, const Endpoint& to) {
  for (const auto& p : packets) net_->Post(to, Datagram{p, self_});
  return {};
}

}  // namespace platform::wireguard
