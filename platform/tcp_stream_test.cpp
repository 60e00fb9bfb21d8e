#include "platform/tcp_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

#include "platform/net.h"

namespace tcp_stream_test {

using namespace std::chrono_literals;
using platform::DialTcpStream;

const base::SystemClock systemClock;

std::unique_ptr<platform::TcpListener> Listen() {
  auto listener = platform::ListenTcp(*platform::ParseAddrPort("127.0.0.1:0"));
  EXPECT_TRUE(listener) << listener.error().What();
  return listener ? std::move(*listener) : nullptr;
}

void Send(platform::TcpConn& c, std::string_view bytes) {
  ASSERT_TRUE(c.Write({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
}

TEST(TcpStream, WritesReadsAndSeesThePeerClose) {
  auto listener = Listen();
  ASSERT_TRUE(listener);
  std::jthread peer([&] {
    auto c = listener->Accept();
    if (!c) return;
    uint8_t buf[16];
    auto n = (*c)->Read(buf);
    Send(**c, "got " + std::string(reinterpret_cast<char*>(buf), n ? *n : 0));
    (*c)->Close();
  });
  auto s = DialTcpStream(systemClock, "127.0.0.1", listener->Addr().port, systemClock.Now() + 10s);
  ASSERT_TRUE(s) << s.error().What();
  ASSERT_TRUE((*s)->Write("ping"));
  std::string got;
  std::array<char, 64> buf;
  for (;;) {
    auto n = (*s)->Read(buf);
    ASSERT_TRUE(n) << n.error().What();
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got, "got ping");
}

TEST(TcpStream, ReadFailsAtTheDeadline) {
  auto listener = Listen();
  ASSERT_TRUE(listener);
  auto s = DialTcpStream(systemClock, "127.0.0.1", listener->Addr().port, systemClock.Now() + 10s);
  ASSERT_TRUE(s) << s.error().What();
  auto c = listener->Accept();  // accepted, but the peer never writes
  ASSERT_TRUE(c);
  (*s)->SetDeadline(systemClock.Now() + 100ms);
  std::array<char, 8> buf;
  auto n = (*s)->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().What(), "tcp: read: timed out");
}

// Data waiting in the socket does not stretch the deadline.
TEST(TcpStream, DeadlineHoldsWhileDataIsWaiting) {
  auto listener = Listen();
  ASSERT_TRUE(listener);
  base::FakeClock fake;
  auto s = DialTcpStream(fake, "127.0.0.1", listener->Addr().port, fake.Now() + 10s);
  ASSERT_TRUE(s) << s.error().What();
  auto c = listener->Accept();
  ASSERT_TRUE(c);
  Send(**c, "abcdef");
  std::array<char, 3> buf;
  ASSERT_EQ((*s)->Read(buf).value_or(0), 3u);
  fake.Advance(10s);
  auto n = (*s)->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().What(), "tcp: read: timed out");
  auto w = (*s)->Write("x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().What(), "tcp: write: timed out");
}

TEST(TcpStream, DialFailuresByKind) {
  auto closed = Listen();
  ASSERT_TRUE(closed);
  uint16_t freePort = closed->Addr().port;
  closed->Close();
  closed.reset();
  auto refused = DialTcpStream(systemClock, "127.0.0.1", freePort, systemClock.Now() + 10s);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().IsRefused()) << refused.error().What();
  for (std::string host : {"localhost", "127.0.0.1 "}) {
    auto s = DialTcpStream(systemClock, host, 80, systemClock.Now() + 10s);
    ASSERT_FALSE(s) << host;
    EXPECT_EQ(s.error().What(), "tcp: not a numeric address") << host;
  }
  auto passed = DialTcpStream(systemClock, "127.0.0.1", 80, systemClock.Now() - 1s);
  ASSERT_FALSE(passed);
  EXPECT_TRUE(passed.error().IsTimeout()) << passed.error().What();
}

TEST(TcpStream, ClosedStreamRefusesUse) {
  auto listener = Listen();
  ASSERT_TRUE(listener);
  auto s = DialTcpStream(systemClock, "127.0.0.1", listener->Addr().port, systemClock.Now() + 10s);
  ASSERT_TRUE(s);
  (*s)->Close();
  (*s)->Close();
  std::array<char, 8> buf;
  EXPECT_FALSE((*s)->Read(buf));
  EXPECT_FALSE((*s)->Write("x"));
}

}  // namespace tcp_stream_test
