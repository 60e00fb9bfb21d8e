#include "platform/posix/tcp_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace platform::posix {
namespace tcp_stream_test {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with a port of the kernel's choice.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { Stop(); }
  uint16_t Port() const { return port_; }
  int Accept() { return ::accept(fd_, nullptr, nullptr); }
  void Stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

const base::SystemClock systemClock;

TEST(TcpStream, WritesReadsAndSeesThePeerClose) {
  Listener l;
  std::jthread peer([&] {
    int c = l.Accept();
    char buf[16];
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    std::string reply = "got " + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(c);
  });
  auto s = DialTcp(systemClock, "127.0.0.1", l.Port(), systemClock.Now() + 10s);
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
  Listener l;
  auto s = DialTcp(systemClock, "127.0.0.1", l.Port(), systemClock.Now() + 10s);
  ASSERT_TRUE(s) << s.error().What();
  int c = l.Accept();  // accepted, but the peer never writes
  (*s)->SetDeadline(systemClock.Now() + 100ms);
  std::array<char, 8> buf;
  auto n = (*s)->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().What(), "tcp: read: timed out");
  ::close(c);
}

// Data waiting in the socket does not stretch the deadline.
TEST(TcpStream, DeadlineHoldsWhileDataIsWaiting) {
  Listener l;
  base::FakeClock fake;
  auto s = DialTcp(fake, "127.0.0.1", l.Port(), fake.Now() + 10s);
  ASSERT_TRUE(s) << s.error().What();
  int c = l.Accept();
  ASSERT_EQ(::send(c, "abcdef", 6, MSG_NOSIGNAL), 6);
  std::array<char, 3> buf;
  ASSERT_EQ((*s)->Read(buf).value_or(0), 3u);
  fake.Advance(10s);
  auto n = (*s)->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().What(), "tcp: read: timed out");
  auto w = (*s)->Write("x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().What(), "tcp: write: timed out");
  ::close(c);
}

TEST(TcpStream, DialErrors) {
  Listener closed;
  uint16_t freePort = closed.Port();
  closed.Stop();
  struct Case {
    std::string host;
    uint16_t port;
    std::string error;
  };
  for (const Case& c : {Case{"127.0.0.1", freePort, "tcp: connect: Connection refused"},
                        Case{"localhost", 80, "tcp: not a numeric address"},
                        Case{"127.0.0.1 ", 80, "tcp: not a numeric address"}}) {
    auto s = DialTcp(systemClock, c.host, c.port, systemClock.Now() + 10s);
    ASSERT_FALSE(s) << c.host;
    EXPECT_EQ(s.error().What(), c.error) << c.host;
  }
}

TEST(TcpStream, ClosedStreamRefusesUse) {
  Listener l;
  auto s = DialTcp(systemClock, "127.0.0.1", l.Port(), systemClock.Now() + 10s);
  ASSERT_TRUE(s);
  (*s)->Close();
  (*s)->Close();
  std::array<char, 8> buf;
  EXPECT_FALSE((*s)->Read(buf));
  EXPECT_FALSE((*s)->Write("x"));
}

}  // namespace tcp_stream_test
}  // namespace platform::posix
