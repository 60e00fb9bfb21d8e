#include "platform/win32/ip_config.h"

#include <gtest/gtest.h>

#include "platform/win32/ip_config_fake.h"

#include <cstring>
#include <string>
#include <vector>

namespace platform::win32 {
namespace ip_config_test {

constexpr uint64_t kLuid = FakeIpHelper::kLuid;

std::vector<std::string> texts(const std::vector<MIB_UNICASTIPADDRESS_ROW>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(PrefixOf(r).ToString());
  return out;
}

MIB_UNICASTIPADDRESS_ROW heldRow(const char* prefix) {
  MIB_UNICASTIPADDRESS_ROW row{};
  SetAddressRow(row, kLuid, *ParsePrefix(prefix));
  return row;
}

TEST(Win32IpConfig, AddressesReplaceWhatTheInterfaceHeld) {
  FakeIpHelper sys;
  sys.interfaces[0].Family = AF_INET;
  sys.held = {heldRow("169.254.3.3/16"), heldRow("10.8.0.2/32")};
  Win32IpConfig ip(sys.Calls());
  ASSERT_TRUE(ip.SetAddresses(kLuid, {*ParsePrefix("10.8.0.2/32"), *ParsePrefix("fd00::2/128")}));
  EXPECT_EQ(sys.writes, (std::vector<std::string>{"remove 169.254.3.3/16", "add fd00::2/128"}));
  EXPECT_EQ(texts(sys.held), (std::vector<std::string>{"10.8.0.2/32", "fd00::2/128"}));
  // The new row was made by the system's initialiser, then given what the plan sets.
  EXPECT_EQ(sys.madeAddresses, 1);
  const MIB_UNICASTIPADDRESS_ROW& added = sys.held.back();
  EXPECT_EQ(added.InterfaceLuid.Value, kLuid);
  EXPECT_EQ(added.PrefixOrigin, IpPrefixOriginManual);
  EXPECT_EQ(added.ValidLifetime, 0xffffffffu);
  EXPECT_EQ(static_cast<unsigned char>(added.SkipAsSource), FakeIpHelper::kDefault) << "left to the system";
  EXPECT_EQ(added.ScopeId.Value, 0x5a5a5a5au) << "left to the system";

  sys.writes.clear();
  ASSERT_TRUE(ip.SetAddresses(kLuid, {}));
  EXPECT_EQ(sys.writes, (std::vector<std::string>{"remove 10.8.0.2/32", "remove fd00::2/128"}));
  EXPECT_TRUE(sys.held.empty());
}

TEST(Win32IpConfig, RoutesSettingsAndNameServersReachTheSystem) {
  FakeIpHelper sys;
  sys.interfaces[0].Family = AF_INET;
  sys.interfaces[0].NlMtu = 1500;
  sys.interfaces[0].UseAutomaticMetric = TRUE;
  sys.interfaces[0].ForwardingEnabled = TRUE;
  sys.interfaces[1].Family = AF_INET6;
  Win32IpConfig ip(sys.Calls());
  ASSERT_TRUE(ip.AddRoute(kLuid, *ParsePrefix("0.0.0.0/0"), Address::V4({0, 0, 0, 0}), 0));
  auto again = ip.AddRoute(kLuid, *ParsePrefix("0.0.0.0/0"), Address::V4({0, 0, 0, 0}), 0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().What(), "ip config: the route 0.0.0.0/0 exists already");
  // Each route row was made by the system's initialiser: what the plan does not set (whether
  // the route is published, kept for ever, used for loopback) is the system's default.
  EXPECT_EQ(sys.madeRoutes, 2);
  ASSERT_EQ(sys.routes.size(), 1u);
  const MIB_IPFORWARD_ROW2& route = sys.routes[0];
  EXPECT_EQ(route.InterfaceLuid.Value, kLuid);
  EXPECT_EQ(route.InterfaceIndex, 0u);
  EXPECT_EQ(route.Metric, 0u);
  EXPECT_EQ(route.Protocol, RouteProtocolNetMgmt);
  EXPECT_EQ(route.Origin, NlroManual);
  for (BOOLEAN left : {route.Loopback, route.AutoconfigureAddress, route.Publish, route.Immortal}) {
    EXPECT_EQ(static_cast<unsigned char>(left), FakeIpHelper::kDefault);
  }
  EXPECT_EQ(route.Age, 0x5a5a5a5au);
  ASSERT_TRUE(ip.SetInterface(kLuid, IpFamily::V4, {false, 0, 1380}));
  EXPECT_FALSE(sys.interfaces[0].UseAutomaticMetric);
  EXPECT_EQ(sys.interfaces[0].NlMtu, 1380u);
  EXPECT_TRUE(sys.interfaces[0].ForwardingEnabled);  // the rest of the row stays as the system read it
  ASSERT_TRUE(ip.SetNameServers(kLuid, IpFamily::V4, {*ParseAddress("10.8.0.1")}));
  EXPECT_EQ(sys.nameServers, L"10.8.0.1");
  EXPECT_EQ(sys.dnsFlags, kDnsSettingNameServer | kDnsSettingSearchList);
  EXPECT_EQ(sys.writes, (std::vector<std::string>{"route 0.0.0.0/0", "interface v4", "name servers"}));

  // A server of the other family is refused before any call.
  sys.writes.clear();
  EXPECT_FALSE(ip.SetNameServers(kLuid, IpFamily::V6, {*ParseAddress("10.8.0.1")}));
  EXPECT_TRUE(sys.writes.empty());
}

TEST(Win32IpConfig, FailuresNameTheInterfaceOrTheSystemsReason) {
  FakeIpHelper sys;
  Win32IpConfig ip(sys.Calls());
  constexpr uint64_t kOther = 0x35000002000000;
  struct Case {
    std::string what;
    base::Result<> got;
  } cases[] = {
      {"addresses", ip.SetAddresses(kOther, {*ParsePrefix("10.8.0.2/32")})},
      {"route", ip.AddRoute(kOther, *ParsePrefix("::/0"), Address::V6({}), 0)},
      {"settings", ip.SetInterface(kOther, IpFamily::V6, {})},
      {"name servers", ip.SetNameServers(kOther, IpFamily::V4, {})},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_TRUE(c.got.error().IsNotFound()) << c.what;
    EXPECT_EQ(c.got.error().What(), "ip config: no interface 0x35000002000000") << c.what;
  }
  // Before Windows 10 2004 the system lacks the name-server call.
  sys.failDns = ERROR_PROC_NOT_FOUND;
  auto old = ip.SetNameServers(kLuid, IpFamily::V4, {*ParseAddress("10.8.0.1")});
  ASSERT_FALSE(old);
  EXPECT_NE(old.error().What().find("ip config: set the IPv4 name servers: "), std::string::npos);
  EXPECT_NE(old.error().What().find("(error 127)"), std::string::npos) << old.error().What();
}

// The system's own IP helper, asked for the settings of an interface number no adapter has
// (a read, which needs no rights): the interface is unknown.
TEST(Win32IpConfigOnTheSystem, AnUnknownInterfaceIsNotFound) {
  Win32IpConfig ip;
  constexpr uint64_t kNone = uint64_t{53} << 48 | uint64_t{0xfffffe} << 24;
  auto r = ip.SetInterface(kNone, IpFamily::V4, {false, 0, 1380});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().IsNotFound()) << r.error().What();
}

}  // namespace ip_config_test
}  // namespace platform::win32
