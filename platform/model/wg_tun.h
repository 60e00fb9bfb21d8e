#pragma once

// A tunnel adapter of the driver model that runs for real: the project's own WireGuard device
// on a TUN interface inside a network namespace, so nothing of the machine's own network is
// touched. The device's UDP sockets are opened inside that namespace too.

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "platform/net.h"
#include "platform/wg_driver.h"

namespace platform::model {

class LiveTunnel {
 public:
  virtual ~LiveTunnel() = default;
  virtual base::Result<> Configure(const WgInterface& config) = 0;
  // Fills each peer's counters from the device.
  virtual void Counters(WgInterface& config) = 0;
  // The TUN interface's name.
  virtual std::string Name() const = 0;
};

// A namespace name that names nothing but an entry of the system's namespace folder.
bool PlainNamespaceName(const std::string& name);
// Whether this process may make TUN interfaces in other namespaces.
bool TunAllowed();
// Makes the TUN interface in the namespace and starts the device on it with the configuration.
base::Result<std::unique_ptr<LiveTunnel>> StartTun(const std::string& netns, const base::Clock& clock,
                                                   const WgInterface& config);

// The IP configuration of a live tunnel's interface. Only IPv4 addresses are set there.
base::Result<> TunAddresses(const std::string& netns, const std::string& name, const std::vector<Prefix>& addresses);
base::Result<> TunRoute(const std::string& netns, const std::string& name, const Prefix& destination);
base::Result<> TunMtu(const std::string& netns, const std::string& name, uint32_t mtu);

}  // namespace platform::model
