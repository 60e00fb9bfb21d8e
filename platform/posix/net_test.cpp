#include "platform/net.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

AddrPort loopback(uint16_t port = 0) { return {Address::Loopback4(), port}; }

std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct Pair {
  std::unique_ptr<TcpListener> listener;
  std::unique_ptr<TcpConn> client;
  std::unique_ptr<TcpConn> server;
};

Pair connected() {
  Pair p;
  auto l = ListenTcp(loopback());
  EXPECT_TRUE(l) << l.error().What();
  p.listener = std::move(*l);
  auto c = DialTcp(p.listener->Addr(), 5s);
  EXPECT_TRUE(c) << c.error().What();
  p.client = std::move(*c);
  auto s = p.listener->Accept();
  EXPECT_TRUE(s) << s.error().What();
  p.server = std::move(*s);
  return p;
}

TEST(Tcp, CarriesBytesAndEndsCleanly) {
  int before = OpenSockets();
  {
    Pair p = connected();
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
  EXPECT_EQ(c.error().What(), "dial tcp " + gone.ToString() + ": connection refused");
}

TEST(Tcp, ReadDeadlinePasses) {
  Pair p = connected();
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
  Pair p = connected();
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
  auto u = BindUdp(loopback());
  ASSERT_TRUE(u);
  base::Result<Datagram> got = Datagram{};
  std::jthread receiver([&] {
    uint8_t buf[8];
    got = (*u)->ReceiveFrom(buf);
  });
  (*u)->Close();
  receiver.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().IsClosed());
}

}  // namespace
}  // namespace platform
