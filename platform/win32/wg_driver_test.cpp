#include "platform/win32/wg_driver.h"

#include <gtest/gtest.h>
#include "base/windows_api.h"

#include <string>
#include <vector>

#include "platform/win32/wg_library.h"

namespace platform::win32 {
namespace wg_driver_test {

// The stand-in library's own exports, to look inside it.
template <typename F>
F standIn(const char* name) {
  HMODULE m = ::GetModuleHandleW(L"wireguard.dll");
  if (!m) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(m, name)));
}
int adapters() { return standIn<int(WINAPI*)()>("WgStandInAdapters")(); }
int state(uint64_t luid) { return standIn<int(WINAPI*)(uint64_t)>("WgStandInState")(luid); }
bool setCounters(uint64_t luid, uint64_t tx, uint64_t rx, uint64_t handshake) {
  return standIn<BOOL(WINAPI*)(uint64_t, uint64_t, uint64_t, uint64_t)>("WgStandInSetCounters")(luid, tx, rx,
                                                                                                handshake);
}

Guid id(uint8_t first) {
  Guid g;
  for (size_t i = 0; i < g.bytes.size(); ++i) g.bytes[i] = static_cast<uint8_t>(first + i);
  return g;
}

base::Key32 filled(uint8_t b) {
  base::Key32 k;
  k.fill(b);
  return k;
}

WgInterface profile() {
  WgInterface c;
  c.flags = kWgHasPrivateKey | kWgReplacePeers;
  c.privateKey = filled(0x41);
  WgPeer p;
  p.flags = kWgHasPublicKey | kWgHasPresharedKey | kWgHasKeepalive | kWgHasEndpoint | kWgReplaceAllowed;
  p.publicKey = filled(0x42);
  p.presharedKey = filled(0x43);
  p.keepalive = 25;
  p.endpoint = *ParseAddrPort("[2001:db8::7]:51820");
  p.allowed = {*ParsePrefix("0.0.0.0/0"), *ParsePrefix("::/0")};
  c.peers = {p};
  return c;
}

TEST(Win32WgDriver, AnAdapterIsMadeConfiguredSwitchedAndRemoved) {
  std::vector<std::string> log;
  Win32WgDriver driver(L"wireguard.dll", [&](std::string_view line) { log.emplace_back(line); });
  ASSERT_TRUE(driver.Load());
  int before = adapters();
  {
    auto made = driver.CreateAdapter("Corvane", "Corvane", id(0x10));
    ASSERT_TRUE(made) << made.error().What();
    auto& ad = **made;
    EXPECT_EQ(ad.Luid() >> 48, 53u);
    EXPECT_EQ(adapters(), before + 1);
    EXPECT_EQ(log, std::vector<std::string>{"Creating adapter Corvane"});

    // The same identifier twice is refused as the library refuses it.
    auto twice = driver.CreateAdapter("Corvane 2", "Corvane", id(0x10));
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().What().find("(error 183)"), std::string::npos) << twice.error().What();

    WgInterface want = profile();
    ASSERT_TRUE(ad.SetConfiguration(want));
    ASSERT_TRUE(setCounters(ad.Luid(), 1500, 3000, 133'500'000'000'000'000));
    auto got = ad.GetConfiguration();
    ASSERT_TRUE(got) << got.error().What();
    EXPECT_EQ(got->flags, want.flags);
    EXPECT_EQ(got->privateKey, want.privateKey);
    ASSERT_EQ(got->peers.size(), 1u);
    const auto& peer = got->peers[0];
    EXPECT_EQ(peer.flags, want.peers[0].flags);
    EXPECT_EQ(peer.publicKey, want.peers[0].publicKey);
    EXPECT_EQ(peer.presharedKey, want.peers[0].presharedKey);
    EXPECT_EQ(peer.keepalive, 25);
    EXPECT_EQ(peer.endpoint, want.peers[0].endpoint);
    EXPECT_EQ(peer.allowed, want.peers[0].allowed);
    EXPECT_EQ(peer.txBytes, 1500u);
    EXPECT_EQ(peer.rxBytes, 3000u);
    EXPECT_EQ(peer.lastHandshake, 133'500'000'000'000'000u);

    EXPECT_EQ(state(ad.Luid()), kWgAdapterDown);
    ASSERT_TRUE(ad.SetUp(true));
    EXPECT_EQ(state(ad.Luid()), kWgAdapterUp);
    ASSERT_TRUE(ad.SetUp(false));
    EXPECT_EQ(state(ad.Luid()), kWgAdapterDown);
  }
  EXPECT_EQ(adapters(), before);
}

TEST(Win32WgDriver, AConfigurationLargerThanTheFirstGuessIsReadWhole) {
  Win32WgDriver driver;
  auto made = driver.CreateAdapter("Corvane", "Corvane", id(0x20));
  ASSERT_TRUE(made) << made.error().What();
  WgInterface want = profile();
  for (int i = 0; i < 40; ++i) want.peers[0].allowed.push_back(*ParsePrefix("10." + std::to_string(i) + ".0.0/16"));
  ASSERT_TRUE((*made)->SetConfiguration(want));
  auto got = (*made)->GetConfiguration();
  ASSERT_TRUE(got) << got.error().What();
  ASSERT_EQ(got->peers.size(), 1u);
  EXPECT_EQ(got->peers[0].allowed, want.peers[0].allowed);
}

TEST(Win32WgDriver, AMissingLibraryOrFunctionIsAMissingDriver) {
  struct Case {
    std::wstring file;
    std::string error;
  } cases[] = {
      {L"wireguard-absent.dll", "wireguard-absent.dll: "},
      {L"wireguard-partial.dll", "wireguard-partial.dll: WireGuardSetLogger: "},
  };
  for (const auto& c : cases) {
    Win32WgDriver driver(c.file);
    auto loaded = driver.Load();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().IsNotFound()) << loaded.error().What();
    EXPECT_EQ(loaded.error().What().rfind(c.error, 0), 0u) << loaded.error().What();
    auto made = driver.CreateAdapter("Corvane", "Corvane", id(0x30));
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().IsNotFound());
  }
}

TEST(Win32WgDriver, APeerWithoutAPublicKeyIsRefusedBeforeTheDriver) {
  Win32WgDriver driver;
  auto made = driver.CreateAdapter("Corvane", "Corvane", id(0x40));
  ASSERT_TRUE(made);
  WgInterface bad = profile();
  bad.peers[0].flags &= ~kWgHasPublicKey;
  EXPECT_FALSE((*made)->SetConfiguration(bad));
  // Nothing reached the stand-in, which has no block to hand back.
  EXPECT_FALSE((*made)->GetConfiguration());
}

}  // namespace wg_driver_test
}  // namespace platform::win32
