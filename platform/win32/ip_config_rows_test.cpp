#include "platform/win32/ip_config_rows.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace platform::win32 {
namespace ip_config_rows_test {

constexpr uint64_t kLuid = uint64_t{53} << 48 | uint64_t{1} << 24;

std::vector<uint8_t> bytesOf(const SOCKADDR_INET& s) {
  const auto* p = s.si_family == AF_INET ? reinterpret_cast<const uint8_t*>(&s.Ipv4.sin_addr)
                                         : reinterpret_cast<const uint8_t*>(&s.Ipv6.sin6_addr);
  return {p, p + (s.si_family == AF_INET ? 4 : 16)};
}

TEST(IpConfigRows, AnAddressRowIsAManualAddressForEver) {
  struct Case {
    const char* prefix;
    ADDRESS_FAMILY family;
    std::vector<uint8_t> bytes;
    UINT8 length;
  } cases[] = {
      {"10.8.0.2/32", AF_INET, {10, 8, 0, 2}, 32},
      {"fd00::2/64", AF_INET6, {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 64},
  };
  for (const auto& c : cases) {
    Prefix p = *ParsePrefix(c.prefix);
    MIB_UNICASTIPADDRESS_ROW row{};
    SetAddressRow(row, kLuid, p);
    EXPECT_EQ(row.Address.si_family, c.family) << c.prefix;
    EXPECT_EQ(bytesOf(row.Address), c.bytes) << c.prefix;
    EXPECT_EQ(row.InterfaceLuid.Value, kLuid);
    EXPECT_EQ(row.InterfaceIndex, 0u);  // the system finds it by the number
    EXPECT_EQ(row.PrefixOrigin, IpPrefixOriginManual);
    EXPECT_EQ(row.SuffixOrigin, IpSuffixOriginManual);
    EXPECT_EQ(row.ValidLifetime, 0xffffffffu);
    EXPECT_EQ(row.PreferredLifetime, 0xffffffffu);
    EXPECT_EQ(row.OnLinkPrefixLength, c.length);
    EXPECT_FALSE(row.SkipAsSource);
    EXPECT_EQ(row.DadState, IpDadStatePreferred);
    EXPECT_EQ(PrefixOf(row), p) << c.prefix;
  }
}

TEST(IpConfigRows, ARouteRowGoesThroughTheInterface) {
  struct Case {
    const char* destination;
    Address nextHop;
    uint32_t metric;
    ADDRESS_FAMILY family;
    UINT8 length;
  } cases[] = {
      {"0.0.0.0/0", Address::V4({0, 0, 0, 0}), 0, AF_INET, 0},
      {"::/0", Address::V6({}), 0, AF_INET6, 0},
      {"10.20.0.0/16", Address(), 5, AF_INET, 16},  // no next hop: the family's unspecified one
  };
  for (const auto& c : cases) {
    MIB_IPFORWARD_ROW2 row{};
    SetRouteRow(row, kLuid, *ParsePrefix(c.destination), c.nextHop, c.metric);
    EXPECT_EQ(row.InterfaceLuid.Value, kLuid);
    EXPECT_EQ(row.DestinationPrefix.Prefix.si_family, c.family) << c.destination;
    EXPECT_EQ(row.DestinationPrefix.PrefixLength, c.length) << c.destination;
    EXPECT_EQ(AddressOf(row.DestinationPrefix.Prefix), ParsePrefix(c.destination)->address);
    EXPECT_EQ(row.NextHop.si_family, c.family) << c.destination;
    EXPECT_EQ(bytesOf(row.NextHop), std::vector<uint8_t>(c.family == AF_INET ? 4 : 16, 0));
    EXPECT_EQ(row.Metric, c.metric);
    EXPECT_EQ(row.Protocol, RouteProtocolNetMgmt);
    EXPECT_EQ(row.Origin, NlroManual);
    EXPECT_EQ(row.ValidLifetime, 0xffffffffu);
    EXPECT_EQ(row.PreferredLifetime, 0xffffffffu);
    EXPECT_EQ(row.SitePrefixLength, 0);
  }
}

TEST(IpConfigRows, SettingsChangeOnlyMetricAndPacketSize) {
  struct Case {
    IpFamily family;
    InterfaceSettings settings;
    BOOLEAN automatic;
    ULONG metric, mtu, sitePrefix;
  } cases[] = {
      {IpFamily::V4, {false, 0, 1380}, FALSE, 0, 1380, 0},  // the system refuses a site prefix on IPv4
      {IpFamily::V6, {false, 0, 1380}, FALSE, 0, 1380, 64},
      {IpFamily::V4, {true, 0, 0}, TRUE, 0, 1500, 0},  // no packet size: left as it is
      {IpFamily::V6, {false, 7, 0}, FALSE, 7, 1500, 64},
  };
  for (const auto& c : cases) {
    MIB_IPINTERFACE_ROW row = InterfaceRowFor(kLuid, c.family);
    EXPECT_EQ(row.Family, c.family == IpFamily::V4 ? AF_INET : AF_INET6);
    EXPECT_EQ(row.InterfaceLuid.Value, kLuid);
    // As the system reads it back.
    row.UseAutomaticMetric = TRUE;
    row.Metric = 25;
    row.NlMtu = 1500;
    row.SitePrefixLength = 64;
    row.ForwardingEnabled = TRUE;
    ApplySettings(row, c.settings);
    EXPECT_EQ(row.UseAutomaticMetric, c.automatic);
    EXPECT_EQ(row.Metric, c.metric);
    EXPECT_EQ(row.NlMtu, c.mtu);
    EXPECT_EQ(row.SitePrefixLength, c.sitePrefix);
    EXPECT_TRUE(row.ForwardingEnabled);
  }
}

// The record as SetInterfaceDnsSettings reads it on x64.
static_assert(offsetof(DnsInterfaceSettings, Flags) == 8);
static_assert(offsetof(DnsInterfaceSettings, Domain) == 16);
static_assert(offsetof(DnsInterfaceSettings, NameServer) == 24);
static_assert(offsetof(DnsInterfaceSettings, SearchList) == 32);
static_assert(offsetof(DnsInterfaceSettings, RegistrationEnabled) == 40);
static_assert(offsetof(DnsInterfaceSettings, ProfileNameServer) == 56);
static_assert(sizeof(DnsInterfaceSettings) == 64);

TEST(IpConfigRows, NameServersReplaceTheFamilysListWithoutSearchDomains) {
  auto v4 = DnsSettingsFor(IpFamily::V4, {*ParseAddress("10.8.0.1"), *ParseAddress("1.1.1.1")});
  ASSERT_TRUE(v4);
  const auto& s = (*v4)->settings;
  EXPECT_EQ(s.Version, 1u);
  EXPECT_EQ(s.Flags, 0x6u);  // name servers and search list, IPv4
  EXPECT_EQ(std::wstring(s.NameServer), L"10.8.0.1,1.1.1.1");
  EXPECT_EQ(std::wstring(s.SearchList), L"");
  EXPECT_EQ(s.Domain, nullptr);
  EXPECT_EQ(s.ProfileNameServer, nullptr);

  auto v6 = DnsSettingsFor(IpFamily::V6, {*ParseAddress("fd00::1")});
  ASSERT_TRUE(v6);
  EXPECT_EQ((*v6)->settings.Flags, 0x7u);
  EXPECT_EQ(std::wstring((*v6)->settings.NameServer), L"fd00::1");

  EXPECT_FALSE(DnsSettingsFor(IpFamily::V6, {*ParseAddress("10.8.0.1")}));
}

}  // namespace ip_config_rows_test
}  // namespace platform::win32
