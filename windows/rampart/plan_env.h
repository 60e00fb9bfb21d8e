#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "windows/rampart/filter.h"
#include "windows/rampart/holds.h"

namespace windows::rampart {

// An IP address (a single-host prefix) and a port.
struct Endpoint {
  std::optional<Prefix> Address;  // unset: no usable address
  uint16_t Port = 0;              // 0: no usable port

  // Both an address and a port: a permit for port 0 would open every port of the host.
  bool Usable() const { return Address.has_value() && Port != 0; }
};

// What the filter plan needs from outside the book, filled by the service core.
struct PlanEnv {
  std::string Self;                    // application path of the service's own program
  std::string Svchost;                 // application path of Windows' svchost.exe
  std::vector<std::string> Updaters;   // every updater program found
  rampart::UpdaterKinds UpdaterKinds;  // the same paths by held-update kind
  Endpoint Server;                     // the chosen VPN endpoint; unusable: no usable server
  uint16_t WebPort = 0;                // the server's web port for the relay path; 0 when there is none
  bool LinkUp = false;                 // the tunnel adapter exists
  std::vector<Prefix> Addresses;       // the tunnel's own addresses from the VPN profile
};

// The local networks that stay reachable while the kill switch is closed, when the book allows
// it; a prefix's position is the number in its k:local: and h:local: keys.
const std::array<Prefix, 8>& LocalNets();

}  // namespace windows::rampart
