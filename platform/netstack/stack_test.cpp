#include "platform/netstack/stack.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "platform/netstack/test_peer.h"

namespace platform::netstack {
namespace stack_test {

using namespace std::chrono_literals;
using testing::LinkFaults;
using testing::Net;
using testing::Peer;

Address addr(std::string_view text) { return *base::ParseAddress(text); }

const Address kLocal4 = addr("10.8.0.2");
const Address kLocal6 = addr("fd00::2");
const Address kServer4 = addr("10.8.0.1");
const Address kServer6 = addr("fd00::1");

Peer::Config peerAt(const Address& a) {
  Peer::Config c;
  c.address = a;
  return c;
}

std::string pattern(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& ch : out) ch = char(rng());
  return out;
}

// Reads until the peer closes, failing on any error.
std::string readAll(Conn& c) {
  std::string out;
  char buf[7000];
  while (true) {
    auto n = c.Read(buf, {});
    if (!n) {
      ADD_FAILURE() << n.error().What();
      return out;
    }
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(Stack, MakeRefusesBadOptions) {
  base::FakeClock clock;
  auto out = [](std::string_view) {};
  struct Case {
    const char* name;
    std::vector<Address> addresses;
    int mtu;
    const base::Clock* clock;
    const char* want;
  } cases[] = {
      {"no clock", {kLocal4}, 1280, nullptr, "netstack: no clock"},
      {"no address", {}, 1280, &clock, "netstack: no address"},
      {"mtu too small", {kLocal4}, 575, &clock, "netstack: packet size out of range"},
      {"mtu too small for ipv6", {kLocal4, kLocal6}, 1279, &clock, "netstack: packet size out of range"},
      {"mtu too large", {kLocal4}, 65536, &clock, "netstack: packet size out of range"},
  };
  for (const auto& c : cases) {
    auto s = Stack::Make(Options{c.addresses, c.mtu, c.clock, {}}, out);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().What(), c.want) << c.name;
  }
  EXPECT_TRUE(Stack::Make(Options{{kLocal4}, 576, &clock, {}}, out));
  EXPECT_EQ(Stack::Make(Options{{kLocal4}, 1280, &clock, {}}, nullptr).error().What(), "netstack: no packet output");
}

// The whole life of a connection in both families: SYN with the MSS for the MTU, data both ways, and a
// graceful close in which each side's FIN is acknowledged.
TEST(Stack, EchoAndGracefulCloseInBothFamilies) {
  struct Case {
    Address local, server;
    int mtu;
    uint16_t mss;
  } cases[] = {
      {kLocal4, kServer4, 1280, 1240},
      {kLocal4, kServer4, 1500, 1460},
      {kLocal6, kServer6, 1280, 1220},
      {kLocal6, kServer6, 1420, 1360},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server.ToString() + " mtu " + std::to_string(c.mtu));
    auto cfg = peerAt(c.server);
    cfg.echo = true;
    Net net(cfg, {kLocal4, kLocal6}, {}, c.mtu);
    auto conn = net.stack().Dial(c.server, 443, net.Later(10s));
    ASSERT_TRUE(conn) << conn.error().What();
    EXPECT_EQ((*conn)->LocalAddress(), c.local);
    EXPECT_GE((*conn)->LocalPort(), 49152);
    EXPECT_EQ((*conn)->RemotePort(), 443);
    ASSERT_TRUE((*conn)->Write("hello, server", {}));
    std::string got;
    char buf[64];
    while (got.size() < 13) {
      auto n = (*conn)->Read(buf, net.Later(30s));
      ASSERT_TRUE(n) << n.error().What();
      ASSERT_GT(*n, 0u);
      got.append(buf, *n);
    }
    EXPECT_EQ(got, "hello, server");
    (*conn)->Close();
    EXPECT_TRUE(net.WaitFor([](const Peer& p) { return p.gotFin; }));
    net.Stop();
    net.WithPeer([&](Peer& p, Packets&) {
      EXPECT_EQ(p.synMss, c.mss);
      EXPECT_EQ(p.received, "hello, server");
      EXPECT_FALSE(p.gotRst);
      return 0;
    });
    EXPECT_EQ((*conn)->Read(buf, {}).error().What(), "netstack: connection closed");
    EXPECT_EQ((*conn)->Write("x", {}).error().What(), "netstack: connection closed");
  }
}

TEST(Stack, PeerCloseGivesEndOfStreamAndWritingGoesOn) {
  Net net(peerAt(kServer4), {kLocal4});
  net.WithPeer([](Peer& p, Packets&) {
    p.Send("last words");
    p.Finish();
    return 0;
  });
  auto conn = net.stack().Dial(kServer4, 443, net.Later(10s));
  ASSERT_TRUE(conn) << conn.error().What();
  EXPECT_EQ(readAll(**conn), "last words");
  char buf[8];
  EXPECT_EQ((*conn)->Read(buf, {}).value(), 0u);  // and again
  ASSERT_TRUE((*conn)->Write("after your fin", {}));
  (*conn)->CloseWrite();
  EXPECT_TRUE(net.WaitFor([](const Peer& p) { return p.gotFin; }));
  net.Stop();
  net.WithPeer([](Peer& p, Packets&) {
    EXPECT_EQ(p.received, "after your fin");
    return 0;
  });
}

TEST(Stack, RefusedDial) {
  auto cfg = peerAt(kServer4);
  cfg.refuse = true;
  Net net(cfg, {kLocal4});
  auto conn = net.stack().Dial(kServer4, 443, net.Later(10s));
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().What(), "netstack: connection refused");
}

// A peer that never answers: the SYN is repeated with doubling gaps until the caller's deadline.
TEST(Stack, DialDeadlineWithSilentPeer) {
  auto cfg = peerAt(kServer6);
  cfg.silent = true;
  Net net(cfg, {kLocal6});
  base::Time start = net.clock().Now();
  auto conn = net.stack().Dial(kServer6, 443, start + 20s);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().What(), "netstack: timed out");
  EXPECT_GE(net.clock().Now() - start, 20s);
  auto syns = net.SynTimes();
  ASSERT_EQ(syns.size(), 5u);  // at 0, 1, 3, 7 and 15 seconds
  // The link's thread may move the clock on by one step between the stack's send and its noting
  // of the SYN, so each gap is exact to within one step.
  for (size_t i = 1; i < syns.size(); ++i) {
    base::Duration off = syns[i] - syns[i - 1] - base::Duration(1s) * (1 << (i - 1));
    EXPECT_LE(off < base::Duration::zero() ? -off : off, base::Duration(50ms)) << i;
  }
}

TEST(Stack, DialWithoutDeadlineGivesUpAfterRetries) {
  auto cfg = peerAt(kServer4);
  cfg.silent = true;
  Net net(cfg, {kLocal4}, {}, 1280, 1s);
  auto conn = net.stack().Dial(kServer4, 443, {});
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().What(), "netstack: timed out");
  EXPECT_EQ(net.SynTimes().size(), 7u);
}

TEST(Stack, ResetFromPeerEndsTheConnection) {
  auto cfg = peerAt(kServer4);
  cfg.resetAfter = 5;
  Net net(cfg, {kLocal4});
  auto conn = net.stack().Dial(kServer4, 443, net.Later(10s));
  ASSERT_TRUE(conn) << conn.error().What();
  ASSERT_TRUE((*conn)->Write("12345", {}));
  char buf[16];
  auto n = (*conn)->Read(buf, net.Later(60s));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().What(), "netstack: connection reset");
  EXPECT_TRUE(n.error().IsReset());
  auto w = (*conn)->Write("more", {});
  EXPECT_EQ(w.error().What(), "netstack: connection reset");
  EXPECT_TRUE(w.error().IsReset());
}

// RFC 5961: a RST or SYN that is in the window but not at the expected place only draws an ACK.
TEST(Stack, BlindResetAndSynAreIgnored) {
  auto cfg = peerAt(kServer4);
  cfg.echo = true;
  Net net(cfg, {kLocal4});
  auto conn = net.stack().Dial(kServer4, 443, net.Later(10s));
  ASSERT_TRUE(conn) << conn.error().What();
  for (uint8_t flags : {uint8_t(kRst), uint8_t(kSyn | kAck), uint8_t(kRst | kAck)}) {
    net.WithPeer([&](Peer& p, Packets& out) {
      Segment s;
      s.srcPort = 443;
      s.dstPort = (*conn)->LocalPort();
      s.seq = p.NextSeq() + 100;
      s.ack = 0;
      s.flags = flags;
      s.window = 1000;
      out.push_back(BuildIp(kServer4, kLocal4, kProtocolTcp, BuildSegment(kServer4, kLocal4, s), 0));
      return 0;
    });
  }
  ASSERT_TRUE((*conn)->Write("still here", {}));
  std::string got;
  char buf[32];
  while (got.size() < 10) {
    auto n = (*conn)->Read(buf, net.Later(30s));
    ASSERT_TRUE(n) << n.error().What();
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "still here");
}

// After both FINs a RST only means the peer forgot the connection first: the reader still gets
// the data and a clean end of stream.
TEST(Stack, ResetAfterBothFinsIsAQuietEnd) {
  Net net(peerAt(kServer4), {kLocal4});
  net.WithPeer([](Peer& p, Packets&) {
    p.Send("tail");
    return 0;
  });
  auto conn = net.stack().Dial(kServer4, 443, net.Later(10s));
  ASSERT_TRUE(conn) << conn.error().What();
  (*conn)->CloseWrite();
  ASSERT_TRUE(net.WaitFor([](const Peer& p) { return p.FinAcked(); }));
  net.WithPeer([&](Peer& p, Packets& out) {
    Segment s;
    s.srcPort = 443;
    s.dstPort = (*conn)->LocalPort();
    s.seq = p.NextSeq();
    s.flags = kRst;
    out.push_back(BuildIp(kServer4, kLocal4, kProtocolTcp, BuildSegment(kServer4, kLocal4, s), 0));
    return 0;
  });
  // The link moves the clock only once everything queued was delivered.
  base::Time sent = net.clock().Now();
  ASSERT_TRUE(net.WaitFor([&](const Peer&) { return net.clock().Now() > sent; }));
  EXPECT_EQ(readAll(**conn), "tail");
}

TEST(Stack, AbortSendsReset) {
  Net net(peerAt(kServer4), {kLocal4});
  auto conn = net.stack().Dial(kServer4, 443, net.Later(10s));
  ASSERT_TRUE(conn) << conn.error().What();
  (*conn)->Abort();
  EXPECT_TRUE(net.WaitFor([](const Peer& p) { return p.gotRst; }));
  char buf[4];
  EXPECT_EQ((*conn)->Read(buf, {}).error().What(), "netstack: connection closed");
}

TEST(Stack, ReadDeadlinePassesAndTheConnectionStaysUsable) {
  Net net(peerAt(kServer4), {kLocal4});
  auto conn = net.stack().Dial(kServer4, 443, net.Later(10s));
  ASSERT_TRUE(conn) << conn.error().What();
  char buf[16];
  auto n = (*conn)->Read(buf, net.Later(2s));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().What(), "netstack: timed out");
  net.WithPeer([](Peer& p, Packets& out) {
    p.Send("late");
    p.Kick(out);
    return 0;
  });
  n = (*conn)->Read(buf, net.Later(30s));
  ASSERT_TRUE(n) << n.error().What();
  EXPECT_EQ(std::string(buf, *n), "late");
}

TEST(Stack, CloseWakesWaitingReaderAndStopsOutput) {
  Net net(peerAt(kServer4), {kLocal4});
  auto conn = net.stack().Dial(kServer4, 443, net.Later(10s));
  ASSERT_TRUE(conn) << conn.error().What();
  std::jthread reader([&] {
    char buf[4];
    auto n = (*conn)->Read(buf, {});
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().What(), "netstack: stack closed");
  });
  std::this_thread::sleep_for(10ms);
  net.stack().Close();
  reader.join();
  EXPECT_TRUE(net.WaitFor([](const Peer& p) { return p.gotRst; }));
  auto again = net.stack().Dial(kServer4, 443, {});
  EXPECT_EQ(again.error().What(), "netstack: stack closed");
}

TEST(Stack, DialNeedsALocalAddressOfTheFamily) {
  Net net(peerAt(kServer6), {kLocal4});
  auto conn = net.stack().Dial(kServer6, 443, net.Later(1s));
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().What(), "netstack: no local address for that family");
}

TEST(Stack, LocalPortsAreRandomAndDistinct) {
  Net net(peerAt(kServer4), {kLocal4});
  std::vector<std::unique_ptr<Conn>> conns;
  std::set<uint16_t> ports;
  for (int i = 0; i < 12; ++i) {
    auto c = net.stack().Dial(kServer4, 443, net.Later(10s));
    ASSERT_TRUE(c) << c.error().What();
    ports.insert((*c)->LocalPort());
    EXPECT_GE((*c)->LocalPort(), 49152);
    conns.push_back(std::move(*c));
  }
  EXPECT_EQ(ports.size(), 12u);
  // Sequential ports would all lie within 12 of each other.
  EXPECT_GT(*ports.rbegin() - *ports.begin(), 12);
}

// The stack never sends past the peer's window nor above its MSS, and a closed window is probed until
// it opens again.
TEST(Stack, RespectsPeerWindowAndMss) {
  auto cfg = peerAt(kServer4);
  cfg.mss = 536;
  cfg.window = 3000;
  Net net(cfg, {kLocal4});
  auto conn = net.stack().Dial(kServer4, 443, net.Later(10s));
  ASSERT_TRUE(conn) << conn.error().What();
  std::string data = pattern(200 * 1024);
  ASSERT_TRUE((*conn)->Write(data, {}));
  ASSERT_TRUE(net.WaitFor([&](const Peer& p) { return p.received.size() == data.size(); }));
  net.Stop();
  EXPECT_FALSE(net.WindowViolated());
  net.WithPeer([&](Peer& p, Packets&) {
    EXPECT_TRUE(p.received == data);
    EXPECT_EQ(p.maxSegment, 536u);
    return 0;
  });
}

TEST(Stack, ClosedWindowIsProbedUntilItOpens) {
  auto cfg = peerAt(kServer4);
  cfg.window = 4000;
  Net net(cfg, {kLocal4}, {}, 1280, 1s);
  auto conn = net.stack().Dial(kServer4, 443, net.Later(10s));
  ASSERT_TRUE(conn) << conn.error().What();
  net.WithPeer([](Peer& p, Packets&) {
    p.Shut();
    return 0;
  });
  std::string data = pattern(50 * 1024);
  ASSERT_TRUE((*conn)->Write(data, {}));
  // Wait for a few probes, well past the point where a retry limit would have given up without them.
  ASSERT_TRUE(net.WaitFor([](const Peer& p) { return p.segmentsWhileShut >= 14; }));
  net.WithPeer([](Peer& p, Packets& out) {
    p.Open(out);
    return 0;
  });
  ASSERT_TRUE(net.WaitFor([&](const Peer& p) { return p.received.size() == data.size(); }));
  net.Stop();
  EXPECT_FALSE(net.WindowViolated());
  net.WithPeer([&](Peer& p, Packets&) {
    EXPECT_TRUE(p.received == data);
    EXPECT_FALSE(p.gotRst);
    EXPECT_GE(p.segmentsWhileShut, 14);
    return 0;
  });
}

// A megabyte each way over a link that loses or reorders packets arrives whole and in order.
TEST(Stack, LossyLinkDeliversAMegabyteEachWay) {
  struct Case {
    const char* name;
    LinkFaults faults;
    Address server;
  } cases[] = {
      {"clean", {}, kServer4},
      {"every 5th to the peer lost", {5, 0, 0}, kServer4},
      {"every 7th from the peer lost", {0, 7, 0}, kServer4},
      {"every 11th lost both ways", {11, 11, 0}, kServer4},
      {"every 3rd from the peer reordered", {0, 0, 3}, kServer4},
      {"ipv6, losses and reordering", {13, 9, 4}, kServer6},
      {"bursts", {0, 0, 0, true}, kServer4},
      {"bursts with losses and reordering", {7, 5, 3, true}, kServer4},
  };
  const std::string up = pattern(1 << 20, 1);
  const std::string down = pattern(1 << 20, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Net net(peerAt(c.server), {kLocal4, kLocal6}, c.faults);
    net.WithPeer([&](Peer& p, Packets&) {
      p.Send(down);
      p.Finish();
      return 0;
    });
    auto conn = net.stack().Dial(c.server, 443, net.Later(60s));
    ASSERT_TRUE(conn) << conn.error().What();
    std::jthread writer([&] {
      auto w = (*conn)->Write(up, {});
      EXPECT_TRUE(w) << w.error().What();
      (*conn)->CloseWrite();
    });
    std::string got = readAll(**conn);
    writer.join();
    EXPECT_EQ(got.size(), down.size());
    EXPECT_TRUE(got == down);
    ASSERT_TRUE(net.WaitFor([](const Peer& p) { return p.gotFin; }));
    net.Stop();
    EXPECT_FALSE(net.WindowViolated());
    net.WithPeer([&](Peer& p, Packets&) {
      EXPECT_EQ(p.received.size(), up.size());
      EXPECT_TRUE(p.received == up);
      return 0;
    });
  }
}

// A link that answers at once: Output hands each packet to the peer, whose replies go straight back
// into Input on the same thread, all within one Write.
TEST(Stack, OutputMayAnswerThroughInputAtOnce) {
  base::FakeClock clock;
  auto cfg = peerAt(kServer4);
  cfg.echo = true;
  Peer peer(cfg);
  Stack* stack = nullptr;
  int depth = 0, deepest = 0;
  auto made = Stack::Make(Options{{kLocal4}, 1280, &clock, base::Duration::zero()}, [&](std::string_view p) {
    deepest = std::max(deepest, ++depth);
    auto ip = ParseIp(p);
    auto s = ParseSegment(ip->src, ip->dst, ip->payload);
    Packets replies;
    peer.Receive(*ip, *s, replies);
    for (const auto& r : replies) stack->Input(r);
    --depth;
  });
  ASSERT_TRUE(made);
  stack = made->get();
  auto conn = stack->Dial(kServer4, 443, clock.Now() + 10s);
  ASSERT_TRUE(conn) << conn.error().What();
  std::string data = pattern(100 * 1024);
  ASSERT_TRUE((*conn)->Write(data, {}));
  std::string got;
  char buf[4096];
  // A deadline of now makes Read return at once when nothing is there.
  while (auto n = (*conn)->Read(buf, clock.Now())) got.append(buf, *n);
  EXPECT_TRUE(got == data);
  EXPECT_EQ(deepest, 1);
}

// Packets that belong to no connection: TCP to this end gets a RST, everything else nothing.
TEST(Stack, StrayPacketsAreResetOrIgnored) {
  base::FakeClock clock;
  Packets sent;
  auto made = Stack::Make(Options{{kLocal4, kLocal6}, 1280, &clock, base::Duration::zero()},
                          [&](std::string_view p) { sent.emplace_back(p); });
  ASSERT_TRUE(made);
  Stack& stack = **made;
  auto segment = [](const Address& from, const Address& to, uint8_t flags, std::string_view data) {
    Segment s{443, 50000, 1000, 77, flags, 100, 0, data};
    return BuildIp(from, to, kProtocolTcp, BuildSegment(from, to, s), 0);
  };
  struct Case {
    const char* name;
    std::string packet;
    bool reset;
    uint8_t flags;
    uint32_t seq, ack;
  } cases[] = {
      {"data with ack", segment(kServer4, kLocal4, kAck, "abc"), true, kRst, 77, 0},
      {"syn without ack", segment(kServer6, kLocal6, kSyn, ""), true, kRst | kAck, 0, 1001},
      {"fin with data, no ack", segment(kServer4, kLocal4, kFin, "ab"), true, kRst | kAck, 0, 1003},
      {"a reset", segment(kServer4, kLocal4, kRst | kAck, ""), false, 0, 0, 0},
      {"for another address", segment(kServer4, addr("10.8.0.3"), kAck, "abc"), false, 0, 0, 0},
      {"not tcp", BuildIp(kServer4, kLocal4, 17, "udp payload", 0), false, 0, 0, 0},
      {"garbage", "\x45garbage", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    sent.clear();
    stack.Input(c.packet);
    if (!c.reset) {
      EXPECT_TRUE(sent.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.name;
    auto ip = ParseIp(sent[0]);
    ASSERT_TRUE(ip) << c.name;
    auto s = ParseSegment(ip->src, ip->dst, ip->payload);
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->flags, c.flags) << c.name;
    EXPECT_EQ(s->seq, c.seq) << c.name;
    EXPECT_EQ(s->ack, c.ack) << c.name;
    EXPECT_EQ(s->srcPort, 50000) << c.name;
    EXPECT_EQ(s->dstPort, 443) << c.name;
  }
}

}  // namespace stack_test
}  // namespace platform::netstack
