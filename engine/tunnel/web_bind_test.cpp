#include "engine/tunnel/web_bind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>

#include "platform/net.h"
#include "platform/wireguard/memory_bind.h"
#include "relay/frame.h"

namespace engine::tunnel {
namespace web_bind_test {

namespace wireguard = platform::wireguard;
using namespace std::chrono_literals;

wireguard::Endpoint ep(std::string_view text) { return wireguard::ParseEndpoint(text).value(); }

std::span<const uint8_t> bytesOf(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::string initiation(char fill = 'i') { return "\x01" + std::string(147, fill); }

// The relay's side of the TCP connection, on loopback.
struct Relay {
  std::unique_ptr<platform::TcpListener> listener = platform::ListenTcp({platform::Address::Loopback4(), 0}).value();
  std::string Addr() const { return listener->Addr().ToString(); }
  std::unique_ptr<platform::TcpConn> Accept() { return listener->Accept().value(); }
  static std::string Frame(platform::Conn& c) {
    std::array<uint8_t, relay::kMaxPacket> buf;
    c.SetReadDeadline(10s);
    auto n = relay::ReadFrame(c, buf);
    return n ? std::string(reinterpret_cast<char*>(buf.data()), *n) : "";
  }
};

// A web carrier over an in-memory UDP network, with dials counted and, while `hold` is
// set, kept waiting.
class WebBindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    udp = std::make_shared<wireguard::MemoryBind>(net, self, true);
    auto made = WebBind::Make(
        udp, relayServer.Addr(), server.ToString(),
        [this](std::string_view address, base::Duration limit) {
          {
            std::unique_lock lock(mu);
            ++dials;
            limits.push_back(limit);
            cv.wait(lock, [&] { return !hold; });
          }
          cv.notify_all();
          return relay::DialPlain(address, limit);
        },
        clock);
    ASSERT_TRUE(made) << made.error().What();
    bind = *made;
    auto opened = bind->Open(0);
    ASSERT_TRUE(opened);
    receivers = opened->receivers;
    bind->SetBack([this] { ++backs; });
  }
  void TearDown() override {
    {
      std::lock_guard lock(mu);
      hold = false;
    }
    cv.notify_all();
    if (bind) (void)bind->Close();
  }

  base::Result<void> send(std::vector<std::string> packets) { return bind->Send(packets, server); }
  std::vector<std::string> sentByUdp() {
    std::vector<std::string> out;
    while (auto d = net->TakeNext(server)) out.push_back(d->data);
    return out;
  }
  int dialCount() {
    std::lock_guard lock(mu);
    return dials;
  }
  void release() {
    {
      std::lock_guard lock(mu);
      hold = false;
    }
    cv.notify_all();
  }

  base::FakeClock clock{base::Time::FromUnix(1767614400)};
  std::shared_ptr<wireguard::MemoryNetwork> net = std::make_shared<wireguard::MemoryNetwork>();
  wireguard::Endpoint self = ep("192.0.2.1:1001"), server = ep("192.0.2.2:51820");
  std::shared_ptr<wireguard::MemoryBind> udp;
  Relay relayServer;
  std::shared_ptr<WebBind> bind;
  std::vector<wireguard::Bind::ReceiveFunc> receivers;
  std::atomic<int> backs{0};
  std::mutex mu;
  std::condition_variable cv;
  int dials = 0;
  std::vector<base::Duration> limits;
  bool hold = false;
};

TEST_F(WebBindTest, OnUdpPassesEverythingToUdp) {
  ASSERT_EQ(receivers.size(), 2u) << "the UDP receive function and the relay's";
  ASSERT_TRUE(send({initiation(), "data"}));
  EXPECT_EQ(sentByUdp(), (std::vector<std::string>{initiation(), "data"}));
  EXPECT_EQ(dialCount(), 0);
  EXPECT_FALSE(bind->OnWeb());
}

TEST_F(WebBindTest, FirstPacketOnTheWebWayDialsOnceAndLaterOnesTravelAsFrames) {
  hold = true;
  bind->Use(true);
  EXPECT_TRUE(send({"lost while dialling"}));
  EXPECT_TRUE(send({"lost too"}));
  release();
  auto conn = relayServer.Accept();
  EXPECT_EQ(dialCount(), 1);
  EXPECT_EQ(limits, std::vector<base::Duration>{base::seconds(10)});
  // The dial has landed once the carrier takes the next packet onto the stream.
  std::string got;
  for (int i = 0; i < 200 && got.empty(); ++i) {
    ASSERT_TRUE(send({"framed"}));
    conn->SetReadDeadline(20ms);
    std::array<uint8_t, relay::kMaxPacket> buf;
    if (auto n = relay::ReadFrame(*conn, buf)) got.assign(reinterpret_cast<char*>(buf.data()), *n);
  }
  EXPECT_EQ(got, "framed");
  EXPECT_TRUE(sentByUdp().empty()) << "nothing but probes goes by UDP on the web way";

  // Frames from the relay come up as from the server's endpoint.
  ASSERT_TRUE(relay::WriteFrame(*conn, bytesOf("answer")));
  auto d = receivers[1]();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->data, "answer");
  EXPECT_EQ(d->from, server);
  EXPECT_EQ(dialCount(), 1);
}

TEST_F(WebBindTest, ProbesUdpWithAHandshakeOncePerSpacing) {
  bind->Use(true);
  auto conn = std::async([&] { return relayServer.Accept(); });
  struct Step {
    int advance;  // seconds before the send
    std::string packet;
    bool byUdp;
  } steps[] = {
      {0, initiation(), false},  // the first probe waits a whole spacing
      {419, initiation(), false},
      {1, initiation(), true},                       // 420 s after the switch
      {1, initiation(), false},                      // at most one per spacing
      {420, "\x01" + std::string(100, 'x'), false},  // not a handshake's size
      {0, "\x02" + std::string(147, 'x'), false},    // not an initiation
      {0, initiation('j'), true},
  };
  for (const auto& s : steps) {
    clock.Advance(base::seconds(s.advance));
    ASSERT_TRUE(send({s.packet}));
    auto udpSent = sentByUdp();
    EXPECT_EQ(udpSent.size(), s.byUdp ? 1u : 0u) << "after " << s.advance << " s";
    if (s.byUdp && !udpSent.empty()) {
      EXPECT_EQ(udpSent[0], s.packet);
    }
  }
}

TEST_F(WebBindTest, UnstableReturnsDoubleTheSpacingAndAStableOneResetsIt) {
  EXPECT_EQ(bind->ProbeSpacing(), base::Duration::zero());
  bind->Use(true);
  EXPECT_EQ(bind->ProbeSpacing(), base::seconds(420));
  std::vector<int64_t> spacings;
  for (int i = 0; i < 4; ++i) {
    bind->Returned(false);
    spacings.push_back(std::chrono::duration_cast<std::chrono::seconds>(bind->ProbeSpacing()).count());
  }
  EXPECT_EQ(spacings, (std::vector<int64_t>{840, 1680, 3360, 3360}));
  bind->Returned(true);
  EXPECT_EQ(bind->ProbeSpacing(), base::seconds(420));
}

TEST_F(WebBindTest, OnlyAnAuthenticatedUdpMessageBringsItBack) {
  bind->Use(true);
  auto conn = std::async([&] { return relayServer.Accept(); });
  ASSERT_TRUE(send({"start the dial"}));
  auto relayConn = conn.get();

  // A datagram that arrives by UDP is not yet a sign of a working path.
  net->Post(self, {"stray", ep("203.0.113.9:4444")});
  auto stray = receivers[0]();
  ASSERT_TRUE(stray);
  EXPECT_TRUE(bind->OnWeb());
  EXPECT_EQ(backs, 0);

  // Once the device has authenticated one, the carrier leaves the web way at once.
  net->Post(self, {"real", server});
  auto real = receivers[0]();
  ASSERT_TRUE(real);
  ASSERT_TRUE(real->authentic);
  real->authentic();
  EXPECT_FALSE(bind->OnWeb());
  EXPECT_EQ(backs, 1);
  // The relay's connection was dropped.
  std::array<uint8_t, 16> buf;
  relayConn->SetReadDeadline(10s);
  auto n = relayConn->Read(buf);
  EXPECT_TRUE(!n || *n == 0);
  // Heard again while already on UDP: nothing more happens.
  real->authentic();
  EXPECT_EQ(backs, 1);
}

TEST_F(WebBindTest, CloseEndsTheReceiversAndADialThatLandsLater) {
  hold = true;
  bind->Use(true);
  ASSERT_TRUE(send({"dial"}));
  auto tcpReceiver = std::async(std::launch::async, [&] { return receivers[1](); });
  ASSERT_TRUE(bind->Close());
  auto ended = tcpReceiver.get();
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().IsClosed());
  release();
  // The dial that lands after the close is closed at once: the relay sees the stream end.
  auto conn = relayServer.Accept();
  std::array<uint8_t, 16> buf;
  conn->SetReadDeadline(10s);
  auto n = conn->Read(buf);
  EXPECT_TRUE(!n || *n == 0);
  bind.reset();  // waits for the dial task
}

TEST(WebBind, AnEndpointTheUdpCarrierCannotReadIsRefused) {
  base::FakeClock clock;
  auto udp = std::make_shared<wireguard::MemoryBind>(std::make_shared<wireguard::MemoryNetwork>(), ep("192.0.2.1:1"));
  auto made = WebBind::Make(udp, "192.0.2.2:443", "server.example:51820", nullptr, clock);
  EXPECT_FALSE(made);
}

}  // namespace web_bind_test
}  // namespace engine::tunnel
