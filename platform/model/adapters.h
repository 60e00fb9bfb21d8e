#pragma once

// The stand-in PC's own network adapters (not the tunnel), kept in network/lan.json:
//   [{"name":"Ethernet","up":true,"loopback":false,"dns":["192.0.2.53","fe80::1"]}]
// A missing file is a PC with no adapters. Each adapter takes 600 bytes of the caller's
// buffer and each name server 64 more, as Windows' own list grows with its entries.

#include "base/json_fields.h"
#include "platform/adapters.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

struct LanAdapter {
  std::string name;
  bool up = false;
  bool loopback = false;
  base::List<std::string> dns;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &LanAdapter::name), Field("up", &LanAdapter::up),
                      Field("loopback", &LanAdapter::loopback), Field("dns", &LanAdapter::dns)};
  }
};

class ModelAdapters final : public platform::Adapters {
 public:
  explicit ModelAdapters(StandInPc pc) : pc_(std::move(pc)) {}
  base::Result<AdapterList> List(uint32_t bufferSize) const override;
  // Replaces the PC's adapters.
  base::Result<> Set(const std::vector<LanAdapter>& adapters);

 private:
  StandInPc pc_;
};

}  // namespace platform::model
