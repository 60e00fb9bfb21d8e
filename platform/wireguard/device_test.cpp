#include "platform/wireguard/device.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "base/encoding.h"
#include "platform/wireguard/memory_bind.h"
#include "platform/wireguard/messages.h"

namespace platform::wireguard {
namespace device_test {

using base::seconds;

// Fixed keys (already clamped) and ephemerals, so the handshake is reproducible byte for byte.
std::string repeatHex(std::string_view pair, std::string_view last) {
  std::string s;
  for (int i = 0; i < 31; ++i) s += pair;
  return s + std::string(last);
}
const std::string kStaticA = repeatHex("a0", "41");
const std::string kStaticB = repeatHex("b0", "42");
const std::string kEphemeralA = repeatHex("c0", "43");
const std::string kEphemeralB = repeatHex("d0", "44");
const std::string kPsk = repeatHex("e1", "e1");
const std::string kPublicA = "4b9ef1a8f86fe2455e4b5cf439557284953cd3400431f173c397903798136c7b";
const std::string kPublicB = "a332904b323839b86ddfef815e4bb049ea075ecc10ca3aa3db607cd31ff45625";

Key key(const std::string& hex) { return base::ToBytes<32>(base::HexDecode(hex).value()).value(); }

Endpoint ep(std::string_view text) { return ParseEndpoint(text).value(); }

// An IPv4 packet with a correct total length (checksums are not looked at).
std::string ipv4(std::string_view src, std::string_view dst, std::string_view payload) {
  std::string p = base::HexDecode("45000000000000004011").value() + std::string(2, '\0');
  size_t length = 20 + payload.size();
  p[2] = static_cast<char>(length >> 8);
  p[3] = static_cast<char>(length & 0xff);
  auto a = base::ParseAddress(src).value();
  auto b = base::ParseAddress(dst).value();
  p.append(reinterpret_cast<const char*>(a.Bytes().data()), 4);
  p.append(reinterpret_cast<const char*>(b.Bytes().data()), 4);
  return p + std::string(payload);
}

std::string numbered(std::string_view prefix, int i) {
  std::string s(prefix);
  s.append(std::to_string(i));
  return s;
}

std::map<std::string, std::string> parseGet(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    size_t eq = line.find('=');
    std::string& value = out[line.substr(0, eq)];
    if (!value.empty()) value += ',';
    value.append(line, eq + 1);
  }
  return out;
}

// Two devices on an in-memory network. A starts handshakes towards B; B learns A's endpoint.
class Pair : public ::testing::Test {
 public:
  void SetUp() override {
    a = make(epA, kEphemeralA, 0x11111111, gotA, 128, base::milliseconds(100));
    b = make(epB, kEphemeralB, 0x22222222, gotB, loadLimitB, base::milliseconds(200));
    ASSERT_TRUE(a->Set("private_key=" + kStaticA + "\npublic_key=" + kPublicB + "\npreshared_key=" + kPsk +
                       "\nendpoint=192.0.2.2:1002\nallowed_ip=10.0.0.2/32\n"));
    ASSERT_TRUE(b->Set("private_key=" + kStaticB + "\npublic_key=" + kPublicA + "\npreshared_key=" + kPsk +
                       "\nallowed_ip=10.0.0.1/32\n"));
    ASSERT_TRUE(a->Up());
    ASSERT_TRUE(b->Up());
  }

  std::unique_ptr<Device> make(Endpoint self, const std::string& ephemeral, uint32_t firstIndex,
                               std::vector<std::string>& got, int loadLimit, base::Duration jitter) {
    Device::Options o;
    o.clock = &clock;
    o.bind = std::make_shared<MemoryBind>(net, self);
    o.receive = [&got](std::string_view p) { got.emplace_back(p); };
    o.logError = [this](std::string_view line) { logged.emplace_back(line); };
    o.handshakesPerSecondBeforeLoad = loadLimit;
    o.newEphemeral = [ephemeral] { return key(ephemeral); };
    o.newIndex = [index = firstIndex]() mutable { return index++; };
    o.jitter = [jitter] { return jitter; };
    return std::make_unique<Device>(std::move(o));
  }

  // Delivers everything in flight, answers included.
  void pump() {
    for (bool moved = true; moved;) {
      moved = false;
      while (auto d = net->TakeNext(epA)) a->Receive(d->data, d->from), moved = true;
      while (auto d = net->TakeNext(epB)) b->Receive(d->data, d->from), moved = true;
    }
  }

  // Everything waiting at an endpoint, taken without delivering it.
  std::vector<std::string> drain(const Endpoint& at) {
    std::vector<std::string> out;
    while (auto d = net->TakeNext(at)) out.push_back(d->data);
    return out;
  }

  void handshake() {
    ASSERT_TRUE(a->Send(ipv4("10.0.0.1", "10.0.0.2", "hello")));
    pump();
    ASSERT_EQ(gotB.size(), 1u);
    gotB.clear();
  }

  void advance(base::Duration d) {
    clock.Advance(d);
    a->Tick();
    b->Tick();
  }

  uint64_t counter(Device& d, const std::string& name) { return std::stoull(parseGet(d.Get())[name]); }

  int loadLimitB = 128;
  base::FakeClock clock{base::Time::FromUnix(1767614400, 123456789)};
  std::shared_ptr<MemoryNetwork> net = std::make_shared<MemoryNetwork>();
  Endpoint epA = ep("192.0.2.1:1001");
  Endpoint epB = ep("192.0.2.2:1002");
  std::vector<std::string> gotA, gotB, logged;
  std::unique_ptr<Device> a, b;
};

TEST_F(Pair, HandshakeMatchesAnIndependentComputation) {
  // Messages computed from the whitepaper's construction with another implementation
  // (Python's hashlib BLAKE2s and the cryptography package) from the same keys, stamp and indices.
  std::string packet = ipv4("10.0.0.1", "10.0.0.2", "pingpong");
  ASSERT_TRUE(a->Send(packet));
  auto initiation = drain(epB);
  ASSERT_EQ(initiation.size(), 1u);
  EXPECT_EQ(initiation[0].size(), kInitiationSize);
  EXPECT_EQ(base::HexEncode(initiation[0]),
            "0100000011111111f0a47cd528a0ab09b33753ce489b1484ebfeaacc07fcc010e827fdd38408bc7590e54ba85ea4df215546852b47"
            "1992bb90428b173ffed80c08ca05a2851ee5c3e8a154f81892953a9113efc7e22d0d3ea23e2cffb89092ed9556dc67a0a92ffb55b0"
            "c41abcd67dc4c68c1e9a0540bc02f2e28476c1909659dfc002cf00000000000000000000000000000000");
  b->Receive(initiation[0], epA);
  auto response = drain(epA);
  ASSERT_EQ(response.size(), 1u);
  EXPECT_EQ(response[0].size(), kResponseSize);
  EXPECT_EQ(base::HexEncode(response[0]),
            "020000002222222211111111d921f132fb86311c505a21d56f66ed0e0514115fec6c0a0c43e6746a8976190f5fdd89bc196c2c2f99"
            "f0e9ec97882f6eebd36c9df42be57677be1d555bea44f600000000000000000000000000000000");
  a->Receive(response[0], epB);
  auto data = drain(epB);
  ASSERT_EQ(data.size(), 1u);
  // 28 bytes padded to 32, a 16-byte header and a 16-byte tag.
  EXPECT_EQ(base::HexEncode(data[0]),
            "04000000222222220000000000000000bb49126071351d5933e4846c3ab8517b3c128831ec39663b7fc56f4757102116dc9428e8d1"
            "8df28bf01d9380318e33a8");
  b->Receive(data[0], epA);
  ASSERT_EQ(gotB.size(), 1u);
  EXPECT_EQ(gotB[0], packet);
}

TEST_F(Pair, ExchangesDataBothWaysAndCountsEveryPacket) {
  handshake();
  // B learned A's endpoint from the handshake and answers on the session A confirmed.
  ASSERT_TRUE(b->Send(ipv4("10.0.0.2", "10.0.0.1", "pong")));
  auto toA = drain(epA);
  ASSERT_EQ(toA.size(), 1u);
  EXPECT_EQ(toA[0].size(), kTransportMinSize + 32);
  a->Receive(toA[0], epB);
  ASSERT_EQ(gotA.size(), 1u);
  EXPECT_EQ(gotA[0], ipv4("10.0.0.2", "10.0.0.1", "pong"));

  // Every byte one side handed to the carrier was authenticated by the other.
  EXPECT_EQ(counter(*a, "tx_bytes"), 148u + 64u);
  EXPECT_EQ(counter(*b, "rx_bytes"), 148u + 64u);
  EXPECT_EQ(counter(*b, "tx_bytes"), 92u + 64u);
  EXPECT_EQ(counter(*a, "rx_bytes"), 92u + 64u);
  auto getA = parseGet(a->Get());
  EXPECT_EQ(getA["last_handshake_time_sec"], "1767614400");
  EXPECT_EQ(getA["last_handshake_time_nsec"], "123456789");
  // The responder counts its handshake once the initiator has used the session.
  EXPECT_EQ(parseGet(b->Get())["last_handshake_time_sec"], "1767614400");
  EXPECT_EQ(parseGet(b->Get())["endpoint"], "192.0.2.1:1001");
  // The counters read without the get text say the same.
  Device::Traffic traffic = a->Counters();
  EXPECT_EQ(traffic.sent, 148u + 64u);
  EXPECT_EQ(traffic.received, 92u + 64u);
  EXPECT_EQ(traffic.lastHandshake.Unix(), 1767614400);
  EXPECT_EQ(traffic.lastHandshake.Nanos(), 123456789);
}

TEST_F(Pair, QueuesPacketsUntilTheSessionExistsAndDropsTheOldest) {
  net->SetDropping(true);
  for (int i = 0; i < 130; ++i) ASSERT_TRUE(a->Send(ipv4("10.0.0.1", "10.0.0.2", numbered("n", i))));
  net->SetDropping(false);
  advance(seconds(6));  // the retry goes out and this time arrives
  pump();
  ASSERT_EQ(gotB.size(), 128u);
  EXPECT_EQ(gotB.front(), ipv4("10.0.0.1", "10.0.0.2", numbered("n", 2)));
  EXPECT_EQ(gotB.back(), ipv4("10.0.0.1", "10.0.0.2", "n129"));
}

TEST_F(Pair, HandshakeRetriesEveryFiveSecondsAndGivesUp) {
  net->SetDropping(true);
  ASSERT_TRUE(a->Send(ipv4("10.0.0.1", "10.0.0.2", "lost")));
  // Initiations handed to the carrier by each moment (jitter fixed at 100 ms).
  // The last retry goes out 18 retries after the first message; the next expiry gives up.
  struct Step {
    int ms;
    uint64_t initiations;
  } steps[] = {{0, 1},      {5099, 1},   {5100, 2},    {10200, 3},  {50999, 10},
               {51000, 11}, {96900, 20}, {102000, 20}, {200000, 20}};
  int now = 0;
  for (const auto& s : steps) {
    // Step in small increments so every timer fires when it is due.
    for (; now + 100 <= s.ms; now += 100) advance(base::milliseconds(100));
    if (now < s.ms) advance(base::milliseconds(s.ms - now));
    now = s.ms;
    EXPECT_EQ(counter(*a, "tx_bytes"), s.initiations * kInitiationSize) << "at " << s.ms << " ms";
  }
  // The packet that waited was dropped with the attempt; a new packet starts afresh.
  net->SetDropping(false);
  ASSERT_TRUE(a->Send(ipv4("10.0.0.1", "10.0.0.2", "again")));
  pump();
  ASSERT_EQ(gotB.size(), 1u);
  EXPECT_EQ(gotB[0], ipv4("10.0.0.1", "10.0.0.2", "again"));
}

TEST_F(Pair, SessionTimers) {
  struct Case {
    std::string name;
    std::function<void(Pair&)> run;
  } cases[] = {
      {"passive keep-alive 10 s after data that got no answer",
       [](Pair& t) {
         t.advance(seconds(9));
         EXPECT_TRUE(t.drain(t.epA).empty());
         t.advance(seconds(1));
         auto sent = t.drain(t.epA);
         ASSERT_EQ(sent.size(), 1u);
         EXPECT_EQ(sent[0].size(), kTransportMinSize);  // empty payload: a keep-alive
       }},
      {"new handshake 15 s after data sent without hearing back",
       [](Pair& t) {
         t.drain(t.epA);
         ASSERT_TRUE(t.a->Send(ipv4("10.0.0.1", "10.0.0.2", "more")));
         t.drain(t.epB);
         t.advance(seconds(15));
         EXPECT_TRUE(t.drain(t.epB).empty());
         t.advance(base::milliseconds(100));  // the timer's jitter
         auto sent = t.drain(t.epB);
         ASSERT_EQ(sent.size(), 1u);
         EXPECT_EQ(sent[0].size(), kInitiationSize);
       }},
      {"rekey when sending on a session older than 120 s",
       [](Pair& t) {
         t.clock.Advance(seconds(119));
         ASSERT_TRUE(t.a->Send(ipv4("10.0.0.1", "10.0.0.2", "x")));
         EXPECT_EQ(t.drain(t.epB).size(), 1u);
         t.clock.Advance(seconds(1));
         ASSERT_TRUE(t.a->Send(ipv4("10.0.0.1", "10.0.0.2", "y")));
         auto sent = t.drain(t.epB);
         ASSERT_EQ(sent.size(), 2u);  // the data, still on the old session, then an initiation
         EXPECT_EQ(sent[1].size(), kInitiationSize);
       }},
      {"a session is not used after 180 s",
       [](Pair& t) {
         t.net->SetDropping(true);
         t.clock.Advance(seconds(180));
         ASSERT_TRUE(t.b->Send(ipv4("10.0.0.2", "10.0.0.1", "late")));
         t.net->SetDropping(false);
         t.advance(seconds(6));
         auto sent = t.drain(t.epA);
         ASSERT_EQ(sent.size(), 1u);
         EXPECT_EQ(sent[0].size(), kInitiationSize);  // B starts a handshake instead
       }},
      {"keys are wiped 540 s after the last session began",
       [](Pair& t) {
         t.net->SetDropping(true);
         for (int i = 0; i < 54; ++i) t.advance(seconds(10));
         t.net->SetDropping(false);
         t.drain(t.epB);
         t.clock.Advance(seconds(10));
         ASSERT_TRUE(t.a->Send(ipv4("10.0.0.1", "10.0.0.2", "z")));
         auto sent = t.drain(t.epB);
         ASSERT_EQ(sent.size(), 1u);
         EXPECT_EQ(sent[0].size(), kInitiationSize);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    net = std::make_shared<MemoryNetwork>();
    gotA.clear();
    gotB.clear();
    SetUp();
    handshake();
    drain(epA);
    drain(epB);
    c.run(*this);
  }
}

TEST_F(Pair, PersistentKeepaliveWhileIdle) {
  ASSERT_TRUE(a->Set("public_key=" + kPublicB + "\npersistent_keepalive_interval=25\n"));
  // Setting it on a running device sends one at once, which starts the handshake.
  pump();
  drain(epA);
  for (int round = 0; round < 3; ++round) {
    advance(seconds(24));
    EXPECT_TRUE(drain(epB).empty());
    advance(seconds(1));
    auto sent = drain(epB);
    ASSERT_EQ(sent.size(), 1u) << round;
    EXPECT_EQ(sent[0].size(), kTransportMinSize);
  }
  EXPECT_EQ(parseGet(a->Get())["persistent_keepalive_interval"], "25");
}

TEST_F(Pair, DropsReplaysForgeriesAndSpoofedSources) {
  handshake();
  ASSERT_TRUE(a->Send(ipv4("10.0.0.1", "10.0.0.2", "once")));
  auto sent = drain(epB);
  ASSERT_EQ(sent.size(), 1u);
  uint64_t rxBefore = counter(*b, "rx_bytes");
  b->Receive(sent[0], epA);
  b->Receive(sent[0], epA);
  std::string forged = sent[0];
  forged[20] ^= 1;
  b->Receive(forged, epA);
  EXPECT_EQ(gotB.size(), 1u);
  EXPECT_EQ(counter(*b, "rx_bytes"), rxBefore + sent[0].size());

  // A source address outside A's allowed IPs is authenticated but not delivered.
  ASSERT_TRUE(a->Send(ipv4("10.0.0.9", "10.0.0.2", "spoof")));
  pump();
  EXPECT_EQ(gotB.size(), 1u);
  // A destination nobody owns is refused at once.
  EXPECT_FALSE(a->Send(ipv4("10.0.0.1", "10.0.0.3", "nowhere")));
}

// Only a message that a peer provably sent counts as authentic: it is what tells a carrier
// that a path works, and anyone can send a datagram to the port.
TEST_F(Pair, TellsWhichDatagramsWereAuthenticated) {
  ASSERT_TRUE(a->Send(ipv4("10.0.0.1", "10.0.0.2", "first")));
  auto initiation = drain(epB);
  ASSERT_EQ(initiation.size(), 1u);
  std::string forgedInitiation = initiation[0];
  forgedInitiation[40] ^= 1;
  EXPECT_FALSE(b->Receive(forgedInitiation, epA));
  EXPECT_TRUE(b->Receive(initiation[0], epA));
  EXPECT_FALSE(b->Receive(initiation[0], epA)) << "a replayed initiation";
  auto response = drain(epA);
  ASSERT_EQ(response.size(), 1u);
  std::string forgedResponse = response[0];
  forgedResponse[20] ^= 1;
  EXPECT_FALSE(a->Receive(forgedResponse, epB));
  EXPECT_TRUE(a->Receive(response[0], epB));
  EXPECT_FALSE(a->Receive(response[0], epB)) << "a replayed response";
  auto data = drain(epB);
  ASSERT_FALSE(data.empty());
  EXPECT_TRUE(b->Receive(data[0], epA));
  EXPECT_FALSE(b->Receive(data[0], epA)) << "a replayed transport message";
  struct Case {
    const char* what;
    std::string datagram;
  } strays[] = {
      {"empty", ""},
      {"an initiation of random bytes", "\x01" + std::string(147, 'x')},
      {"a response of random bytes", "\x02" + std::string(91, 'x')},
      {"a transport message for an unknown index", "\x04" + std::string(63, 'x')},
      {"a cookie reply for an unknown index", "\x03" + std::string(63, 'x')},
      {"another type", "\x09" + std::string(40, 'x')},
  };
  for (const auto& c : strays) EXPECT_FALSE(b->Receive(c.datagram, epA)) << c.what;
}

// The receive loops call a datagram's hook after the device authenticated it, and only then.
TEST(DeviceReceiveLoop, CallsTheHookOfAuthenticDatagramsOnly) {
  base::FakeClock clock{base::Time::FromUnix(1767614400, 0)};
  auto net = std::make_shared<MemoryNetwork>();
  Endpoint epA = ep("192.0.2.1:1001"), epB = ep("192.0.2.2:1002");
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> heard;

  // Carries the memory network's datagrams to the device, each with a hook naming it.
  class HookedBind final : public Bind {
   public:
    HookedBind(std::shared_ptr<MemoryNetwork> net, Endpoint self, std::function<void(std::string)> hook)
        : inner_(net, self), net_(std::move(net)), self_(self), hook_(std::move(hook)) {}
    base::Result<Opened> Open(uint16_t port) override {
      auto o = inner_.Open(port);
      if (!o) return o;
      o->receivers.push_back([this]() -> base::Result<Datagram> {
        auto d = net_->Wait(self_);
        if (!d) return base::Fail(BindClosed());
        std::string name = d->data.empty() ? "" : std::to_string(static_cast<int>(d->data[0]));
        d->authentic = [this, name] { hook_(name); };
        return std::move(*d);
      });
      return o;
    }
    base::Result<void> Close() override {
      net_->CloseInbox(self_);
      return inner_.Close();
    }
    base::Result<void> Send(std::span<const std::string> packets, const Endpoint& to) override {
      return inner_.Send(packets, to);
    }

   private:
    MemoryBind inner_;
    std::shared_ptr<MemoryNetwork> net_;
    Endpoint self_;
    std::function<void(std::string)> hook_;
  };

  auto make = [&](Endpoint self, std::function<void(std::string)> hook) {
    Device::Options o;
    o.clock = &clock;
    o.bind = std::make_shared<HookedBind>(net, self, std::move(hook));
    return std::make_unique<Device>(std::move(o));
  };
  auto a = make(epA, [&](std::string name) {
    std::lock_guard lock(mu);
    heard.push_back("a" + name);
    cv.notify_all();
  });
  auto b = make(epB, [](std::string) {});
  ASSERT_TRUE(a->Set("private_key=" + kStaticA + "\npublic_key=" + kPublicB +
                     "\nendpoint=192.0.2.2:1002\nallowed_ip=10.0.0.2/32\n"));
  ASSERT_TRUE(b->Set("private_key=" + kStaticB + "\npublic_key=" + kPublicA + "\nallowed_ip=10.0.0.1/32\n"));
  ASSERT_TRUE(a->Up());
  ASSERT_TRUE(b->Up());
  // A stray datagram first: it reaches A's loop but is never taken as heard.
  net->Post(epA, {"\x02" + std::string(91, 'x'), epB, nullptr});
  ASSERT_TRUE(a->Send(ipv4("10.0.0.1", "10.0.0.2", "hello")));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !heard.empty(); }));
    EXPECT_EQ(heard, std::vector<std::string>{"a2"}) << "only the real response";
  }
  a->Close();
  b->Close();
}

// Datagrams the carrier hands over together (Datagram::more) go up through receiveBurst as one
// burst, in order, and `receive` is not called for them.
TEST(DeviceReceiveLoop, HandsABurstUpTogether) {
  base::FakeClock clock{base::Time::FromUnix(1767614400, 0)};
  auto net = std::make_shared<MemoryNetwork>();
  Endpoint epA = ep("192.0.2.1:1001"), epB = ep("192.0.2.2:1002");
  std::mutex mu;
  std::condition_variable cv;
  bool paused = false;
  std::vector<std::vector<std::string>> bursts;
  int single = 0;

  // Takes one datagram as it comes, then (unless paused) everything already waiting after it.
  class BurstBind final : public Bind {
   public:
    BurstBind(std::shared_ptr<MemoryNetwork> net, Endpoint self, std::mutex& mu, std::condition_variable& cv,
              bool& paused)
        : inner_(net, self), net_(std::move(net)), self_(self), mu_(mu), cv_(cv), paused_(paused) {}
    base::Result<Opened> Open(uint16_t port) override {
      auto o = inner_.Open(port);
      if (!o) return o;
      o->receivers.push_back([this]() -> base::Result<Datagram> {
        if (queue_.empty()) {
          auto d = net_->Wait(self_);
          if (!d) return base::Fail(BindClosed());
          queue_.push_back(std::move(*d));
          std::unique_lock lock(mu_);
          cv_.wait(lock, [this] { return !paused_; });
          lock.unlock();
          while (auto next = net_->TakeNext(self_)) queue_.push_back(std::move(*next));
        }
        Datagram d = std::move(queue_.front());
        queue_.pop_front();
        d.more = !queue_.empty();
        return d;
      });
      return o;
    }
    base::Result<void> Close() override {
      net_->CloseInbox(self_);
      {
        std::lock_guard lock(mu_);
        paused_ = false;
      }
      cv_.notify_all();
      return inner_.Close();
    }
    base::Result<void> Send(std::span<const std::string> packets, const Endpoint& to) override {
      return inner_.Send(packets, to);
    }

   private:
    MemoryBind inner_;
    std::shared_ptr<MemoryNetwork> net_;
    Endpoint self_;
    std::mutex& mu_;
    std::condition_variable& cv_;
    bool& paused_;
    std::deque<Datagram> queue_;
  };

  Device::Options oa;
  oa.clock = &clock;
  oa.bind = std::make_shared<MemoryBind>(net, epA, true);
  auto a = std::make_unique<Device>(std::move(oa));
  Device::Options ob;
  ob.clock = &clock;
  ob.bind = std::make_shared<BurstBind>(net, epB, mu, cv, paused);
  ob.receive = [&](std::string_view) {
    std::lock_guard lock(mu);
    ++single;
  };
  ob.receiveBurst = [&](std::span<const std::string_view> packets) {
    std::lock_guard lock(mu);
    bursts.emplace_back(packets.begin(), packets.end());
    cv.notify_all();
  };
  auto b = std::make_unique<Device>(std::move(ob));
  ASSERT_TRUE(a->Set("private_key=" + kStaticA + "\npublic_key=" + kPublicB +
                     "\nendpoint=192.0.2.2:1002\nallowed_ip=10.0.0.2/32\n"));
  ASSERT_TRUE(b->Set("private_key=" + kStaticB + "\npublic_key=" + kPublicA + "\nallowed_ip=10.0.0.1/32\n"));
  ASSERT_TRUE(a->Up());
  ASSERT_TRUE(b->Up());
  ASSERT_TRUE(a->Send(ipv4("10.0.0.1", "10.0.0.2", "hello")));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !bursts.empty(); }));
    bursts.clear();
    paused = true;
  }
  // All five are waiting before B's loop goes on from the first.
  std::vector<std::string> sent;
  for (int i = 0; i < 5; ++i) {
    sent.push_back(ipv4("10.0.0.1", "10.0.0.2", numbered("burst", i)));
    ASSERT_TRUE(a->Send(sent.back()));
  }
  {
    std::lock_guard lock(mu);
    paused = false;
  }
  cv.notify_all();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !bursts.empty(); }));
    EXPECT_EQ(bursts, std::vector<std::vector<std::string>>{sent});
    EXPECT_EQ(single, 0);
  }
  a->Close();
  b->Close();
}

class LoadedPair : public Pair {
 protected:
  void SetUp() override {
    loadLimitB = 0;  // B is busy from the first message
    Pair::SetUp();
  }
};

TEST_F(LoadedPair, BusyResponderAsksForACookieFirst) {
  ASSERT_TRUE(a->Send(ipv4("10.0.0.1", "10.0.0.2", "busy")));
  pump();
  EXPECT_TRUE(gotB.empty());
  EXPECT_EQ(counter(*a, "rx_bytes"), kCookieReplySize);
  // The retry carries mac2 under the cookie and gets through.
  advance(seconds(6));
  pump();
  ASSERT_EQ(gotB.size(), 1u);
  EXPECT_EQ(gotB[0], ipv4("10.0.0.1", "10.0.0.2", "busy"));
}

// Each side drops its own initiation for the other's; the retry timers' jitter breaks the tie.
TEST_F(Pair, CrossingHandshakesSettleOnOneSession) {
  ASSERT_TRUE(b->Set("public_key=" + kPublicA + "\nendpoint=192.0.2.1:1001\n"));
  ASSERT_TRUE(a->Send(ipv4("10.0.0.1", "10.0.0.2", "from a")));
  ASSERT_TRUE(b->Send(ipv4("10.0.0.2", "10.0.0.1", "from b")));
  pump();
  for (int i = 0; i < 400 && (gotA.empty() || gotB.empty()); ++i) {
    advance(base::milliseconds(50));
    pump();
  }
  ASSERT_EQ(gotA.size(), 1u);
  ASSERT_EQ(gotB.size(), 1u);
  EXPECT_EQ(gotA[0], ipv4("10.0.0.2", "10.0.0.1", "from b"));
  EXPECT_EQ(gotB[0], ipv4("10.0.0.1", "10.0.0.2", "from a"));
}

TEST_F(Pair, SetAndGetRoundTrip) {
  ASSERT_TRUE(a->Set("public_key=" + kPublicB +
                     "\nendpoint=[2001:db8::1]:51820\nreplace_allowed_ips=true\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n"
                     "persistent_keepalive_interval=0\n"));
  auto got = parseGet(a->Get());
  EXPECT_EQ(got["private_key"], kStaticA);
  EXPECT_EQ(got["public_key"], kPublicB);
  EXPECT_EQ(got["preshared_key"], kPsk);
  EXPECT_EQ(got["endpoint"], "[2001:db8::1]:51820");
  EXPECT_EQ(got["allowed_ip"], "0.0.0.0/0,::/0");
  EXPECT_EQ(got["protocol_version"], "1");
  EXPECT_EQ(got["tx_bytes"], "0");
  EXPECT_EQ(got["last_handshake_time_sec"], "0");

  ASSERT_TRUE(a->Set("replace_peers=true\n"));
  EXPECT_EQ(parseGet(a->Get()).count("public_key"), 0u);
}

TEST_F(Pair, RefusedSetChangesNothingAndTellsNoSecrets) {
  std::string before = a->Get();
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"private_key=" + kStaticA.substr(2) + "\n", "wireguard: invalid private_key"},
      {"public_key=" + kPublicB + "\npreshared_key=zz" + kPsk.substr(2) + "\n", "wireguard: invalid preshared_key"},
      {"public_key=" + kPublicB + "\nendpoint=vpn.example.com:51820\n", "wireguard: invalid endpoint"},
      {"public_key=" + kPublicB + "\nallowed_ip=10.0.0.0/33\n", "wireguard: invalid allowed_ip"},
      {"public_key=" + kPublicB + "\npersistent_keepalive_interval=70000\n",
       "wireguard: invalid persistent_keepalive_interval"},
      {"replace_peers=true\nsecret_" + kPsk + "=1\n", "wireguard: unknown configuration key"},
      {"replace_peers=true\n" + kPsk + "\n", "wireguard: malformed configuration line"},
  };
  for (const auto& c : cases) {
    auto r = a->Set(c.text);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().What(), c.error);
  }
  EXPECT_EQ(a->Get(), before);
}

TEST_F(Pair, CloseWipesAndStopsEverything) {
  handshake();
  a->Close();
  a->Close();
  EXPECT_EQ(a->Get(), "");
  EXPECT_FALSE(a->Send(ipv4("10.0.0.1", "10.0.0.2", "after")));
}

TEST(DeviceThreads, RunsOverReceiveLoopsAndTicker) {
  auto net = std::make_shared<MemoryNetwork>();
  base::SystemClock clock;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  auto make = [&](Endpoint self, std::function<void(std::string_view)> receive) {
    Device::Options o;
    o.clock = &clock;
    o.bind = std::make_shared<MemoryBind>(net, self, true);
    o.receive = std::move(receive);
    o.tickEvery = base::milliseconds(50);
    return std::make_unique<Device>(std::move(o));
  };
  auto a = make(ep("192.0.2.1:1"), nullptr);
  auto b = make(ep("192.0.2.2:2"), [&](std::string_view p) {
    std::lock_guard lock(mu);
    got.emplace_back(p);
    cv.notify_all();
  });
  ASSERT_TRUE(a->Set("private_key=" + kStaticA + "\npublic_key=" + kPublicB +
                     "\nendpoint=192.0.2.2:2\nallowed_ip=10.0.0.0/24\n"));
  ASSERT_TRUE(b->Set("private_key=" + kStaticB + "\npublic_key=" + kPublicA + "\nallowed_ip=10.0.0.1/32\n"));
  ASSERT_TRUE(a->Up());
  ASSERT_TRUE(b->Up());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(a->Send(ipv4("10.0.0.1", "10.0.0.2", numbered("t", i))));
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() == 5; }));
  lock.unlock();
  a->Close();
  b->Close();
}

}  // namespace device_test
}  // namespace platform::wireguard
