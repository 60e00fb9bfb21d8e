#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/net.h"
#include "platform/posix/socket.h"

namespace platform {
namespace {

using posix::ErrnoError;
using posix::Socket;

// Errors that a UDP socket may report for one earlier send (an ICMP answer; a connected one
// always reports a refused port, an unconnected one only where the system chooses to);
// the socket stays usable.
bool concernsOneDatagram(int err) {
  return err == ECONNREFUSED || err == ECONNRESET || err == EHOSTUNREACH || err == ENETUNREACH;
}

class PosixUdpSocket final : public UdpSocket {
 public:
  // Datagrams taken by one system call of ReceiveMany.
  static constexpr size_t Batch = 64;

  explicit PosixUdpSocket(std::unique_ptr<Socket> s) : s_(std::move(s)) {}

  base::Result<Datagram> ReceiveFrom(std::span<uint8_t> into) override {
    for (;;) {
      if (s_->Closed()) return base::Fail(ClosedError());
      sockaddr_storage from{};
      iovec iov{into.data(), into.size()};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      ssize_t n = ::recvmsg(s_->Fd(), &msg, 0);
      if (n >= 0) {
        Datagram d;
        d.size = static_cast<size_t>(n);
        d.from = posix::FromSockaddr(from);
        d.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
        return d;
      }
      int err = errno;
      if (err == EINTR) continue;
      if (concernsOneDatagram(err)) {
        Datagram d;
        d.reset = true;
        return d;
      }
      if (err != EAGAIN && err != EWOULDBLOCK) return base::Fail(ErrnoError(err));
      if (auto w = s_->WaitRead(); !w) return base::Fail(w.error());
    }
  }

  base::Result<> SendTo(std::span<const uint8_t> data, const AddrPort& to) override {
    sockaddr_storage addr;
    socklen_t len = posix::ToSockaddr(to, addr);
    for (;;) {
      if (s_->Closed()) return base::Fail(ClosedError());
      ssize_t n = ::sendto(s_->Fd(), data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
      if (n >= 0) return {};
      int err = errno;
      if (err == EINTR) continue;
      if (err != EAGAIN && err != EWOULDBLOCK) return base::Fail(ErrnoError(err));
      if (auto w = s_->WaitWrite(); !w) return base::Fail(w.error());
    }
  }

  base::Result<size_t> ReceiveMany(std::span<const std::span<uint8_t>> into, std::span<Datagram> got) override {
    size_t want = std::min({into.size(), got.size(), Batch});
    if (want == 0) return size_t{0};
    std::array<sockaddr_storage, Batch> from;
    std::array<iovec, Batch> iov;
    std::array<mmsghdr, Batch> msgs;
    for (size_t i = 0; i < want; i++) {
      iov[i] = {into[i].data(), into[i].size()};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof from[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
      if (s_->Closed()) return base::Fail(ClosedError());
      int n = ::recvmmsg(s_->Fd(), msgs.data(), static_cast<unsigned>(want), 0, nullptr);
      if (n > 0) {
        for (size_t i = 0; i < static_cast<size_t>(n); i++) {
          got[i] = Datagram{};
          got[i].size = msgs[i].msg_len;
          got[i].from = posix::FromSockaddr(from[i]);
          got[i].truncated = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        }
        return static_cast<size_t>(n);
      }
      int err = n == 0 ? EAGAIN : errno;
      if (err == EINTR) continue;
      if (concernsOneDatagram(err)) {
        got[0] = Datagram{};
        got[0].reset = true;
        return size_t{1};
      }
      if (err != EAGAIN && err != EWOULDBLOCK) return base::Fail(ErrnoError(err));
      if (auto w = s_->WaitRead(); !w) return base::Fail(w.error());
    }
  }

  void SetReadDeadline(base::Duration fromNow) override { s_->SetReadDeadline(fromNow); }
  void ClearDeadlines() override { s_->ClearDeadlines(); }
  AddrPort LocalAddr() const override { return s_->LocalAddr(); }
  void Close() override { s_->Close(); }

 private:
  std::unique_ptr<Socket> s_;
};

// A non-blocking UDP socket of the address's family; `what` names the call in its errors.
base::Result<std::unique_ptr<Socket>> newUdp(const Address& address, const std::string& what) {
  if (!address.Valid()) return base::Fail(base::Wrap(what, base::Error("no address")));
  int fd = ::socket(address.IsV6() ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::Wrap(what, ErrnoError(errno)));
  auto sock = Socket::Adopt(fd);
  if (!sock) return base::Fail(base::Wrap(what, sock.error()));
  return sock;
}

}  // namespace

base::Result<std::unique_ptr<UdpSocket>> BindUdp(const AddrPort& on, size_t receiveBuffer) {
  std::string what = "listen udp " + on.ToString();
  auto sock = newUdp(on.address, what);
  if (!sock) return base::Fail(sock.error());
  int fd = (*sock)->Fd();
  if (on.address.IsV6()) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  }
  if (receiveBuffer > 0) {
    // The system caps the size it grants at net.core.rmem_max, often a few hundred KiB, unless
    // the caller may override that (a service running as root); a smaller buffer only costs
    // datagrams in a burst.
    int bytes = static_cast<int>(std::min<size_t>(receiveBuffer, INT32_MAX / 2));
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  sockaddr_storage addr;
  socklen_t len = posix::ToSockaddr(on, addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return base::Fail(base::Wrap(what, ErrnoError(errno)));
  return std::unique_ptr<UdpSocket>(new PosixUdpSocket(std::move(*sock)));
}

base::Result<std::unique_ptr<UdpSocket>> DialUdp(const AddrPort& to) {
  std::string what = "dial udp " + to.ToString();
  auto sock = newUdp(to.address, what);
  if (!sock) return base::Fail(sock.error());
  sockaddr_storage addr;
  socklen_t len = posix::ToSockaddr(to, addr);
  if (::connect((*sock)->Fd(), reinterpret_cast<sockaddr*>(&addr), len) != 0)
    return base::Fail(base::Wrap(what, ErrnoError(errno)));
  return std::unique_ptr<UdpSocket>(new PosixUdpSocket(std::move(*sock)));
}

base::Result<Address> SourceAddressTowards(const AddrPort& to) {
  std::string what = "route to " + to.ToString();
  if (!to.address.Valid()) return base::Fail(base::Wrap(what, base::Error("no address")));
  int fd = ::socket(to.address.IsV6() ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::Wrap(what, ErrnoError(errno)));
  auto sock = Socket::Adopt(fd);
  if (!sock) return base::Fail(base::Wrap(what, sock.error()));
  sockaddr_storage addr;
  socklen_t len = posix::ToSockaddr(to, addr);
  // Connecting a UDP socket only picks the route; nothing is sent.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0)
    return base::Fail(base::Wrap(what, ErrnoError(errno)));
  sockaddr_storage local{};
  socklen_t localLen = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) {
    return base::Fail(base::Wrap(what, ErrnoError(errno)));
  }
  return posix::FromSockaddr(local).address;
}

}  // namespace platform
