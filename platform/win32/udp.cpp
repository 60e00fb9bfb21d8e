// UDP on Winsock: receives are overlapped calls (socket.h) so that Close and the deadline end
// them; sends go out at once, as a datagram send never waits for the peer.

#include "platform/win32/socket.h"

#include <mstcpip.h>
#include <mswsock.h>

#include <algorithm>

#include "platform/net.h"
#include "platform/win32/win_error.h"

// Reports of an expired time to live on an unconnected socket; mingw's headers lack the code.
#ifndef SIO_UDP_NETRESET
#define SIO_UDP_NETRESET _WSAIOW(IOC_VENDOR, 15)
#endif

namespace platform {
namespace {

using win32::Direction;
using win32::LastWsaError;
using win32::Socket;
using win32::WsaError;

// Codes that a UDP socket reports for one earlier send (an ICMP answer); the socket stays
// usable. Winsock says WSAECONNRESET for a refused port, wine passes on its host's refusal.
bool concernsOneDatagram(int code) {
  return code == WSAECONNRESET || code == WSAECONNREFUSED || code == WSAENETRESET || code == WSAEHOSTUNREACH ||
         code == WSAENETUNREACH;
}

// Whether the system reports a refused port and an expired time to live on the socket's next
// receive (SIO_UDP_CONNRESET, SIO_UDP_NETRESET). Winsock does so by default even on an
// unconnected socket, where one peer's closed port would read as the fault of every datagram.
void reportUnreachable(SOCKET s, bool report) {
  BOOL on = report ? TRUE : FALSE;
  DWORD got = 0;
  WSAIoctl(s, SIO_UDP_CONNRESET, &on, sizeof on, nullptr, 0, &got, nullptr, nullptr);
  WSAIoctl(s, SIO_UDP_NETRESET, &on, sizeof on, nullptr, 0, &got, nullptr, nullptr);
}

class WinUdpSocket final : public UdpSocket {
 public:
  WinUdpSocket(std::unique_ptr<Socket> s, bool connected) : s_(std::move(s)), connected_(connected) {}

  base::Result<Datagram> ReceiveFrom(std::span<uint8_t> into) override {
    sockaddr_storage from{};
    INT fromLen = sizeof from;
    DWORD flags = 0;
    WSABUF buf{static_cast<ULONG>(std::min<size_t>(into.size(), ULONG_MAX)), reinterpret_cast<char*>(into.data())};
    auto done = s_->Run(Direction::Read, [&](OVERLAPPED* ov) {
      return WSARecvFrom(s_->Raw(), &buf, 1, nullptr, &flags, reinterpret_cast<sockaddr*>(&from), &fromLen, ov,
                         nullptr);
    });
    if (!done) return base::Fail(done.error());
    Datagram d;
    if (concernsOneDatagram(done->error)) {
      d.reset = true;
      return d;
    }
    d.from = win32::FromSockaddr(from);
    // A datagram longer than the buffer fills it and fails with WSAEMSGSIZE; the rest is lost.
    if (done->error == WSAEMSGSIZE) {
      d.size = buf.len;
      d.truncated = true;
      return d;
    }
    if (done->error != 0) return base::Fail(WsaError("recvfrom", done->error));
    d.size = done->bytes;
    d.truncated = (done->flags & MSG_PARTIAL) != 0;
    return d;
  }

  base::Result<> SendTo(std::span<const uint8_t> data, const AddrPort& to) override {
    if (s_->Closed()) return base::Fail(ClosedError());
    const char* bytes = reinterpret_cast<const char*>(data.data());
    int size = static_cast<int>(data.size());
    int sent;
    if (connected_) {
      // A connected socket sends to its peer; Winsock ignores an address given to it.
      sent = send(s_->Raw(), bytes, size, 0);
    } else {
      sockaddr_storage addr;
      int len = win32::ToSockaddr(to, addr);
      sent = sendto(s_->Raw(), bytes, size, 0, reinterpret_cast<sockaddr*>(&addr), len);
    }
    if (sent == SOCKET_ERROR) {
      if (s_->Closed()) return base::Fail(ClosedError());
      return base::Fail(LastWsaError("sendto"));
    }
    return {};
  }

  base::Result<size_t> ReceiveMany(std::span<const std::span<uint8_t>> into, std::span<Datagram> got) override {
    size_t want = std::min(into.size(), got.size());
    if (want == 0) return size_t{0};
    auto first = ReceiveFrom(into[0]);
    if (!first) return base::Fail(first.error());
    got[0] = *first;
    // Winsock has no batch receive: the datagrams already waiting are taken one by one, each
    // receive finding its datagram at once.
    size_t taken = 1;
    while (taken < want && waiting()) {
      auto more = ReceiveFrom(into[taken]);
      if (!more) break;  // the error comes back on the next call
      got[taken++] = *more;
    }
    return taken;
  }

  void SetReadDeadline(base::Duration fromNow) override { s_->SetReadDeadline(fromNow); }
  void ClearDeadlines() override { s_->ClearDeadlines(); }
  AddrPort LocalAddr() const override { return s_->LocalAddr(); }
  void Close() override { s_->Close(); }

 private:
  // Whether a datagram (or a report of one) is waiting, found without taking it.
  bool waiting() const {
    if (s_->Closed()) return false;
    WSAPOLLFD p{s_->Raw(), POLLRDNORM, 0};
    return WSAPoll(&p, 1, 0) == 1 && (p.revents & (POLLRDNORM | POLLERR)) != 0;
  }

  std::unique_ptr<Socket> s_;
  bool connected_;
};

// A UDP socket of the address's family; `what` names the call in its errors.
base::Result<std::unique_ptr<Socket>> newUdp(const Address& address, const std::string& what) {
  if (!address.Valid()) return base::Fail(base::Wrap(what, base::Error("no address")));
  auto sock = Socket::Open(address.IsV6() ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (!sock) return base::Fail(base::Wrap(what, sock.error()));
  return sock;
}

}  // namespace

base::Result<std::unique_ptr<UdpSocket>> BindUdp(const AddrPort& on, size_t receiveBuffer) {
  std::string what = "listen udp " + on.ToString();
  auto sock = newUdp(on.address, what);
  if (!sock) return base::Fail(sock.error());
  SOCKET s = (*sock)->Raw();
  if (on.address.IsV6()) {
    DWORD only = 1;
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
  }
  if (receiveBuffer > 0) {
    // The system caps the size it grants; a smaller buffer only costs datagrams in a burst.
    int bytes = static_cast<int>(std::min<size_t>(receiveBuffer, INT32_MAX / 2));
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
  }
  reportUnreachable(s, false);
  sockaddr_storage addr;
  int len = win32::ToSockaddr(on, addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) return base::Fail(base::Wrap(what, LastWsaError("bind")));
  return std::unique_ptr<UdpSocket>(new WinUdpSocket(std::move(*sock), false));
}

base::Result<std::unique_ptr<UdpSocket>> DialUdp(const AddrPort& to) {
  std::string what = "dial udp " + to.ToString();
  auto sock = newUdp(to.address, what);
  if (!sock) return base::Fail(sock.error());
  SOCKET s = (*sock)->Raw();
  reportUnreachable(s, true);
  sockaddr_storage addr;
  int len = win32::ToSockaddr(to, addr);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    return base::Fail(base::Wrap(what, LastWsaError("connect")));
  }
  return std::unique_ptr<UdpSocket>(new WinUdpSocket(std::move(*sock), true));
}

base::Result<Address> SourceAddressTowards(const AddrPort& to) {
  std::string what = "route to " + to.ToString();
  auto sock = newUdp(to.address, what);
  if (!sock) return base::Fail(sock.error());
  sockaddr_storage addr;
  int len = win32::ToSockaddr(to, addr);
  // Connecting a UDP socket only picks the route; nothing is sent.
  if (connect((*sock)->Raw(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    return base::Fail(base::Wrap(what, LastWsaError("connect")));
  }
  AddrPort local = (*sock)->LocalAddr();
  if (!local.address.Valid()) return base::Fail(base::Wrap(what, LastWsaError("getsockname")));
  return local.address;
}

}  // namespace platform
