#include "platform/wireguard/udp_bind.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform::wireguard {

// The sockets of one Open. Receive functions keep them alive, so a receive loop that is
// still running after Close never touches a closed descriptor.
struct UdpBind::Sockets {
  int v4 = -1;
  int v6 = -1;
  int wake[2] = {-1, -1};
  std::atomic<bool> closed{false};

  ~Sockets() {
    for (int fd : {v4, v6, wake[0], wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

namespace {

constexpr size_t kMaxDatagram = 65535;

int openSocket(int family, uint16_t port, uint16_t& boundPort) {
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (family == AF_INET6) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port);
    sa->sin6_addr = in6addr_any;
    len = sizeof *sa;
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    sa->sin_addr.s_addr = htonl(INADDR_ANY);
    len = sizeof *sa;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    ::close(fd);
    return -1;
  }
  len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  boundPort = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                       : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return fd;
}

Endpoint fromSockaddr(const sockaddr_storage& ss) {
  Endpoint ep;
  if (ss.ss_family == AF_INET6) {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(&ss);
    ep.address.v6 = true;
    std::memcpy(ep.address.bytes.data(), &sa->sin6_addr, 16);
    ep.port = ntohs(sa->sin6_port);
  } else {
    const auto* sa = reinterpret_cast<const sockaddr_in*>(&ss);
    std::memcpy(ep.address.bytes.data(), &sa->sin_addr, 4);
    ep.port = ntohs(sa->sin_port);
  }
  return ep;
}

socklen_t toSockaddr(const Endpoint& ep, sockaddr_storage& ss) {
  ss = {};
  if (ep.address.v6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(ep.port);
    std::memcpy(&sa->sin6_addr, ep.address.bytes.data(), 16);
    return sizeof *sa;
  }
  auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
  sa->sin_family = AF_INET;
  sa->sin_port = htons(ep.port);
  std::memcpy(&sa->sin_addr, ep.address.bytes.data(), 4);
  return sizeof *sa;
}

base::Result<Datagram> receiveOn(const std::shared_ptr<UdpBind::Sockets>& s, int fd) {
  std::string buf(kMaxDatagram, '\0');
  while (true) {
    if (s->closed) return base::Fail(BindClosed());
    pollfd fds[2] = {{fd, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail("bind: poll failed");
    }
    if (s->closed || (fds[1].revents & POLLIN)) return base::Fail(BindClosed());
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    ssize_t got = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      // Errors such as a port-unreachable report from an earlier send are not fatal.
      if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
      return base::Fail("bind: receive failed");
    }
    buf.resize(static_cast<size_t>(got));
    return Datagram{std::move(buf), fromSockaddr(from)};
  }
}

}  // namespace

UdpBind::~UdpBind() { (void)Close(); }

base::Result<Bind::Opened> UdpBind::Open(uint16_t port) {
  std::lock_guard lock(mu_);
  if (sockets_) return base::Fail("bind: already open");
  auto s = std::make_shared<Sockets>();
  if (::pipe2(s->wake, O_CLOEXEC | O_NONBLOCK) != 0) return base::Fail("bind: cannot make wake-up pipe");
  uint16_t bound = 0;
  s->v4 = openSocket(AF_INET, port, bound);
  if (s->v4 < 0) return base::Fail("bind: cannot open UDP port");
  uint16_t bound6 = 0;
  // IPv6 is a bonus: a machine without it still gets an IPv4 carrier.
  s->v6 = openSocket(AF_INET6, bound, bound6);
  Opened opened;
  opened.port = bound;
  opened.receivers.push_back([s] { return receiveOn(s, s->v4); });
  if (s->v6 >= 0) opened.receivers.push_back([s] { return receiveOn(s, s->v6); });
  sockets_ = s;
  return opened;
}

base::Result<void> UdpBind::Close() {
  std::shared_ptr<Sockets> s;
  {
    std::lock_guard lock(mu_);
    s = std::move(sockets_);
  }
  if (!s) return {};
  s->closed = true;
  char b = 1;
  (void)!::write(s->wake[1], &b, 1);
  return {};
}

base::Result<void> UdpBind::Send(std::span<const std::string> packets, const Endpoint& to) {
  std::shared_ptr<Sockets> s;
  {
    std::lock_guard lock(mu_);
    s = sockets_;
  }
  if (!s) return base::Fail("bind: not open");
  int fd = to.address.v6 ? s->v6 : s->v4;
  if (fd < 0) return base::Fail("bind: no socket for this address family");
  sockaddr_storage ss;
  socklen_t len = toSockaddr(to, ss);
  for (const auto& p : packets) {
    ssize_t sent = ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
    if (sent < 0) return base::Fail("bind: send failed");
  }
  return {};
}

}  // namespace platform::wireguard
