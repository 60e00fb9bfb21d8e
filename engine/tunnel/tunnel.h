#pragma once

// A complete WireGuard tunnel inside this process, for one request or one enrolment: a
// user-space WireGuard device joined to a user-space TCP/IP stack. Connections through it
// exist only in the process; the machine's routes, name servers and firewall are untouched.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "engine/tunnel/config.h"
#include "platform/netstack/stack.h"
#include "platform/stream.h"
#include "platform/wireguard/bind.h"
#include "platform/wireguard/device.h"

namespace engine::tunnel {

struct TunnelStats {
  uint64_t received = 0;
  uint64_t sent = 0;
  base::Time lastHandshake;  // the zero time when there was none
};

struct TunnelOptions {
  const base::Clock* clock = nullptr;  // required; must outlive the tunnel
  // The packet carrier; the plain UDP carrier when not given.
  std::shared_ptr<platform::wireguard::Bind> bind;
  // Error lines of the device, each prefixed "vpn: ".
  std::function<void(std::string_view line)> logError;
};

// The device's configuration in the "set" form of the userspace configuration protocol.
std::string DeviceConfig(const std::string& privateHex, const std::string& serverHex,
                         const std::string& presharedHex, const Config& config);
// Received and sent bytes and the last handshake from the device's counters; the handshake
// time is shown in the zone `offset` (whole seconds).
TunnelStats StatsOf(const platform::wireguard::Device::Traffic& traffic, int offset);

class Tunnel {
 public:
  // Builds and starts a tunnel from the profile; the first failure ends it with a sentence
  // and leaves nothing running.
  static base::Result<std::unique_ptr<Tunnel>> Up(Config config, TunnelOptions options);
  ~Tunnel();
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

  // A TCP connection through the tunnel to a numeric address and port.
  base::Result<std::unique_ptr<platform::Stream>> Dial(std::string_view address, uint16_t port, base::Time deadline);
  // Dial as the HTTP clients take it.
  platform::Dial Dialer();
  TunnelStats Stats() const;
  // Closes the stack, then the device with its sockets. Only the first call does anything.
  void Close();

 private:
  Tunnel() = default;

  const base::Clock* clock_ = nullptr;
  std::unique_ptr<platform::wireguard::Device> dev_;
  std::unique_ptr<platform::netstack::Stack> net_;
  std::once_flag once_;
};

}  // namespace engine::tunnel
