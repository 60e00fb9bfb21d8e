#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net.h"
#include "platform/posix/socket.h"
#include "platform/posix/tcp_connect.h"

namespace platform {
namespace {

using posix::ErrnoError;
using posix::Socket;

class PosixTcpConn final : public posix::SocketConn<TcpConn> {
 public:
  using SocketConn::SocketConn;
  AddrPort LocalAddr() const override { return s_->LocalAddr(); }
  AddrPort RemoteAddr() const override { return s_->RemoteAddr(); }
};

class PosixTcpListener final : public TcpListener {
 public:
  explicit PosixTcpListener(std::unique_ptr<Socket> s) : s_(std::move(s)) {}

  base::Result<std::unique_ptr<TcpConn>> Accept() override {
    for (;;) {
      if (s_->Closed()) return base::Fail(ClosedError());
      int fd = ::accept4(s_->Fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        setNoDelay(fd);
        auto sock = Socket::Adopt(fd);
        if (!sock) return base::Fail(sock.error());
        return std::unique_ptr<TcpConn>(new PosixTcpConn(std::move(*sock)));
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Fail(ErrnoError(errno));
      if (auto w = s_->WaitRead(); !w) return base::Fail(w.error());
    }
  }

  AddrPort Addr() const override { return s_->LocalAddr(); }
  void Close() override { s_->Close(); }

  static void setNoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

 private:
  std::unique_ptr<Socket> s_;
};

int familyOf(const AddrPort& a) { return a.address.IsV6() ? AF_INET6 : AF_INET; }

}  // namespace

namespace posix {

std::expected<std::unique_ptr<TcpConn>, ConnectFailure> ConnectTcp(const Address& from, const AddrPort& to,
                                                                   base::Duration limit) {
  auto fail = [](std::string_view step, int err) { return std::unexpected(ConnectFailure{step, err}); };
  int fd = ::socket(familyOf(to), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket", errno);
  auto sock = Socket::Adopt(fd);
  if (!sock) return fail("socket", errno);  // still the wake-up pipe's error
  PosixTcpListener::setNoDelay(fd);
  if (from.Valid()) {
    sockaddr_storage local;
    socklen_t localLen = posix::ToSockaddr(AddrPort{from, 0}, local);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), localLen) != 0) {
      return fail("bind", errno);
    }
  }

  sockaddr_storage addr;
  socklen_t len = posix::ToSockaddr(to, addr);
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  } while (r != 0 && errno == EINTR);
  if (r != 0 && errno != EINPROGRESS) return fail("connect", errno);
  if (r != 0) {
    (*sock)->SetWriteDeadline(limit);
    // Nothing else holds the socket, so a wait fails only by the limit (or a broken poll).
    if (auto w = (*sock)->WaitWrite(); !w) return fail("connect", w.error().IsTimeout() ? ETIMEDOUT : EIO);
    int err = 0;
    socklen_t errLen = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) err = errno;
    if (err != 0) return fail("connect", err);
    (*sock)->ClearDeadlines();
  }
  return std::unique_ptr<TcpConn>(new PosixTcpConn(std::move(*sock)));
}

}  // namespace posix

base::Result<std::unique_ptr<TcpConn>> DialTcp(const AddrPort& to, base::Duration limit) {
  return DialTcpFrom(Address(), to, limit);
}

base::Result<std::unique_ptr<TcpConn>> DialTcpFrom(const Address& from, const AddrPort& to, base::Duration limit) {
  std::string what = "dial tcp " + to.ToString();
  if (!to.address.Valid()) return base::Fail(base::Wrap(what, base::Error("no address")));
  auto conn = posix::ConnectTcp(from, to, limit);
  if (conn) return std::move(*conn);
  if (conn.error().err == ETIMEDOUT) return base::Fail(base::Wrap(what, TimedOutError()));
  return base::Fail(base::Wrap(what, ErrnoError(conn.error().err)));
}

base::Result<std::unique_ptr<TcpListener>> ListenTcp(const AddrPort& on) {
  std::string what = "listen tcp " + on.ToString();
  if (!on.address.Valid()) return base::Fail(base::Wrap(what, base::Error("no address")));
  int fd = ::socket(familyOf(on), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::Wrap(what, ErrnoError(errno)));
  auto sock = Socket::Adopt(fd);
  if (!sock) return base::Fail(base::Wrap(what, sock.error()));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage addr;
  socklen_t len = posix::ToSockaddr(on, addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return base::Fail(base::Wrap(what, ErrnoError(errno)));
  if (::listen(fd, SOMAXCONN) != 0) return base::Fail(base::Wrap(what, ErrnoError(errno)));
  return std::unique_ptr<TcpListener>(new PosixTcpListener(std::move(*sock)));
}

}  // namespace platform
