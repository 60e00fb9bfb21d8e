#include "engine/tunnel/tunnel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <unistd.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "platform/wireguard/udp_bind.h"

namespace engine::tunnel {
namespace {

struct KeyPair {
  base::X25519Key secret;
  base::X25519Key pub;
};

KeyPair newKeys() {
  KeyPair k;
  k.secret = base::X25519GeneratePrivate().value();
  k.pub = base::X25519PublicFromPrivate(k.secret);
  return k;
}

std::string b64(const base::X25519Key& k) { return base::Base64Encode(base::AsView(k)); }
std::string hex(const base::X25519Key& k) { return base::HexEncode(base::AsView(k)); }

Config profile(const KeyPair& device, const KeyPair& server, uint16_t port) {
  Config c;
  c.PrivateKey = b64(device.secret);
  c.PublicKey = b64(server.pub);
  c.Addresses = {"10.8.0.2/24"};
  c.DNS = {"10.8.0.1"};
  c.Endpoint = "127.0.0.1:" + std::to_string(port);
  return c;
}

TEST(Tunnel, RefusalsComeInTheirOrder) {
  base::SystemClock clock;
  KeyPair device = newKeys(), server = newKeys();
  using Edit = std::function<void(Config&)>;
  struct Case {
    const char* name;
    Edit edit;
    std::string want;
  } cases[] = {
      {"profile check first", [](Config& c) { c.MTU = 9000; c.PrivateKey = "bad"; },
       "VPN profile: packet size must be between 1280 and 1500"},
      {"private key", [](Config& c) { c.PrivateKey = "bad"; c.PublicKey = "bad"; },
       "VPN profile: private key is not a valid key"},
      {"server key", [](Config& c) { c.PublicKey = "bad"; c.Addresses = {"nope"}; },
       "VPN profile: server key is not a valid key"},
      {"address before name server", [](Config& c) { c.Addresses = {"nope"}; c.DNS = {"worse"}; },
       "VPN profile: \"nope\" is not an address"},
      {"name server before preshared key", [](Config& c) { c.DNS = {"worse"}; c.PresharedKey = "bad"; },
       "VPN profile: \"worse\" is not an address"},
      {"preshared key last", [](Config& c) { c.PresharedKey = "bad"; }, "VPN profile: device key is not a valid key"},
  };
  for (const auto& c : cases) {
    Config cfg = profile(device, server, 9);
    c.edit(cfg);
    auto t = Tunnel::Up(cfg, {&clock, nullptr, nullptr});
    ASSERT_FALSE(t) << c.name;
    EXPECT_EQ(t.error().What(), c.want) << c.name;
  }
}

TEST(Tunnel, DeviceConfigText) {
  Config c;
  c.Endpoint = "192.0.2.1:51820";
  EXPECT_EQ(DeviceConfig("aa", "bb", "", c),
            "private_key=aa\npublic_key=bb\nendpoint=192.0.2.1:51820\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n");
  c.Keepalive = 25;
  EXPECT_EQ(DeviceConfig("aa", "bb", "cc", c),
            "private_key=aa\npublic_key=bb\npreshared_key=cc\nendpoint=192.0.2.1:51820\nallowed_ip=0.0.0.0/0\n"
            "allowed_ip=::/0\npersistent_keepalive_interval=25\n");
}

TEST(Tunnel, StatsFromTheDump) {
  struct Case {
    const char* get;
    uint64_t rx, tx;
    int64_t handshake;  // 0: none
  } cases[] = {
      {"public_key=ab\nrx_bytes=92\ntx_bytes=148\nlast_handshake_time_sec=1765787400\n", 92, 148, 1765787400},
      {"rx_bytes=x\ntx_bytes=-1\nlast_handshake_time_sec=0\nnoise\n", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    TunnelStats s = ReadStats(c.get, 3600);
    EXPECT_EQ(s.received, c.rx) << c.get;
    EXPECT_EQ(s.sent, c.tx) << c.get;
    if (c.handshake == 0) {
      EXPECT_TRUE(s.lastHandshake.IsZero()) << c.get;
    } else {
      EXPECT_EQ(s.lastHandshake.Unix(), c.handshake);
      EXPECT_EQ(s.lastHandshake.Offset(), 3600);
    }
  }
}

size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Fifty tunnels brought up and closed leave no thread behind; the sanitizer build checks
// that nothing leaked when the test program ends.
TEST(Tunnel, UpAndCloseCyclesLeaveNothingBehind) {
  base::SystemClock clock;
  KeyPair device = newKeys(), server = newKeys();
  const size_t before = threadCount();
  for (int i = 0; i < 50; ++i) {
    auto t = Tunnel::Up(profile(device, server, 9), {&clock, nullptr, nullptr});
    ASSERT_TRUE(t) << t.error().What();
    (*t)->Close();
  }
  EXPECT_EQ(threadCount(), before);
}

// Our tunnel against a WireGuard device acting as the server on loopback: the handshake
// completes and a TCP dial through the tunnel reaches the server as an IP packet.
TEST(Tunnel, CarriesPacketsToAServerOnLoopback) {
  base::SystemClock clock;
  KeyPair device = newKeys(), server = newKeys();
  const uint16_t port = static_cast<uint16_t>(40000 + getpid() % 20000);

  std::mutex mu;
  std::condition_variable cv;
  std::string firstPacket;
  platform::wireguard::Device::Options so;
  so.clock = &clock;
  so.bind = std::make_shared<platform::wireguard::UdpBind>();
  so.tickEvery = std::chrono::milliseconds(50);
  so.receive = [&](std::string_view packet) {
    std::lock_guard lock(mu);
    if (firstPacket.empty()) firstPacket = packet;
    cv.notify_all();
  };
  platform::wireguard::Device srv(so);
  ASSERT_TRUE(srv.Set("private_key=" + hex(server.secret) + "\nlisten_port=" + std::to_string(port) +
                      "\npublic_key=" + hex(device.pub) + "\nallowed_ip=10.8.0.2/32\n"));
  ASSERT_TRUE(srv.Up());

  auto t = Tunnel::Up(profile(device, server, port), {&clock, nullptr, nullptr});
  ASSERT_TRUE(t) << t.error().What();
  EXPECT_TRUE((*t)->Stats().lastHandshake.IsZero());

  std::jthread dial([&] { (void)(*t)->Dial("10.8.0.1", 8443, clock.Now() + base::seconds(3)); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !firstPacket.empty(); }));
  }
  // An IPv4 TCP segment from the device's address to the admin service's port.
  ASSERT_GE(firstPacket.size(), 24u);
  EXPECT_EQ(static_cast<uint8_t>(firstPacket[0]) >> 4, 4);
  EXPECT_EQ(static_cast<uint8_t>(firstPacket[9]), 6);
  EXPECT_EQ(firstPacket.substr(12, 4), std::string("\x0a\x08\x00\x02", 4));
  EXPECT_EQ(firstPacket.substr(16, 4), std::string("\x0a\x08\x00\x01", 4));
  EXPECT_EQ(static_cast<uint8_t>(firstPacket[22]) * 256 + static_cast<uint8_t>(firstPacket[23]), 8443);

  TunnelStats stats = (*t)->Stats();
  EXPECT_FALSE(stats.lastHandshake.IsZero());
  EXPECT_GT(stats.sent, 0u);
  EXPECT_GT(stats.received, 0u);
  dial.join();
  (*t)->Close();
  (*t)->Close();
  srv.Close();
}

}  // namespace
}  // namespace engine::tunnel
