#include "platform/model/adapters.h"

#include "base/json.h"
#include "platform/model/state_file.h"

namespace platform::model {

namespace {
constexpr uint32_t PerAdapter = 600, PerServer = 64;
}  // namespace

base::Result<AdapterList> ModelAdapters::List(uint32_t bufferSize) const {
  std::vector<LanAdapter> lan;
  auto text = ReadState(pc_.StatePath("network/lan.json"));
  if (text) {
    auto decoded = base::json::Decode<base::List<LanAdapter>>(*text);
    if (!decoded) return base::Fail(base::Wrap("network/lan.json", decoded.error()));
    lan = std::move(*decoded);
  } else if (!text.error().IsNotFound()) {
    return base::Fail(text.error());
  }
  AdapterList out;
  for (const LanAdapter& a : lan) {
    out.needed += PerAdapter + PerServer * static_cast<uint32_t>(a.dns.size());
    AdapterInfo info{a.name, a.up, a.loopback, {}};
    for (const std::string& s : a.dns) {
      if (auto addr = base::ParseAddress(s)) info.nameServers.push_back(*addr);
    }
    out.adapters.push_back(std::move(info));
  }
  if (bufferSize < out.needed) {
    out.fits = false;
    out.adapters.clear();
  }
  return out;
}

base::Result<> ModelAdapters::Set(const std::vector<LanAdapter>& adapters) {
  return WriteState(pc_.StatePath("network/lan.json"), base::json::Encode(base::List<LanAdapter>(adapters)));
}

}  // namespace platform::model
