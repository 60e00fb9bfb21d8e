// The IP helper's headers (winsock2.h) must come before windows.h.
#include "platform/win32/ip_config.h"
#include "platform/win32/ip_config_fake.h"

#include <gtest/gtest.h>
#include "base/windows_api.h"

#include "base/encoding.h"
#include "platform/wgconfig/block.h"
#include "platform/win32/wg_driver.h"
#include "platform/win32/wg_library.h"
#include "windows/svc/link.h"
#include "windows/svc/link_test_profile.h"

namespace windows::svc {
namespace link_win32_test {

using platform::win32::FakeIpHelper;

std::string key(uint8_t fill) { return windows::svc::link_profile::LinkTestKey(fill); }
// The profile of the link's own tests on the stand-in PC, whose model records are the values
// expected here.
engine::tunnel::Config profile() { return windows::svc::link_profile::LinkTestProfile(); }

template <typename F>
F standIn(const char* name) {
  HMODULE m = ::GetModuleHandleW(L"wireguard.dll");
  return m ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(m, name))) : nullptr;
}

std::vector<std::string> addresses(const FakeIpHelper& sys) {
  std::vector<std::string> out;
  for (const auto& r : sys.held) out.push_back(platform::win32::PrefixOf(r).ToString());
  return out;
}

TEST(LinkOnWindows, AProfileConfiguresTheDriverAndInterfaceAsTheModelRecords) {
  FakeIpHelper sys;
  sys.luid = 0;
  sys.interfaces[0].Family = AF_INET;
  sys.interfaces[0].UseAutomaticMetric = TRUE;
  sys.interfaces[0].NlMtu = 1500;
  sys.interfaces[1].Family = AF_INET6;
  sys.interfaces[1].UseAutomaticMetric = TRUE;
  sys.interfaces[1].NlMtu = 1500;
  auto driver = std::make_shared<platform::win32::Win32WgDriver>();
  Link link(driver, std::make_shared<platform::win32::Win32IpConfig>(sys.Calls()), std::make_shared<base::FakeClock>());
  auto up = link.Up(profile());
  ASSERT_TRUE(up) << up.error().What();
  uint64_t luid = link.LUID();
  ASSERT_NE(luid, 0u);

  // The adapter: name, identifier, switched on.
  auto open = standIn<platform::win32::WgAdapterHandle(WINAPI*)(const wchar_t*)>("WireGuardOpenAdapter");
  auto luidOf = standIn<void(WINAPI*)(platform::win32::WgAdapterHandle, uint64_t*)>("WireGuardGetAdapterLUID");
  auto handle = open(L"Corvane");
  ASSERT_NE(handle, nullptr);
  uint64_t opened = 0;
  luidOf(handle, &opened);
  EXPECT_EQ(opened, luid);
  EXPECT_EQ(standIn<int(WINAPI*)(uint64_t)>("WgStandInState")(luid), platform::win32::kWgAdapterUp);

  // The configuration the driver holds, read from its block.
  auto get = standIn<BOOL(WINAPI*)(platform::win32::WgAdapterHandle, void*, DWORD*)>("WireGuardGetConfiguration");
  std::vector<uint64_t> block(128);
  DWORD bytes = static_cast<DWORD>(block.size() * 8);
  ASSERT_TRUE(get(handle, block.data(), &bytes));
  auto held = platform::wgconfig::DecodeBlock({reinterpret_cast<const uint8_t*>(block.data()), bytes});
  ASSERT_TRUE(held) << held.error().What();
  EXPECT_EQ(held->flags, platform::kWgHasPrivateKey | platform::kWgReplacePeers);
  EXPECT_EQ(held->privateKey[0], 1);
  ASSERT_EQ(held->peers.size(), 1u);
  const auto& peer = held->peers[0];
  EXPECT_EQ(peer.flags, platform::kWgHasPublicKey | platform::kWgHasEndpoint | platform::kWgReplaceAllowed |
                            platform::kWgHasKeepalive);
  EXPECT_EQ(peer.publicKey[0], 2);
  EXPECT_EQ(peer.keepalive, 25);
  EXPECT_EQ(peer.endpoint.ToString(), "203.0.113.7:51820");
  EXPECT_EQ(peer.allowed,
            (std::vector<platform::Prefix>{*platform::ParsePrefix("0.0.0.0/0"), *platform::ParsePrefix("::/0")}));

  // Its counters, as the link reports them.
  ASSERT_TRUE(standIn<BOOL(WINAPI*)(uint64_t, uint64_t, uint64_t, uint64_t)>("WgStandInSetCounters")(
      luid, 700, 900, 116'444'736'000'000'000 + 10'000'000));  // 1970-01-01T00:00:01Z
  auto status = link.Status();
  EXPECT_EQ(status.Tx, 700u);
  EXPECT_EQ(status.Rx, 900u);
  EXPECT_EQ(base::FormatRfc3339Utc(status.Handshake), "1970-01-01T00:00:01Z");

  // The interface: as the model records it in the link's own test.
  for (uint64_t named : sys.named) EXPECT_EQ(named, luid);
  EXPECT_EQ(addresses(sys), (std::vector<std::string>{"10.8.0.5/32", "fd00::5/64"}));
  ASSERT_EQ(sys.routes.size(), 2u);
  EXPECT_EQ(platform::win32::AddressOf(sys.routes[0].DestinationPrefix.Prefix).ToString(), "0.0.0.0");
  EXPECT_EQ(sys.routes[0].DestinationPrefix.PrefixLength, 0);
  EXPECT_EQ(platform::win32::AddressOf(sys.routes[0].NextHop).ToString(), "0.0.0.0");
  EXPECT_EQ(platform::win32::AddressOf(sys.routes[1].DestinationPrefix.Prefix).ToString(), "::");
  EXPECT_EQ(platform::win32::AddressOf(sys.routes[1].NextHop).ToString(), "::");
  for (const auto& row : sys.interfaces) {
    EXPECT_FALSE(row.UseAutomaticMetric);
    EXPECT_EQ(row.Metric, 0u);
    EXPECT_EQ(row.NlMtu, 1380u);
  }
  EXPECT_EQ(sys.nameServers, L"10.8.0.1");
  EXPECT_EQ(sys.dnsFlags, platform::win32::kDnsSettingNameServer | platform::win32::kDnsSettingSearchList);

  link.Down();
  EXPECT_FALSE(link.Exists());
  EXPECT_EQ(standIn<int(WINAPI*)()>("WgStandInAdapters")(), 0);
}

}  // namespace link_win32_test
}  // namespace windows::svc
