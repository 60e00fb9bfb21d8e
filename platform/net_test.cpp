#include "platform/net.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace net_test {

using namespace std::chrono_literals;

AddrPort loopback(uint16_t port = 0) { return {Address::Loopback4(), port}; }

std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

struct Pair {
  std::unique_ptr<TcpListener> listener;
  std::unique_ptr<TcpConn> client;
  std::unique_ptr<TcpConn> server;
};

// A connection over loopback, dialled from `from` (no address: the system's choice).
void connect(Pair& p, Address from = Address()) {
  auto l = ListenTcp(loopback());
  ASSERT_TRUE(l) << l.error().What();
  p.listener = std::move(*l);
  auto c = DialTcpFrom(from, p.listener->Addr(), 5s);
  ASSERT_TRUE(c) << c.error().What();
  p.client = std::move(*c);
  auto s = p.listener->Accept();
  ASSERT_TRUE(s) << s.error().What();
  p.server = std::move(*s);
}

TEST(Tcp, CarriesBytesAndEndsCleanly) {
  int before = OpenSockets();
  {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(connect(p));
    EXPECT_EQ(p.client->RemoteAddr(), p.listener->Addr());
    EXPECT_EQ(p.server->RemoteAddr(), p.client->LocalAddr());
    ASSERT_TRUE(p.client->Write(bytes("hello")));
    ASSERT_TRUE(p.client->CloseWrite());
    uint8_t buf[5];
    ASSERT_TRUE(ReadFull(*p.server, buf));
    EXPECT_EQ(std::string(buf, buf + 5), "hello");
    auto end = p.server->Read(buf);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, 0u);
  }
  EXPECT_EQ(OpenSockets(), before);
}

TEST(Tcp, DialToClosedPortIsRefused) {
  AddrPort gone;
  {
    auto l = ListenTcp(loopback());
    ASSERT_TRUE(l);
    gone = (*l)->Addr();
  }
  auto c = DialTcp(gone, 5s);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().IsRefused()) << c.error().What();
  EXPECT_TRUE(c.error().What().starts_with("dial tcp " + gone.ToString() + ": ")) << c.error().What();
}

TEST(Tcp, DialsFromTheAddressGiven) {
  Pair p;
  ASSERT_NO_FATAL_FAILURE(connect(p, Address::V4(127, 0, 0, 2)));
  EXPECT_EQ(p.client->LocalAddr().address, Address::V4(127, 0, 0, 2));
  EXPECT_EQ(p.server->RemoteAddr(), p.client->LocalAddr());
}

TEST(Tcp, ReadDeadlinePasses) {
  Pair p;
  ASSERT_NO_FATAL_FAILURE(connect(p));
  p.server->SetReadDeadline(20ms);
  uint8_t buf[1];
  auto got = p.server->Read(buf);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().IsTimeout()) << got.error().What();
  // A new deadline lets the stream be used again.
  p.server->ClearDeadlines();
  ASSERT_TRUE(p.client->Write(bytes("x")));
  EXPECT_TRUE(p.server->Read(buf));
}

TEST(Tcp, CloseWakesBlockedReadAndPeerSeesEnd) {
  Pair p;
  ASSERT_NO_FATAL_FAILURE(connect(p));
  base::Result<size_t> got = size_t{99};
  std::jthread reader([&] {
    uint8_t buf[1];
    got = p.server->Read(buf);
  });
  p.server->Close();
  reader.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().IsClosed()) << got.error().What();
  uint8_t buf[1];
  auto end = p.client->Read(buf);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
  EXPECT_FALSE(p.server->Write(bytes("x")));
}

// A write larger than both ends' buffers waits for a peer that never reads, until its own
// side is closed or its deadline passes.
TEST(Tcp, ABlockedWriteEndsByCloseOrDeadline) {
  struct Case {
    const char* name;
    bool close;
  } cases[] = {{"closed", true}, {"deadline", false}};
  const std::vector<uint8_t> big(64 << 20, 'w');
  for (const auto& c : cases) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(connect(p));
    if (!c.close) p.client->SetWriteDeadline(50ms);
    base::Result<> wrote;
    std::jthread writer([&] { wrote = p.client->Write(big); });
    if (c.close) p.client->Close();
    writer.join();
    ASSERT_FALSE(wrote) << c.name;
    EXPECT_EQ(wrote.error().IsClosed(), c.close) << c.name << ": " << wrote.error().What();
    EXPECT_EQ(wrote.error().IsTimeout(), !c.close) << c.name << ": " << wrote.error().What();
  }
}

TEST(Tcp, CloseWakesAccept) {
  auto l = ListenTcp(loopback());
  ASSERT_TRUE(l);
  base::Result<std::unique_ptr<TcpConn>> got = base::Fail("not yet");
  std::jthread acceptor([&] { got = (*l)->Accept(); });
  (*l)->Close();
  acceptor.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().IsClosed());
}

TEST(Udp, SendsReceivesAndReportsCutDatagrams) {
  int before = OpenSockets();
  {
    auto a = BindUdp(loopback());
    auto b = BindUdp(loopback());
    ASSERT_TRUE(a && b);
    (*b)->SetReadDeadline(5s);
    ASSERT_TRUE((*a)->SendTo(bytes("ping"), (*b)->LocalAddr()));
    ASSERT_TRUE((*a)->SendTo(bytes(std::string(100, 'z')), (*b)->LocalAddr()));
    ASSERT_TRUE((*a)->SendTo({}, (*b)->LocalAddr()));

    uint8_t buf[16];
    auto d = (*b)->ReceiveFrom(buf);
    ASSERT_TRUE(d) << d.error().What();
    EXPECT_EQ(std::string(buf, buf + d->size), "ping");
    EXPECT_EQ(d->from, (*a)->LocalAddr());
    EXPECT_FALSE(d->truncated);

    d = (*b)->ReceiveFrom(buf);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->truncated);
    EXPECT_EQ(d->size, sizeof buf);

    d = (*b)->ReceiveFrom(buf);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size, 0u);
    EXPECT_FALSE(d->truncated);

    (*b)->SetReadDeadline(10ms);
    d = (*b)->ReceiveFrom(buf);
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().IsTimeout());
  }
  EXPECT_EQ(OpenSockets(), before);
}

TEST(Udp, CloseWakesReceive) {
  using Receive = std::function<base::Result<size_t>(UdpSocket&)>;
  Receive one = [](UdpSocket& u) -> base::Result<size_t> {
    uint8_t buf[8];
    auto d = u.ReceiveFrom(buf);
    if (!d) return base::Fail(d.error());
    return d->size;
  };
  Receive many = [](UdpSocket& u) {
    uint8_t buf[2][8];
    std::span<uint8_t> into[2] = {buf[0], buf[1]};
    Datagram got[2];
    return u.ReceiveMany(into, got);
  };
  for (const Receive& receive : {one, many}) {
    auto u = BindUdp(loopback());
    ASSERT_TRUE(u);
    base::Result<size_t> got = size_t{0};
    std::jthread receiver([&] { got = receive(**u); });
    (*u)->Close();
    receiver.join();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().IsClosed());
  }
}

// Buffers for ReceiveMany: `count` of `size` bytes each.
struct Slots {
  Slots(size_t count, size_t size) : store(count, std::vector<uint8_t>(size)), got(count) {
    for (auto& s : store) into.emplace_back(s);
  }
  std::string text(size_t i) const { return std::string(store[i].begin(), store[i].begin() + got[i].size); }
  std::vector<std::vector<uint8_t>> store;
  std::vector<std::span<uint8_t>> into;
  std::vector<Datagram> got;
};

TEST(Udp, ReceiveManyTakesWhatIsWaitingUpToItsBuffers) {
  auto a = BindUdp(loopback());
  auto b = BindUdp(loopback());
  ASSERT_TRUE(a && b);
  (*b)->SetReadDeadline(5s);
  for (std::string_view s : {"one", "two", "a datagram longer than a slot", ""}) {
    ASSERT_TRUE((*a)->SendTo(bytes(s), (*b)->LocalAddr()));
  }
  // The first call has room for two, the second for all that is left and more.
  Slots two(2, 16);
  auto n = (*b)->ReceiveMany(two.into, two.got);
  ASSERT_TRUE(n) << n.error().What();
  ASSERT_EQ(*n, 2u);
  EXPECT_EQ(two.text(0), "one");
  EXPECT_EQ(two.text(1), "two");
  EXPECT_EQ(two.got[1].from, (*a)->LocalAddr());

  Slots rest(8, 16);
  n = (*b)->ReceiveMany(rest.into, rest.got);
  ASSERT_TRUE(n);
  ASSERT_EQ(*n, 2u);
  EXPECT_TRUE(rest.got[0].truncated);
  EXPECT_EQ(rest.text(0), "a datagram longe");
  EXPECT_EQ(rest.got[1].size, 0u);
  EXPECT_FALSE(rest.got[1].truncated);

  (*b)->SetReadDeadline(10ms);
  n = (*b)->ReceiveMany(rest.into, rest.got);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().IsTimeout());
}

// A refused port answers a send with a report that an unconnected socket must not take as
// the fault of the datagrams that follow, from other senders.
TEST(Udp, AnUnconnectedSocketOutlivesARefusedPort) {
  AddrPort closed;
  {
    auto gone = BindUdp(loopback());
    ASSERT_TRUE(gone);
    closed = (*gone)->LocalAddr();
  }
  auto a = BindUdp(loopback());
  auto b = BindUdp(loopback());
  ASSERT_TRUE(a && b);
  (*a)->SetReadDeadline(5s);
  ASSERT_TRUE((*a)->SendTo(bytes("anyone?"), closed));
  ASSERT_TRUE((*a)->SendTo(bytes("again?"), closed));
  ASSERT_TRUE((*b)->SendTo(bytes("after"), (*a)->LocalAddr()));
  uint8_t buf[16];
  auto got = (*a)->ReceiveFrom(buf);
  ASSERT_TRUE(got) << got.error().What();
  EXPECT_FALSE(got->reset);
  EXPECT_EQ(std::string(buf, buf + got->size), "after");
  EXPECT_TRUE((*a)->SendTo(bytes("still"), (*b)->LocalAddr()));
}

// An IPv6 socket carries IPv6 only, so an IPv4 socket and an IPv6 one share a port.
TEST(Udp, IPv4AndIPv6SocketsShareAPort) {
  auto v4 = BindUdp({Address::V4(0, 0, 0, 0), 0});
  ASSERT_TRUE(v4) << v4.error().What();
  auto v6 = BindUdp({Address::V6({}), (*v4)->LocalAddr().port}, 1 << 20);
  if (!v6 && !BindUdp({Address::V6({}), 0})) GTEST_SKIP() << "no IPv6 here";
  ASSERT_TRUE(v6) << v6.error().What();
  EXPECT_EQ((*v6)->LocalAddr().port, (*v4)->LocalAddr().port);
}

TEST(Udp, SourceAddressTowardsLoopbackIsLoopback) {
  auto from = SourceAddressTowards({Address::V4(127, 0, 0, 1), 53});
  ASSERT_TRUE(from) << from.error().What();
  EXPECT_EQ(*from, Address::Loopback4());
  EXPECT_FALSE(SourceAddressTowards({}));
}

TEST(Udp, DialedSocketHearsOnlyItsPeer) {
  auto server = BindUdp(loopback());
  auto other = BindUdp({Address::V4(127, 0, 0, 2), 0});
  ASSERT_TRUE(server && other);
  auto dialed = DialUdp((*server)->LocalAddr());
  ASSERT_TRUE(dialed) << dialed.error().What();
  (*dialed)->SetReadDeadline(5s);
  (*server)->SetReadDeadline(5s);
  ASSERT_TRUE((*dialed)->SendTo(bytes("ask"), (*server)->LocalAddr()));
  std::vector<uint8_t> buf(64);
  auto asked = (*server)->ReceiveFrom(buf);
  ASSERT_TRUE(asked);
  // Another sender that learnt the port answers first; only the peer's reply is taken.
  ASSERT_TRUE((*other)->SendTo(bytes("forged"), asked->from));
  ASSERT_TRUE((*server)->SendTo(bytes("reply"), asked->from));
  auto got = (*dialed)->ReceiveFrom(buf);
  ASSERT_TRUE(got) << got.error().What();
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(got->size)), "reply");
  EXPECT_EQ(got->from, (*server)->LocalAddr());
}

TEST(Udp, DialedSocketSeesARefusedPortAtOnce) {
  AddrPort closed;
  {
    auto gone = BindUdp(loopback());
    ASSERT_TRUE(gone);
    closed = (*gone)->LocalAddr();
  }
  auto toClosed = DialUdp(closed);
  ASSERT_TRUE(toClosed);
  (*toClosed)->SetReadDeadline(5s);
  ASSERT_TRUE((*toClosed)->SendTo(bytes("anyone?"), closed));
  uint8_t buf[16];
  auto refused = (*toClosed)->ReceiveFrom(buf);
  ASSERT_TRUE(refused) << refused.error().What();
  EXPECT_TRUE(refused->reset) << "the refusal comes back, not the deadline";
  // The report concerns that send alone: the socket still sends.
  EXPECT_TRUE((*toClosed)->SendTo(bytes("again?"), closed));
}

}  // namespace net_test
}  // namespace platform
