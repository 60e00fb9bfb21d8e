#include "engine/tunnel/tunnel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <unistd.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "platform/net.h"
#include "platform/wireguard/udp_bind.h"
#include "relay/testing_server.h"

namespace engine::tunnel {
namespace tunnel_test {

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
      {"profile check first",
       [](Config& c) {
         c.MTU = 9000;
         c.PrivateKey = "bad";
       },
       "VPN profile: packet size must be between 1280 and 1500"},
      {"private key",
       [](Config& c) {
         c.PrivateKey = "bad";
         c.PublicKey = "bad";
       },
       "VPN profile: private key is not a valid key"},
      {"server key",
       [](Config& c) {
         c.PublicKey = "bad";
         c.Addresses = {"nope"};
       },
       "VPN profile: server key is not a valid key"},
      {"address before name server",
       [](Config& c) {
         c.Addresses = {"nope"};
         c.DNS = {"worse"};
       },
       "VPN profile: \"nope\" is not an address"},
      {"name server before preshared key",
       [](Config& c) {
         c.DNS = {"worse"};
         c.PresharedKey = "bad";
       },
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

TEST(Tunnel, StatsFromTheCounters) {
  struct Case {
    uint64_t rx, tx;
    int64_t handshake;  // 0: none
  } cases[] = {{92, 148, 1765787400}, {0, 0, 0}, {1, 0, 0}};
  for (const auto& c : cases) {
    platform::wireguard::Device::Traffic traffic{c.rx, c.tx, {}};
    if (c.handshake != 0) traffic.lastHandshake = base::Time::FromUnix(c.handshake, 250, 0);
    TunnelStats s = StatsOf(traffic, 3600);
    EXPECT_EQ(s.received, c.rx);
    EXPECT_EQ(s.sent, c.tx);
    if (c.handshake == 0) {
      EXPECT_TRUE(s.lastHandshake.IsZero());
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

// The plain UDP carrier with a gate: while shut, everything sent is lost on the way, as
// when a firewall drops the tunnel's UDP.
class GatedUdp final : public platform::wireguard::Bind {
 public:
  base::Result<Opened> Open(uint16_t port) override {
    auto o = inner_.Open(port);
    if (o) port_ = o->port;
    return o;
  }
  base::Result<void> Close() override { return inner_.Close(); }
  base::Result<void> Send(std::span<const std::string> packets, const platform::wireguard::Endpoint& to) override {
    if (shut) return {};
    return inner_.Send(packets, to);
  }
  uint16_t Port() const { return port_; }
  std::atomic<bool> shut{false};

 private:
  platform::wireguard::UdpBind inner_;
  std::atomic<uint16_t> port_{0};
};

// A WireGuard server on loopback UDP with the web relay in front of it, and our tunnel with
// its UDP dropped: it moves to the relay, a stray datagram does not move it back, and once
// UDP works again a handshake probe brings it back. Time runs on a fake clock.
TEST(Tunnel, FallsBackToTheWebRelayAndComesBack) {
  base::FakeClock clock{base::Time::FromUnix(1767614400)};
  KeyPair device = newKeys(), server = newKeys();

  std::atomic<int> serverGot{0};
  platform::wireguard::Device::Options so;
  so.clock = &clock;
  so.bind = std::make_shared<platform::wireguard::UdpBind>();
  so.tickEvery = std::chrono::milliseconds(20);
  so.receive = [&](std::string_view) { ++serverGot; };
  platform::wireguard::Device srv(so);
  ASSERT_TRUE(
      srv.Set("private_key=" + hex(server.secret) + "\npublic_key=" + hex(device.pub) + "\nallowed_ip=10.8.0.2/32\n"));
  ASSERT_TRUE(srv.Up());
  uint16_t serverPort = 0;
  const std::string dump = srv.Get();
  for (std::string_view get = dump; !get.empty();) {
    std::string_view line = get.substr(0, get.find('\n'));
    if (line.starts_with("listen_port=")) serverPort = static_cast<uint16_t>(std::stoi(std::string(line.substr(12))));
    get.remove_prefix(std::min(get.size(), line.size() + 1));
  }
  ASSERT_NE(serverPort, 0);
  auto relayServer =
      relay::testing::Server::Start({platform::Address::Loopback4(), 0}, {platform::Address::Loopback4(), serverPort});
  ASSERT_TRUE(relayServer);

  Config config = profile(device, server, serverPort);
  config.WebPort = (*relayServer)->Addr().port;
  auto udp = std::make_shared<GatedUdp>();
  udp->shut = true;
  std::atomic<bool> relayDown{false};
  TunnelOptions options{&clock, udp, nullptr};
  options.web.watchEvery = base::Duration::zero();  // the test looks for the watcher
  options.web.firstProbe = base::seconds(30);
  options.webDial = [&](std::string_view address,
                        base::Duration limit) -> base::Result<std::unique_ptr<platform::Conn>> {
    if (relayDown) return base::Fail("dial tcp: refused");
    return relay::DialPlain(address, limit);
  };
  auto t = Tunnel::Up(config, options);
  ASSERT_TRUE(t) << t.error().What();
  std::jthread dial([&] { (void)(*t)->Dial("10.8.0.1", 8443, clock.Now() + base::seconds(3600)); });

  // Steps the fake clock until the condition holds, giving the tasks a moment at each step.
  auto stepUntil = [&](base::Duration step, int most, bool watch, const std::function<bool()>& done) {
    for (int i = 0; i < most; ++i) {
      if (done()) return true;
      clock.Advance(step);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      if (watch) (*t)->Watch();
    }
    return done();
  };

  base::Time start = clock.Now();
  ASSERT_TRUE(stepUntil(base::seconds(1), 40, true, [&] { return (*t)->OnWeb(); })) << "never left UDP";
  EXPECT_GE(clock.Now() - start, base::seconds(12)) << "left UDP before 12 s of stall";
  ASSERT_TRUE(stepUntil(base::seconds(1), 60, true, [&] { return serverGot > 0; })) << "nothing came by the relay";
  EXPECT_GT((*relayServer)->FramesUp(), 0u);
  EXPECT_FALSE((*t)->Stats().lastHandshake.IsZero());

  // A datagram of a handshake's answer's size, from nobody, to the tunnel's UDP port.
  auto stray = platform::BindUdp({platform::Address::Loopback4(), 0});
  ASSERT_TRUE(stray);
  std::string fake = "\x02" + std::string(91, 'x');
  ASSERT_TRUE((*stray)->SendTo(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(fake.data()), fake.size()),
                               {platform::Address::Loopback4(), udp->Port()}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (*t)->Watch();
  EXPECT_TRUE((*t)->OnWeb()) << "a stray datagram moved the tunnel off a working relay";

  // UDP works again and the relay is gone, so only a probe by UDP can bring the answer.
  udp->shut = false;
  relayDown = true;
  (*relayServer)->DropConnections();
  ASSERT_TRUE(stepUntil(base::seconds(2), 150, false, [&] { return !(*t)->OnWeb(); })) << "never came back to UDP";
  uint64_t framesUp = (*relayServer)->FramesUp();
  int got = serverGot;
  ASSERT_TRUE(stepUntil(base::seconds(1), 100, false, [&] { return serverGot > got; })) << "nothing came by UDP";
  EXPECT_EQ((*relayServer)->FramesUp(), framesUp);
  (*t)->Close();
  srv.Close();
}

}  // namespace tunnel_test
}  // namespace engine::tunnel
