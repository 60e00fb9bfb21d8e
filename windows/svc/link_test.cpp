#include "windows/svc/link.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "platform/model/state_file.h"
#include "platform/model/wg_driver.h"
#include "platform/net.h"
#include "platform/posix/test_pc.h"
#include "relay/frame.h"
#include "windows/svc/link_test_profile.h"

namespace windows::svc {
namespace link_test {

std::string key(uint8_t fill, size_t size = 32) { return link_profile::LinkTestKey(fill, size); }
engine::tunnel::Config profile() { return link_profile::LinkTestProfile(); }

// The driver and IP configuration of a stand-in PC, with one step that can be made to fail.
struct Machine {
  platform::posix::TestPc pc;
  base::FakeClock clock;
  platform::model::ModelWgDriver driver{pc.Pc(), clock};
  platform::model::ModelIpConfig ip{pc.Pc()};
  std::string failing;  // "configure", "switch on", "addresses", "route", "name servers"
  platform::WgInterface handed;

  struct Adapter final : platform::WgAdapter {
    std::unique_ptr<platform::WgAdapter> real;
    Machine* m;
    uint64_t Luid() const override { return real->Luid(); }
    base::Result<> SetConfiguration(const platform::WgInterface& c) override {
      m->handed = c;
      if (m->failing == "configure") return base::Fail("refused");
      return real->SetConfiguration(c);
    }
    base::Result<platform::WgInterface> GetConfiguration() override { return real->GetConfiguration(); }
    base::Result<> SetUp(bool up) override {
      if (m->failing == "switch on") return base::Fail("refused");
      return real->SetUp(up);
    }
  };
  struct Driver final : platform::WgDriver {
    Machine* m;
    base::Result<> Load() override { return m->driver.Load(); }
    base::Result<std::unique_ptr<platform::WgAdapter>> CreateAdapter(std::string_view name, std::string_view type,
                                                                     const platform::Guid& id) override {
      auto a = m->driver.CreateAdapter(name, type, id);
      if (!a) return a;
      auto wrapped = std::make_unique<Adapter>();
      wrapped->real = std::move(*a);
      wrapped->m = m;
      return std::unique_ptr<platform::WgAdapter>(std::move(wrapped));
    }
  };
  struct Ip final : platform::IpConfig {
    Machine* m;
    base::Result<> SetAddresses(uint64_t luid, const std::vector<platform::Prefix>& a) override {
      if (m->failing == "addresses") return base::Fail("refused");
      return m->ip.SetAddresses(luid, a);
    }
    base::Result<> AddRoute(uint64_t luid, const platform::Prefix& d, const platform::Address& h,
                            uint32_t metric) override {
      if (m->failing == "route") return base::Fail("refused");
      if (m->failing == "route6" && d.address.IsV6()) return base::Fail("refused");
      return m->ip.AddRoute(luid, d, h, metric);
    }
    base::Result<> SetInterface(uint64_t luid, platform::IpFamily f, const platform::InterfaceSettings& s) override {
      if (m->failing == "settings") return base::Fail("refused");
      return m->ip.SetInterface(luid, f, s);
    }
    base::Result<> SetNameServers(uint64_t luid, platform::IpFamily f,
                                  const std::vector<platform::Address>& s) override {
      if (m->failing == "name servers") return base::Fail("refused");
      return m->ip.SetNameServers(luid, f, s);
    }
  };

  std::shared_ptr<Driver> d = std::make_shared<Driver>();
  std::shared_ptr<Ip> i = std::make_shared<Ip>();
  Link link{d, i, std::make_shared<base::FakeClock>()};

  Machine() {
    d->m = this;
    i->m = this;
  }
  size_t adapters() { return driver.State()->adapters.size(); }
};

TEST(Link, UpFailsInItsOrderAndLeavesNoAdapter) {
  auto with = [](const std::function<void(engine::tunnel::Config&)>& change) {
    auto c = profile();
    change(c);
    return c;
  };
  struct Case {
    const char* what;
    engine::tunnel::Config config;
    std::string failing;
    bool missing;
    std::string error;
    base::ErrorKind kind = base::ErrorKind::Other;  // what the core's sentence is chosen by
  };
  const std::vector<Case> cases = {
      {"no driver", with([](auto& c) { c.PrivateKey = key(1, 31); }), "", true,
       "the WireGuard driver is not available (wireguard.dll: The specified module could not be found.)",
       base::ErrorKind::NotInstalled},
      {"private key of 31 bytes", with([](auto& c) {
         c.PrivateKey = key(1, 31);
         c.Endpoint = "x";
       }),
       "", false, "a key in the VPN profile is damaged", base::ErrorKind::Damaged},
      {"server key not base64", with([](auto& c) { c.PublicKey = "%%%"; }), "", false,
       "a key in the VPN profile is damaged", base::ErrorKind::Damaged},
      {"server by name", with([](auto& c) { c.Endpoint = "vpn.example.com:51820"; }), "", false,
       "the server address in the VPN profile is damaged", base::ErrorKind::Damaged},
      {"address with a part above 255", with([](auto& c) { c.Addresses = {"10.8.0.300"}; }), "", false,
       "this PC's address in the VPN profile is damaged", base::ErrorKind::Damaged},
      {"damaged preshared key", with([](auto& c) { c.PresharedKey = key(3, 16); }), "", false,
       "profile: a key in the VPN profile is damaged", base::ErrorKind::Damaged},
      {"driver refuses", profile(), "configure", false, "the driver refused the profile: refused"},
      {"cannot switch on", profile(), "switch on", false, "the tunnel could not be switched on: refused"},
      {"addresses refused", profile(), "addresses", false, "this PC's tunnel address could not be set: refused"},
      {"route refused", profile(), "route", false, "the route into the tunnel could not be set: refused"},
      {"name servers refused", profile(), "name servers", false, "the tunnel's name server could not be set: refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    ASSERT_TRUE(m.driver.SetMissing(c.missing));
    m.failing = c.failing;
    auto r = m.link.Up(c.config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().What(), c.error);
    EXPECT_EQ(r.error().Kind(), c.kind);
    EXPECT_FALSE(m.link.Exists());
    EXPECT_EQ(m.adapters(), 0u);
    // The next Up starts from the beginning.
    m.failing.clear();
    ASSERT_TRUE(m.driver.SetMissing(false));
    EXPECT_TRUE(m.link.Up(profile()));
    EXPECT_TRUE(m.link.Exists());
  }
}

TEST(Link, AnAdapterOfTheSameIdentifierIsNotMadeTwice) {
  Machine m;
  auto held = m.driver.CreateAdapter("Other", "Other", AdapterId());
  ASSERT_TRUE(held);
  auto r = m.link.Up(profile());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(),
            "the tunnel adapter could not be made: wireguard: an adapter with the identifier "
            "{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D904} exists already");
}

TEST(Link, UpHandsTheProfileToTheDriverAndTheInterface) {
  Machine m;
  ASSERT_TRUE(m.link.Up(profile()));
  const auto& h = m.handed;
  EXPECT_EQ(h.flags, platform::kWgHasPrivateKey | platform::kWgReplacePeers);
  EXPECT_EQ(h.listenPort, 0);
  ASSERT_EQ(h.peers.size(), 1u);
  EXPECT_EQ(h.peers[0].flags, platform::kWgHasPublicKey | platform::kWgHasEndpoint | platform::kWgReplaceAllowed |
                                  platform::kWgHasKeepalive);
  EXPECT_EQ(h.peers[0].keepalive, 25);
  EXPECT_EQ(h.peers[0].endpoint.ToString(), "203.0.113.7:51820");
  EXPECT_EQ(h.peers[0].publicKey[0], 2);

  auto st = m.driver.State();
  ASSERT_EQ(st->adapters.size(), 1u);
  const auto& a = st->adapters[0];
  EXPECT_EQ(a.name, "Corvane");
  EXPECT_EQ(a.type, "Corvane");
  EXPECT_EQ(a.id, "{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D904}");
  EXPECT_TRUE(a.up);
  EXPECT_EQ(a.luid, m.link.LUID());
  EXPECT_EQ(a.peers[0].allowed, (base::List<std::string>{"0.0.0.0/0", "::/0"}));
  EXPECT_FALSE(a.peers[0].presharedKey);
  EXPECT_EQ(a.addresses, (base::List<std::string>{"10.8.0.5/32", "fd00::5/64"}));
  ASSERT_EQ(a.routes.size(), 2u);
  EXPECT_EQ(a.routes[0].destination, "0.0.0.0/0");
  EXPECT_EQ(a.routes[0].nextHop, "0.0.0.0");
  EXPECT_EQ(a.routes[1].destination, "::/0");
  EXPECT_EQ(a.routes[1].nextHop, "::");
  for (const auto* f : {&a.v4, &a.v6}) {
    EXPECT_FALSE(f->automaticMetric);
    EXPECT_EQ(f->metric, 0u);
    EXPECT_EQ(f->mtu, 1380u);
  }
  EXPECT_EQ(a.v4.nameServers, (base::List<std::string>{"10.8.0.1"}));
  EXPECT_TRUE(a.v6.nameServers.empty());
  // No key reaches the driver's state file.
  auto text = platform::model::ReadState(m.pc.Pc().StatePath("network/adapters.json"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find(key(1)), std::string::npos);

  // A second Up configures nothing.
  m.handed = {};
  EXPECT_TRUE(m.link.Up(profile()));
  EXPECT_TRUE(m.handed.peers.empty());
}

TEST(Link, ProfileVariants) {
  struct Case {
    const char* what;
    std::function<void(engine::tunnel::Config&)> change;
    std::function<void(Machine&)> check;
  };
  const std::vector<Case> cases = {
      {"no keep-alive", [](auto& c) { c.Keepalive = 0; },
       [](Machine& m) { EXPECT_FALSE(m.handed.peers[0].flags & platform::kWgHasKeepalive); }},
      {"a preshared key", [](auto& c) { c.PresharedKey = key(9); },
       [](Machine& m) {
         EXPECT_TRUE(m.handed.peers[0].flags & platform::kWgHasPresharedKey);
         EXPECT_TRUE(m.driver.State()->adapters[0].peers[0].presharedKey);
       }},
      {"only an IPv6 name server", [](auto& c) { c.DNS = {"fd00::1"}; },
       [](Machine& m) { EXPECT_TRUE(m.driver.State()->adapters[0].v4.nameServers.empty()); }},
      {"a refused IPv6 route and settings are passed over", [](auto&) {}, [](Machine&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    if (std::string(c.what).starts_with("a refused")) m.failing = "route6";
    auto config = profile();
    c.change(config);
    ASSERT_TRUE(m.link.Up(config));
    c.check(m);
  }
  Machine m;
  m.failing = "settings";
  EXPECT_TRUE(m.link.Up(profile()));
}

TEST(Link, StatusFromTheDriversCount) {
  Machine m;
  EXPECT_EQ(m.link.Status().Handshake, base::Time());
  ASSERT_TRUE(m.link.Up(profile()));
  EXPECT_EQ(m.link.Status().Handshake, base::Time());
  // 2026-01-05 12:00:00.1234567 UTC.
  uint64_t ticks = (1767614400ull + 11644473600ull) * 10'000'000 + 1'234'567;
  ASSERT_TRUE(m.driver.SetCounters(m.link.LUID(), ticks, 1000, 2000));
  auto s = m.link.Status();
  EXPECT_EQ(s.Handshake, base::Time::FromUnix(1767614400, 123'456'700));
  EXPECT_EQ(s.Rx, 1000u);
  EXPECT_EQ(s.Tx, 2000u);
  ASSERT_TRUE(m.driver.SetMissing(true));
  EXPECT_EQ(m.link.Status().Rx, 0u);
}

TEST(Link, DownIsHarmlessAndRemovesTheAdapter) {
  Machine m;
  m.link.Down();
  EXPECT_EQ(m.link.LUID(), 0u);
  ASSERT_TRUE(m.link.Up(profile()));
  EXPECT_NE(m.link.LUID(), 0u);
  m.link.Down();
  EXPECT_FALSE(m.link.Exists());
  EXPECT_EQ(m.link.LUID(), 0u);
  EXPECT_EQ(m.adapters(), 0u);
  EXPECT_EQ(m.ip.SetAddresses(0x35000001000000, {}).error().IsNotFound(), true);
}

TEST(Link, WebStartsTheRelayAndStopsIt) {
  Machine m;
  EXPECT_EQ(*m.link.Web(""), "");
  auto server = platform::ListenTcp(*platform::ParseAddrPort("127.0.0.1:0"));
  ASSERT_TRUE(server);
  auto local = m.link.Web((*server)->Addr().ToString());
  ASSERT_TRUE(local) << local.error().What();
  EXPECT_TRUE(local->starts_with("127.0.0.1:"));
  auto udp = platform::BindUdp(*platform::ParseAddrPort("127.0.0.1:0"));
  ASSERT_TRUE(udp);
  // A handshake initiation's shape: type 1, three zero bytes, 148 bytes in all.
  std::string packet(148, '\x07');
  packet.replace(0, 4, std::string("\x01\0\0\0", 4));
  ASSERT_TRUE((*udp)->SendTo({reinterpret_cast<const uint8_t*>(packet.data()), packet.size()},
                             *platform::ParseAddrPort(*local)));
  auto conn = (*server)->Accept();
  ASSERT_TRUE(conn);
  EXPECT_EQ((*conn)->RemoteAddr().address.ToString(), "127.0.0.1");
  std::vector<uint8_t> buf(2048);
  auto n = relay::ReadFrame(**conn, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n)), packet);
  EXPECT_EQ(*m.link.Web(""), "");
  EXPECT_FALSE(m.link.Web("not a server"));
}

TEST(Link, WindowsTicks) {
  EXPECT_EQ(FromWindowsTicks(0), base::Time());
  EXPECT_EQ(FromWindowsTicks(116444736000000000ull), base::Time::FromUnix(0));
  EXPECT_EQ(FromWindowsTicks(116444736000000001ull), base::Time::FromUnix(0, 100));
}

}  // namespace link_test
}  // namespace windows::svc
