#pragma once

// The IP configuration of a network interface, addressed by its interface number (LUID):
// addresses, routes, the interface's metric and packet size per family, and name servers. An
// interface that does not exist gives a not-found error.

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "platform/net.h"

namespace platform {

enum class IpFamily { V4, V6 };

struct InterfaceSettings {
  bool automaticMetric = true;
  uint32_t metric = 0;
  uint32_t mtu = 0;  // 0 leaves the packet size as it is
};

class IpConfig {
 public:
  virtual ~IpConfig() = default;
  // Replaces every address of the interface, of both families.
  virtual base::Result<> SetAddresses(uint64_t luid, const std::vector<Prefix>& addresses) = 0;
  virtual base::Result<> AddRoute(uint64_t luid, const Prefix& destination, const Address& nextHop,
                                  uint32_t metric) = 0;
  virtual base::Result<> SetInterface(uint64_t luid, IpFamily family, const InterfaceSettings& settings) = 0;
  // Replaces the family's name servers; no search domains.
  virtual base::Result<> SetNameServers(uint64_t luid, IpFamily family, const std::vector<Address>& servers) = 0;
};

}  // namespace platform
