// TCP on Winsock: a dial is a non-blocking connect waited for with WSAPoll (nothing else holds
// the socket yet, so only the limit can end the wait), an accept is an overlapped AcceptEx, and
// the connection's reads and writes are overlapped calls (socket.h).

#include "platform/win32/socket.h"

#include <mswsock.h>

#include "platform/net.h"
#include "platform/win32/win_error.h"

namespace platform {
namespace {

using win32::Direction;
using win32::LastWsaError;
using win32::Socket;
using win32::WsaError;

class WinTcpConn final : public win32::SocketConn<TcpConn> {
 public:
  using SocketConn::SocketConn;
  AddrPort LocalAddr() const override { return s_->LocalAddr(); }
  AddrPort RemoteAddr() const override { return s_->RemoteAddr(); }
};

int familyOf(const AddrPort& a) { return a.address.IsV6() ? AF_INET6 : AF_INET; }

void setNoDelay(SOCKET s) {
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

base::Result<> setBlocking(SOCKET s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return base::Fail(LastWsaError("ioctlsocket"));
  return {};
}

class WinTcpListener final : public TcpListener {
 public:
  WinTcpListener(std::unique_ptr<Socket> s, int family, LPFN_ACCEPTEX acceptEx)
      : s_(std::move(s)), family_(family), acceptEx_(acceptEx) {}

  base::Result<std::unique_ptr<TcpConn>> Accept() override {
    for (;;) {
      auto accepted = Socket::Open(family_, SOCK_STREAM, IPPROTO_TCP);
      if (!accepted) return base::Fail(accepted.error());
      // AcceptEx writes both ends' addresses here, each with 16 bytes of its own to spare.
      char addresses[2 * (sizeof(sockaddr_storage) + 16)];
      DWORD received = 0;
      SOCKET into = (*accepted)->Raw();
      auto done = s_->Run(Direction::Read, [&](OVERLAPPED* ov) {
        BOOL ok = acceptEx_(s_->Raw(), into, addresses, 0, sizeof(sockaddr_storage) + 16, sizeof(sockaddr_storage) + 16,
                            &received, ov);
        return ok ? 0 : SOCKET_ERROR;
      });
      if (!done) return base::Fail(done.error());
      // A client that gave up before its connection was taken is no fault of the listener.
      if (done->error == WSAECONNRESET) continue;
      if (done->error != 0) return base::Fail(WsaError("accept", done->error));
      // Lets the accepted socket answer for its ends and be shut down like a connected one.
      SOCKET listening = s_->Raw();
      setsockopt(into, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, reinterpret_cast<const char*>(&listening),
                 sizeof listening);
      setNoDelay(into);
      return std::unique_ptr<TcpConn>(new WinTcpConn(std::move(*accepted)));
    }
  }

  AddrPort Addr() const override { return s_->LocalAddr(); }
  void Close() override { s_->Close(); }

 private:
  std::unique_ptr<Socket> s_;
  int family_;
  LPFN_ACCEPTEX acceptEx_;
};

// Waits for a non-blocking connect to end, until the deadline; answers its Winsock code.
// (Windows 10 before version 2004 never wakes WSAPoll for a refused connect: there a refusal
// reads as the limit passing.)
int awaitConnect(SOCKET s, int64_t deadline) {
  for (;;) {
    int64_t ms = win32::MillisecondsLeft(deadline, INT_MAX);
    if (ms == 0) return WSAETIMEDOUT;
    WSAPOLLFD p{s, POLLWRNORM, 0};
    int r = WSAPoll(&p, 1, static_cast<int>(ms));
    if (r < 0) return WSAGetLastError();
    if (r == 0) continue;  // the clock decides whether the limit passed
    int err = 0;
    int len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return WSAGetLastError();
    if (err != 0) return err;
    // A refused connect shows as POLLERR or POLLHUP with its code in SO_ERROR.
    if ((p.revents & (POLLERR | POLLHUP)) != 0) return WSAECONNREFUSED;
    return 0;
  }
}

// Opens a connection (no delay on small writes) within the limit; a passed limit fails with
// TimedOutError(), any other failure names its step.
base::Result<std::unique_ptr<Socket>> connectTcp(const Address& from, const AddrPort& to, base::Duration limit) {
  auto fail = [](std::string_view step, int code) {
    if (code == WSAETIMEDOUT) return base::Fail(TimedOutError());
    return base::Fail(WsaError(step, code));
  };
  int64_t deadline = win32::DeadlineFrom(limit);
  auto sock = Socket::Open(familyOf(to), SOCK_STREAM, IPPROTO_TCP);
  if (!sock) return base::Fail(sock.error());
  SOCKET s = (*sock)->Raw();
  setNoDelay(s);
  if (from.Valid()) {
    sockaddr_storage local;
    int localLen = win32::ToSockaddr(AddrPort{from, 0}, local);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), localLen) != 0) return fail("bind", WSAGetLastError());
  }
  if (auto mode = setBlocking(s, false); !mode) return base::Fail(mode.error());
  sockaddr_storage addr;
  int len = win32::ToSockaddr(to, addr);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK) return fail("connect", code);
    if (int ended = awaitConnect(s, deadline); ended != 0) return fail("connect", ended);
  }
  // The connection's own calls are overlapped and wait on events, not on the socket's mode.
  if (auto mode = setBlocking(s, true); !mode) return base::Fail(mode.error());
  return std::move(*sock);
}

}  // namespace

base::Result<std::unique_ptr<TcpConn>> DialTcp(const AddrPort& to, base::Duration limit) {
  return DialTcpFrom(Address(), to, limit);
}

base::Result<std::unique_ptr<TcpConn>> DialTcpFrom(const Address& from, const AddrPort& to, base::Duration limit) {
  std::string what = "dial tcp " + to.ToString();
  if (!to.address.Valid()) return base::Fail(base::Wrap(what, base::Error("no address")));
  auto sock = connectTcp(from, to, limit);
  if (!sock) return base::Fail(base::Wrap(what, sock.error()));
  return std::unique_ptr<TcpConn>(new WinTcpConn(std::move(*sock)));
}

base::Result<std::unique_ptr<TcpListener>> ListenTcp(const AddrPort& on) {
  std::string what = "listen tcp " + on.ToString();
  if (!on.address.Valid()) return base::Fail(base::Wrap(what, base::Error("no address")));
  auto sock = Socket::Open(familyOf(on), SOCK_STREAM, IPPROTO_TCP);
  if (!sock) return base::Fail(base::Wrap(what, sock.error()));
  SOCKET s = (*sock)->Raw();
  // Another program may not take over the port with SO_REUSEADDR while we listen on it.
  BOOL exclusive = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_storage addr;
  int len = win32::ToSockaddr(on, addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) return base::Fail(base::Wrap(what, LastWsaError("bind")));
  if (listen(s, SOMAXCONN) != 0) return base::Fail(base::Wrap(what, LastWsaError("listen")));
  // AcceptEx is reached through the socket's own provider, as Winsock asks.
  GUID acceptExId = WSAID_ACCEPTEX;
  LPFN_ACCEPTEX acceptEx = nullptr;
  DWORD got = 0;
  if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &acceptExId, sizeof acceptExId, &acceptEx, sizeof acceptEx, &got,
               nullptr, nullptr) != 0) {
    return base::Fail(base::Wrap(what, LastWsaError("find AcceptEx")));
  }
  return std::unique_ptr<TcpListener>(new WinTcpListener(std::move(*sock), familyOf(on), acceptEx));
}

}  // namespace platform
