// The stack against the Linux kernel's own TCP, through a TUN device in a network namespace that the
// test makes for itself. Skipped where there is no /dev/net/tun or no right to make a namespace.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "platform/netstack/stack.h"

namespace platform::netstack {
namespace tun_test {

using namespace std::chrono_literals;

constexpr uint16_t kEchoPort = 7000;
constexpr uint16_t kClosedPort = 7001;

const Address kKernel4 = *base::ParseAddress("10.77.0.1");
const Address kKernel6 = *base::ParseAddress("fd77::1");
const Address kStack4 = *base::ParseAddress("10.77.0.2");
const Address kStack6 = *base::ParseAddress("fd77::2");

// The kernel side: the TUN device and one listening socket per family, all inside a fresh namespace.
struct KernelSide {
  int tun = -1;
  int listen4 = -1;
  int listen6 = -1;
  std::string whyNot;  // set when the namespace or device could not be made

  ~KernelSide() {
    for (int fd : {tun, listen4, listen6})
      if (fd >= 0) ::close(fd);
  }
};

std::string sysError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// IPv6 addresses on the device are usable at once only without duplicate address detection.
void noDad(const char* device) {
  for (std::string conf : {"default", "all", device}) {
    std::ofstream f("/proc/sys/net/ipv6/conf/" + conf + "/accept_dad");
    f << "0";
  }
}

struct In6Ifreq {  // struct in6_ifreq of <linux/ipv6.h>, which clashes with <netinet/in.h>
  in6_addr addr;
  uint32_t prefixLen;
  int ifindex;
};

int listenOn(int family, const Address& a, uint16_t port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    std::memcpy(&sin->sin_addr, a.Bytes().data(), 4);
    len = sizeof *sin;
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    std::memcpy(&sin6->sin6_addr, a.Bytes().data(), 16);
    len = sizeof *sin6;
  }
  // A new IPv6 address may still be settling in; give it a moment before giving up.
  int bound = -1;
  for (int i = 0; i < 300 && (bound = ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len)) != 0 && errno == EADDRNOTAVAIL;
       ++i)
    std::this_thread::sleep_for(10ms);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Runs on a thread of its own, because unshare moves only the calling thread into the new namespace;
// the descriptors made there keep working from every thread.
void makeKernelSide(KernelSide& k) {
  if (::unshare(CLONE_NEWNET) != 0) {
    k.whyNot = sysError("unshare(CLONE_NEWNET)");
    return;
  }
  k.tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (k.tun < 0) {
    k.whyNot = sysError("open /dev/net/tun");
    return;
  }
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "cvtest0", IFNAMSIZ - 1);
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (::ioctl(k.tun, TUNSETIFF, &ifr) != 0) {
    k.whyNot = sysError("TUNSETIFF");
    return;
  }
  noDad(ifr.ifr_name);
  int s4 = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int s6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  auto done = [&](std::string why) {
    k.whyNot = std::move(why);
    ::close(s4);
    ::close(s6);
  };
  auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
  sin->sin_family = AF_INET;
  std::memcpy(&sin->sin_addr, kKernel4.Bytes().data(), 4);
  if (::ioctl(s4, SIOCSIFADDR, &ifr) != 0) return done(sysError("SIOCSIFADDR"));
  inet_pton(AF_INET, "255.255.255.0", &sin->sin_addr);
  if (::ioctl(s4, SIOCSIFNETMASK, &ifr) != 0) return done(sysError("SIOCSIFNETMASK"));
  ifr.ifr_mtu = 1420;
  if (::ioctl(s4, SIOCSIFMTU, &ifr) != 0) return done(sysError("SIOCSIFMTU"));
  ifr.ifr_flags = IFF_UP | IFF_RUNNING;
  if (::ioctl(s4, SIOCSIFFLAGS, &ifr) != 0) return done(sysError("SIOCSIFFLAGS"));
  if (::ioctl(s4, SIOCGIFINDEX, &ifr) != 0) return done(sysError("SIOCGIFINDEX"));
  In6Ifreq r6{};
  std::memcpy(&r6.addr, kKernel6.Bytes().data(), 16);
  r6.prefixLen = 64;
  r6.ifindex = ifr.ifr_ifindex;
  if (::ioctl(s6, SIOCSIFADDR, &r6) != 0) return done(sysError("SIOCSIFADDR ipv6"));
  k.listen4 = listenOn(AF_INET, kKernel4, kEchoPort);
  k.listen6 = listenOn(AF_INET6, kKernel6, kEchoPort);
  if (k.listen4 < 0 || k.listen6 < 0) return done(sysError("listen"));
  done("");
}

// Moves packets between the TUN device and a stack on the real clock, dropping every Nth one in each
// direction when asked.
class TunLink {
 public:
  TunLink(int tun, int dropEvery = 0) : tun_(tun), dropEvery_(dropEvery) {
    Options o;
    o.addresses = {kStack4, kStack6};
    o.mtu = 1420;
    o.clock = &clock_;
    auto made = Stack::Make(o, [this](std::string_view p) {
      if (dropEvery_ && ++out_ % dropEvery_ == 0) return;
      (void)!::write(tun_, p.data(), p.size());
    });
    EXPECT_TRUE(made);
    stack_ = std::move(*made);
    reader_ = std::jthread([this](std::stop_token stop) {
      char buf[65536];
      while (!stop.stop_requested()) {
        pollfd p{tun_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::read(tun_, buf, sizeof buf);
        if (n <= 0) continue;
        if (dropEvery_ && ++in_ % dropEvery_ == 0) continue;
        stack_->Input(std::string_view(buf, size_t(n)));
      }
    });
  }

  ~TunLink() {
    reader_.request_stop();
    reader_.join();
    stack_.reset();
  }

  Stack& stack() { return *stack_; }
  base::Time Later(base::Duration d) { return clock_.Now() + d; }

 private:
  base::SystemClock clock_;
  int tun_;
  int dropEvery_;
  std::atomic<uint64_t> out_{0};
  uint64_t in_ = 0;
  std::unique_ptr<Stack> stack_;
  std::jthread reader_;
};

// Accepts one connection and hands it to `serve`, which owns the descriptor.
std::jthread serveOne(int listenFd, std::function<void(int)> serve) {
  return std::jthread([listenFd, serve] {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return;
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    serve(fd);
  });
}

void echo(int fd) {
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(fd, buf + off, size_t(n - off));
      if (w <= 0) break;
      off += w;
    }
  }
  ::close(fd);
}

std::string pattern(size_t n) {
  std::mt19937 rng(3);
  std::string out(n, '\0');
  for (auto& c : out) c = char(rng());
  return out;
}

class KernelTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::thread([this] { makeKernelSide(k_); }).join();
    if (!k_.whyNot.empty()) GTEST_SKIP() << "no TUN device in a private network namespace here: " << k_.whyNot;
  }

  int listener(const Address& a) const { return a.IsV4() ? k_.listen4 : k_.listen6; }

  KernelSide k_;
};

std::string readAll(Conn& c, base::Time deadline) {
  std::string out;
  char buf[8192];
  while (true) {
    auto n = c.Read(buf, deadline);
    if (!n) {
      ADD_FAILURE() << n.error().What();
      return out;
    }
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

TEST_F(KernelTcp, EchoesAMegabyteInBothFamilies) {
  struct Case {
    Address server;
    int dropEvery;
    size_t size;
  } cases[] = {
      {kKernel4, 0, 1 << 20},
      {kKernel6, 0, 1 << 20},
      {kKernel4, 10, 128 << 10},
      {kKernel6, 13, 256 << 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server.ToString() + " drop every " + std::to_string(c.dropEvery));
    TunLink link(k_.tun, c.dropEvery);
    auto server = serveOne(listener(c.server), echo);
    auto conn = link.stack().Dial(c.server, kEchoPort, link.Later(20s));
    ASSERT_TRUE(conn) << conn.error().What();
    const std::string data = pattern(c.size);
    std::jthread writer([&] {
      auto w = (*conn)->Write(data, link.Later(60s));
      EXPECT_TRUE(w) << w.error().What();
      (*conn)->CloseWrite();
    });
    std::string got = readAll(**conn, link.Later(60s));
    writer.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    (*conn)->Close();
  }
}

TEST_F(KernelTcp, ClosedPortRefuses) {
  TunLink link(k_.tun);
  for (const Address& a : {kKernel4, kKernel6}) {
    auto conn = link.stack().Dial(a, kClosedPort, link.Later(20s));
    ASSERT_FALSE(conn) << a.ToString();
    EXPECT_EQ(conn.error().What(), "netstack: connection refused") << a.ToString();
  }
}

TEST_F(KernelTcp, ServerCloseAndServerReset) {
  TunLink link(k_.tun);
  {
    auto server = serveOne(k_.listen4, [](int fd) {
      (void)!::write(fd, "greeting", 8);
      ::close(fd);
    });
    auto conn = link.stack().Dial(kKernel4, kEchoPort, link.Later(20s));
    ASSERT_TRUE(conn) << conn.error().What();
    EXPECT_EQ(readAll(**conn, link.Later(20s)), "greeting");
  }
  {
    auto server = serveOne(k_.listen6, [](int fd) {
      linger l{1, 0};  // close with a RST
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(fd);
    });
    auto conn = link.stack().Dial(kKernel6, kEchoPort, link.Later(20s));
    ASSERT_TRUE(conn) << conn.error().What();
    char buf[8];
    auto n = (*conn)->Read(buf, link.Later(20s));
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().What(), "netstack: connection reset");
    EXPECT_TRUE(n.error().IsReset());
  }
}

}  // namespace tun_test
}  // namespace platform::netstack
