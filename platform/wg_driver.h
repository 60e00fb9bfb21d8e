#pragma once

// The WireGuard kernel driver: tunnel adapters made by name, tunnel type and a requested
// identifier, each configured with one block (the interface, its peers, each peer's allowed
// addresses) and switched on or off. An adapter lives as long as its object (and its process):
// closing it removes it with its addresses and routes.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/error.h"
#include "platform/net.h"
#include "platform/guid.h"

namespace platform {

// Which fields of an interface record are meant.
enum WgInterfaceFlag : uint32_t {
  kWgHasPrivateKey = 1 << 0,
  kWgHasListenPort = 1 << 1,
  kWgReplacePeers = 1 << 2,
};

// Which fields of a peer record are meant.
enum WgPeerFlag : uint32_t {
  kWgHasPublicKey = 1 << 0,
  kWgHasPresharedKey = 1 << 1,
  kWgHasKeepalive = 1 << 2,
  kWgHasEndpoint = 1 << 3,
  kWgReplaceAllowed = 1 << 4,
};

struct WgPeer {
  uint32_t flags = 0;
  base::Key32 publicKey{};
  base::Key32 presharedKey{};
  uint16_t keepalive = 0;  // seconds
  AddrPort endpoint;
  std::vector<Prefix> allowed;
  // Reported by the driver only.
  uint64_t rxBytes = 0;
  uint64_t txBytes = 0;
  uint64_t lastHandshake = 0;  // 100-nanosecond intervals since 1601-01-01 UTC; 0 for none
};

struct WgInterface {
  uint32_t flags = 0;
  uint16_t listenPort = 0;
  base::Key32 privateKey{};
  std::vector<WgPeer> peers;
};

class WgAdapter {
 public:
  // Removes the adapter.
  virtual ~WgAdapter() = default;
  // The interface number by which the IP configuration addresses it.
  virtual uint64_t Luid() const = 0;
  virtual base::Result<> SetConfiguration(const WgInterface& config) = 0;
  virtual base::Result<WgInterface> GetConfiguration() = 0;
  virtual base::Result<> SetUp(bool up) = 0;
};

class WgDriver {
 public:
  virtual ~WgDriver() = default;
  // Loads the driver's library; the library's own failure text when it cannot be used.
  virtual base::Result<> Load() = 0;
  virtual base::Result<std::unique_ptr<WgAdapter>> CreateAdapter(std::string_view name, std::string_view tunnelType,
                                                                 const Guid& requested) = 0;
};

}  // namespace platform
