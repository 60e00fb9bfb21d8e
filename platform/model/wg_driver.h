#pragma once

// The WireGuard driver of the stand-in PC and the IP configuration of its adapters (state in
// network/adapters.json, see network_state.h). An adapter is removed when its object is
// destroyed or its process ends. With a network namespace named in the state (SetNamespace)
// and the rights to enter it, an adapter that is switched on runs the project's own WireGuard
// device on a TUN interface in that namespace, so a real peer sees real handshakes and the
// adapter reports real counters; otherwise it keeps state only and reports the counters the
// state holds (SetCounters).

#include <cstdint>
#include <memory>
#include <string>

#include "base/time.h"
#include "platform/ip_config.h"
#include "platform/model/network_state.h"
#include "platform/model/owner.h"
#include "platform/stand_in_pc.h"
#include "platform/wg_driver.h"

namespace platform::model {

class ModelWgDriver final : public platform::WgDriver {
 public:
  ModelWgDriver(StandInPc pc, const base::Clock& clock, ProcessOwner owner = ProcessOwner::Self());

  base::Result<> Load() override;
  base::Result<std::unique_ptr<WgAdapter>> CreateAdapter(std::string_view name, std::string_view tunnelType,
                                                         const Guid& requested) override;

  // For tests and the PC tool.
  base::Result<> SetMissing(bool missing);
  base::Result<> SetNamespace(std::string netns);
  base::Result<> SetCounters(uint64_t luid, uint64_t handshake, uint64_t rx, uint64_t tx);
  base::Result<NetworkRecord> State();

 private:
  StandInPc pc_;
  const base::Clock& clock_;
  ProcessOwner owner_;
};

class ModelIpConfig final : public platform::IpConfig {
 public:
  explicit ModelIpConfig(StandInPc pc);

  base::Result<> SetAddresses(uint64_t luid, const std::vector<Prefix>& addresses) override;
  base::Result<> AddRoute(uint64_t luid, const Prefix& destination, const Address& nextHop, uint32_t metric) override;
  base::Result<> SetInterface(uint64_t luid, IpFamily family, const InterfaceSettings& settings) override;
  base::Result<> SetNameServers(uint64_t luid, IpFamily family, const std::vector<Address>& servers) override;

 private:
  base::Result<> change(uint64_t luid, const std::function<base::Result<>(AdapterRecord&)>& edit);

  StandInPc pc_;
};

}  // namespace platform::model
