#pragma once

// Plain TCP and UDP sockets on numeric addresses. The operations are the machine's own;
// everything above them (framing, retries, what an address means) is the caller's.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/address.h"
#include "base/error.h"
#include "base/time.h"
#include "platform/conn.h"

namespace platform {

// The sockets speak of the shared numeric address types.
using base::Address;
using base::AddrPort;
using base::ParseAddress;
using base::ParseAddrPort;
using base::ParsePrefix;
using base::Prefix;

// A TCP connection. Besides the Conn operations it knows both ends' addresses.
class TcpConn : public Conn {
 public:
  virtual AddrPort LocalAddr() const = 0;
  virtual AddrPort RemoteAddr() const = 0;
};

// Opens a TCP connection, giving up with a time-out (IsTimeout) once `limit` has passed;
// a refused connection fails with IsRefused.
base::Result<std::unique_ptr<TcpConn>> DialTcp(const AddrPort& to, base::Duration limit);
// The same from the given local address (any port); an invalid address leaves the choice to
// the system.
base::Result<std::unique_ptr<TcpConn>> DialTcpFrom(const Address& from, const AddrPort& to, base::Duration limit);

class TcpListener {
 public:
  virtual ~TcpListener() = default;
  // Waits for the next connection; fails as closed (IsClosed) once Close was called.
  virtual base::Result<std::unique_ptr<TcpConn>> Accept() = 0;
  virtual AddrPort Addr() const = 0;
  // Stops listening and wakes an Accept in progress; safe from any thread.
  virtual void Close() = 0;
};

// Listens on the address (port 0: one the system picks).
base::Result<std::unique_ptr<TcpListener>> ListenTcp(const AddrPort& on);

// One datagram taken from a UDP socket.
struct Datagram {
  size_t size = 0;  // bytes placed in the buffer
  AddrPort from;
  // The datagram did not fit the buffer and its tail was cut off.
  bool truncated = false;
  // Nothing was received: the socket reported an error that concerns one earlier datagram
  // only (an unreachable port answered a send); the socket itself is still good.
  bool reset = false;
};

class UdpSocket {
 public:
  virtual ~UdpSocket() = default;
  // Waits for one datagram. Errors end the socket's use (closed, deadline passed); faults of
  // one datagram come back as a Datagram with `truncated` or `reset` set.
  virtual base::Result<Datagram> ReceiveFrom(std::span<uint8_t> into) = 0;
  virtual base::Result<> SendTo(std::span<const uint8_t> data, const AddrPort& to) = 0;
  // Waits for one datagram as ReceiveFrom does, then also takes those already waiting, one per
  // buffer: datagram i goes into into[i] and is described by got[i] (`got` holds at least as
  // many entries as `into`). Answers how many were taken, at least one; errors as ReceiveFrom.
  // This form saves the system a call per datagram under load; a socket without a batch form of
  // its own takes one datagram per call.
  virtual base::Result<size_t> ReceiveMany(std::span<const std::span<uint8_t>> into, std::span<Datagram> got);
  // Later receives fail with a time-out (IsTimeout) once `fromNow` has passed.
  virtual void SetReadDeadline(base::Duration fromNow) = 0;
  virtual void ClearDeadlines() = 0;
  virtual AddrPort LocalAddr() const = 0;
  // Ends the socket's use and wakes a receive in progress; safe from any thread. The
  // system's socket is let go when the object is destroyed.
  virtual void Close() = 0;
};

// Binds a UDP socket to the address (port 0: one the system picks). An IPv6 socket carries
// IPv6 only, so an IPv4 and an IPv6 socket can share a port. `receiveBuffer` asks the system to
// hold up to that many bytes of datagrams not yet received (0: its default); it may hold fewer.
base::Result<std::unique_ptr<UdpSocket>> BindUdp(const AddrPort& on, size_t receiveBuffer = 0);

// A UDP socket connected to `to`, from a local address and port the system picks: the system
// hands it datagrams from `to` alone and drops those of any other sender, and a port there that
// refuses a send shows on the next receive as a Datagram with `reset` set, at once rather than
// after the read deadline. Sends go to `to` (SendTo with that address).
base::Result<std::unique_ptr<UdpSocket>> DialUdp(const AddrPort& to);

// The local address the system would send from towards `to`, found without sending anything.
base::Result<Address> SourceAddressTowards(const AddrPort& to);

// How many socket objects of this process are alive; tests use it to see that nothing leaks.
int OpenSockets();

}  // namespace platform
