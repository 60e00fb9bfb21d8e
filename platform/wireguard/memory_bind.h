#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/wireguard/bind.h"

namespace platform::wireguard {

// An in-process network for tests: datagrams sent to an endpoint wait in its inbox.
// A test either pumps inboxes itself (TakeNext) or lets binds made with receivers deliver them.
class MemoryNetwork {
 public:
  void Post(const Endpoint& to, Datagram d);
  std::optional<Datagram> TakeNext(const Endpoint& at);
  // Blocks until a datagram arrives at `at` or the inbox is closed.
  std::optional<Datagram> Wait(const Endpoint& at);
  void CloseInbox(const Endpoint& at);
  void OpenInbox(const Endpoint& at);
  // While set, everything posted is lost (a cut cable).
  void SetDropping(bool drop);
  size_t Pending(const Endpoint& at);

 private:
  struct Inbox {
    std::deque<Datagram> queue;
    bool closed = false;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Inbox> inboxes_;
  bool dropping_ = false;
};

class MemoryBind final : public Bind {
 public:
  // With receivers false, Open hands the device no receive function and the test delivers.
  MemoryBind(std::shared_ptr<MemoryNetwork> net, Endpoint self, bool receivers = false)
      : net_(std::move(net)), self_(self), receivers_(receivers) {}

  base::Result<Opened> Open(uint16_t port) override;
  base::Result<void> Close() override;
  base::Result<void> Send(std::span<const std::string> packets, const Endpoint& to) override;

  const Endpoint& Self() const { return self_; }

 private:
  std::shared_ptr<MemoryNetwork> net_;
  Endpoint self_;
  bool receivers_;
};

}  // namespace platform::wireguard
