#include "platform/win32/ip_config_rows.h"

#include <cstring>
#include <memory>

#include "platform/wgconfig/ip_plan.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

SOCKADDR_INET SocketAddressOf(const Address& a) {
  SOCKADDR_INET s;
  std::memset(&s, 0, sizeof s);
  if (a.IsV4()) {
    s.Ipv4.sin_family = AF_INET;
    std::memcpy(&s.Ipv4.sin_addr, a.Bytes().data(), 4);
  } else if (a.IsV6()) {
    s.Ipv6.sin6_family = AF_INET6;
    std::memcpy(&s.Ipv6.sin6_addr, a.Bytes().data(), 16);
  }
  return s;
}

Address AddressOf(const SOCKADDR_INET& s) {
  if (s.si_family == AF_INET) {
    return Address::FromBytes({reinterpret_cast<const uint8_t*>(&s.Ipv4.sin_addr), 4});
  }
  if (s.si_family == AF_INET6) {
    return Address::FromBytes({reinterpret_cast<const uint8_t*>(&s.Ipv6.sin6_addr), 16});
  }
  return {};
}

void SetAddressRow(MIB_UNICASTIPADDRESS_ROW& row, uint64_t luid, const Prefix& p) {
  row.Address = SocketAddressOf(p.address);
  row.InterfaceLuid.Value = luid;
  row.InterfaceIndex = 0;  // the system finds the interface by its number
  row.PrefixOrigin = IpPrefixOriginManual;
  row.SuffixOrigin = IpSuffixOriginManual;
  row.ValidLifetime = 0xffffffff;
  row.PreferredLifetime = 0xffffffff;
  row.OnLinkPrefixLength = static_cast<UINT8>(p.bits);
  row.DadState = IpDadStatePreferred;
}

Prefix PrefixOf(const MIB_UNICASTIPADDRESS_ROW& row) { return {AddressOf(row.Address), row.OnLinkPrefixLength}; }

void SetRouteRow(MIB_IPFORWARD_ROW2& row, uint64_t luid, const Prefix& destination, const Address& nextHop,
                 uint32_t metric) {
  row.InterfaceLuid.Value = luid;
  row.InterfaceIndex = 0;
  row.DestinationPrefix.Prefix = SocketAddressOf(destination.address);
  row.DestinationPrefix.PrefixLength = static_cast<UINT8>(destination.bits);
  row.NextHop = SocketAddressOf(nextHop);
  // A route through the interface itself names the unspecified address of its family.
  if (!nextHop.Valid()) row.NextHop.si_family = destination.address.IsV4() ? AF_INET : AF_INET6;
  row.SitePrefixLength = 0;
  row.ValidLifetime = 0xffffffff;
  row.PreferredLifetime = 0xffffffff;
  row.Metric = metric;
  row.Protocol = RouteProtocolNetMgmt;
  row.Origin = NlroManual;
}

MIB_IPINTERFACE_ROW InterfaceRowFor(uint64_t luid, IpFamily family) {
  MIB_IPINTERFACE_ROW row;
  std::memset(&row, 0, sizeof row);
  row.Family = family == IpFamily::V4 ? AF_INET : AF_INET6;
  row.InterfaceLuid.Value = luid;
  return row;
}

void ApplySettings(MIB_IPINTERFACE_ROW& row, const InterfaceSettings& settings) {
  row.UseAutomaticMetric = settings.automaticMetric ? TRUE : FALSE;
  row.Metric = settings.metric;
  if (settings.mtu > 0) row.NlMtu = settings.mtu;
  // The system reads the row back with a site prefix length it then refuses for IPv4.
  if (row.Family == AF_INET) row.SitePrefixLength = 0;
}

base::Result<std::unique_ptr<DnsSettingsRecord>> DnsSettingsFor(IpFamily family, const std::vector<Address>& servers) {
  auto list = wgconfig::NameServerList(family, servers);
  if (!list) return base::Fail(list.error());
  auto out = std::make_unique<DnsSettingsRecord>();
  out->nameServers = *Widen(*list);  // addresses are plain ASCII
  auto& s = out->settings;
  s.Version = kDnsSettingsVersion1;
  s.Flags = kDnsSettingNameServer | kDnsSettingSearchList | (family == IpFamily::V6 ? kDnsSettingIpv6 : 0);
  s.NameServer = out->nameServers.data();
  s.SearchList = out->searchList.data();
  return out;
}

}  // namespace platform::win32
