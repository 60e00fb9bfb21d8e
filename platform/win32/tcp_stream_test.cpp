#include "platform/win32/tcp_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/net.h"

namespace tcp_stream_test {

using namespace std::chrono_literals;
using platform::win32::DialTcp;

const base::SystemClock systemClock;

TEST(WinTcpStream, WritesReadsAndSeesThePeerClose) {
  auto listener = platform::ListenTcp(*platform::ParseAddrPort("127.0.0.1:0"));
  ASSERT_TRUE(listener) << listener.error().What();
  std::jthread peer([&] {
    auto c = (*listener)->Accept();
    if (!c) return;
    uint8_t buf[16];
    auto n = (*c)->Read(buf);
    std::string reply = "got " + std::string(reinterpret_cast<char*>(buf), n ? *n : 0);
    (void)(*c)->Write({reinterpret_cast<const uint8_t*>(reply.data()), reply.size()});
    (*c)->Close();
  });
  auto s = DialTcp(systemClock, "127.0.0.1", (*listener)->Addr().port, systemClock.Now() + 10s);
  ASSERT_TRUE(s) << s.error().What();
  ASSERT_TRUE((*s)->Write("ping"));
  std::string got;
  char buf[16];
  for (;;) {
    auto n = (*s)->Read(buf);
    ASSERT_TRUE(n) << n.error().What();
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "got ping");
}

TEST(WinTcpStream, ADeadlineEndsAReadThePeerNeverAnswers) {
  auto listener = platform::ListenTcp(*platform::ParseAddrPort("127.0.0.1:0"));
  ASSERT_TRUE(listener) << listener.error().What();
  auto s = DialTcp(systemClock, "127.0.0.1", (*listener)->Addr().port, systemClock.Now() + 300ms);
  ASSERT_TRUE(s) << s.error().What();
  char buf[4];
  auto n = (*s)->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().IsTimeout()) << n.error().What();
}

TEST(WinTcpStream, DialFailuresByKind) {
  EXPECT_EQ(DialTcp(systemClock, "localhost", 80, {}).error().What(), "tcp: not a numeric address");
  auto passed = DialTcp(systemClock, "127.0.0.1", 80, systemClock.Now() - 1s);
  EXPECT_TRUE(passed.error().IsTimeout()) << passed.error().What();
}

}  // namespace tcp_stream_test
