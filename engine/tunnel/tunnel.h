#pragma once

// A complete WireGuard tunnel inside this process, for one request or one enrolment: a
// user-space WireGuard device joined to a user-space TCP/IP stack. Connections through it
// exist only in the process; the machine's routes, name servers and firewall are untouched.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/stop.h"
#include "base/time.h"
#include "engine/tunnel/config.h"
#include "engine/tunnel/path_watch.h"
#include "engine/tunnel/web_bind.h"
#include "platform/netstack/stack.h"
#include "platform/stream.h"
#include "platform/wireguard/bind.h"
#include "platform/wireguard/device.h"

namespace engine::tunnel {

struct TunnelOptions {
  const base::Clock* clock = nullptr;  // required; must outlive the tunnel
  // The UDP packet carrier; the plain one when not given. When the profile names a web
  // relay, the web carrier wraps it.
  std::shared_ptr<platform::wireguard::Bind> bind;
  // Error lines of the device, each prefixed "vpn: ".
  std::function<void(std::string_view line)> logError;
  // The web way's timings. With watchEvery zero no watcher task runs and the owner calls
  // Watch itself, which is how tests on a fake clock step it.
  WebTimings web = {};
  // Opens the TCP connection to the web relay; relay::DialPlain when not given.
  relay::DialFunc webDial = nullptr;
};

// The device's configuration in the "set" form of the userspace configuration protocol.
std::string DeviceConfig(const std::string& privateHex, const std::string& serverHex, const std::string& presharedHex,
                         const Config& config);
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
  // Ends the path watcher, then closes the stack and the device with its sockets (and, on
  // the web way, its TCP connection). Only the first call does anything.
  void Close();

  // Whether packets go by the web relay now; false for a tunnel without one.
  bool OnWeb() const;
  // One look of the path watcher: switches between UDP and the web relay when the traffic
  // says so. The watcher task calls it at every tick; nothing for a tunnel without a relay.
  void Watch();

 private:
  Tunnel() = default;
  void backToUsual();
  void watchLoop();

  const base::Clock* clock_ = nullptr;
  std::unique_ptr<platform::wireguard::Device> dev_;
  std::unique_ptr<platform::netstack::Stack> net_;
  std::shared_ptr<WebBind> bind_;  // none without a web relay

  std::mutex mu_;  // wayFrom_ and cameBack_
  base::Time wayFrom_;
  bool cameBack_ = false;

  std::mutex watchMu_;  // the watcher's own memory; Watch may also be called by the owner
  std::optional<PathWatch> watch_;
  base::Duration watchEvery_{0};
  base::StopSource watchStop_;
  std::thread watcher_;
  std::once_flag once_;
};

}  // namespace engine::tunnel
