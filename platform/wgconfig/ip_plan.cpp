#include "platform/wgconfig/ip_plan.h"

#include <algorithm>

namespace platform::wgconfig {
namespace {

const Prefix* byAddress(const std::vector<Prefix>& list, const Address& a) {
  auto it = std::ranges::find_if(list, [&](const Prefix& p) { return p.address == a; });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

AddressChanges PlanAddresses(const std::vector<Prefix>& have, const std::vector<Prefix>& want) {
  AddressChanges out;
  for (const auto& held : have) {
    const Prefix* wanted = byAddress(want, held.address);
    if (!wanted || wanted->bits != held.bits) out.remove.push_back(held);
  }
  for (const auto& wanted : want) {
    if (byAddress(out.add, wanted.address)) continue;
    const Prefix* held = byAddress(have, wanted.address);
    if (!held || held->bits != wanted.bits) out.add.push_back(wanted);
  }
  return out;
}

base::Result<std::string> NameServerList(IpFamily family, const std::vector<Address>& servers) {
  std::string out;
  for (const auto& s : servers) {
    if (!s.Valid() || s.IsV4() != (family == IpFamily::V4)) {
      return base::Fail("ip config: a name server of the other family");
    }
    if (!out.empty()) out += ',';
    out += s.ToString();
  }
  return out;
}

}  // namespace platform::wgconfig
