#pragma once

#include <memory>
#include <mutex>

#include "platform/wireguard/bind.h"

namespace platform::wireguard {

// The plain carrier: one UDP socket of the machine (platform/net.h) for IPv4 and, where the
// machine has IPv6, one for IPv6 on the same port.
class UdpBind final : public Bind {
 public:
  UdpBind() = default;
  ~UdpBind() override;

  base::Result<Opened> Open(uint16_t port) override;
  base::Result<void> Close() override;
  base::Result<void> Send(std::span<const std::string> packets, const Endpoint& to) override;

  struct Sockets;

 private:
  std::mutex mu_;
  std::shared_ptr<Sockets> sockets_;
};

}  // namespace platform::wireguard
