#pragma once

// The pieces every Winsock socket object shares: the socket, an event that Close sets so that
// a wait in progress ends at once, the deadlines, and the overlapped call that carries each
// read or write. A call is started, then waited for together with the close event and the
// deadline; a close or a passed deadline cancels it and waits for the cancel to land, so the
// buffers it was given are never written after it returns.

#include "base/windows_api.h"
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/address.h"
#include "base/error.h"
#include "platform/socket_address.h"
#include "base/time.h"
#include "platform/conn.h"
#include "platform/win32/handle.h"

namespace platform::win32 {

// "what: <the system's text> (error N)" for a Winsock code.
base::Error WsaError(std::string_view what, int code);
// The same for the calling thread's WSAGetLastError().
base::Error LastWsaError(std::string_view what);

using platform::FromSockaddr;
using platform::ToSockaddr;

// A deadline in the steady clock's nanoseconds; kNoDeadline for none.
inline constexpr int64_t kNoDeadline = INT64_MAX;
int64_t DeadlineFrom(base::Duration fromNow);
// Milliseconds left until the deadline, rounded up, at most `cap`; 0 once it has passed.
// kNoDeadline gives `cap`.
int64_t MillisecondsLeft(int64_t deadline, int64_t cap);

// How an overlapped call ended: the bytes it moved, its flags (MSG_PARTIAL for a datagram
// cut short) and its Winsock code, 0 for success.
struct Finished {
  DWORD bytes = 0;
  DWORD flags = 0;
  int error = 0;
};

enum class Direction { Read, Write };

class Socket {
 public:
  // A new socket of the family, type and protocol, made for overlapped calls and kept from
  // the programs this process starts. Starts Winsock first.
  static base::Result<std::unique_ptr<Socket>> Open(int family, int type, int protocol);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  SOCKET Raw() const { return s_; }
  bool Closed() const { return closed_.load(); }

  // Runs one overlapped call of the direction: `start` is given the OVERLAPPED to use and
  // answers as WSARecv does (0, or SOCKET_ERROR with the code in WSAGetLastError). Fails with
  // ClosedError() after Close and with TimedOutError() once the direction's deadline has
  // passed, unless the call finished first; a call that needs no wait finishes even when the
  // deadline has already passed. One call of each direction at a time.
  template <typename Start>
  base::Result<Finished> Run(Direction d, Start&& start) {
    if (Closed()) return base::Fail(ClosedError());
    OVERLAPPED ov{};
    ov.hEvent = prepare(d);
    int started = start(&ov);
    return finish(d, ov, started == 0 ? 0 : WSAGetLastError());
  }

  void SetReadDeadline(base::Duration fromNow) { readDeadline_.store(DeadlineFrom(fromNow)); }
  void SetWriteDeadline(base::Duration fromNow) { writeDeadline_.store(DeadlineFrom(fromNow)); }
  void ClearDeadlines();

  // Marks the socket closed, wakes every waiter and shuts a connected socket down (the peer
  // reads the end of the stream). The socket itself stays open until destruction so that no
  // other thread can meet a reused handle.
  void Close();

  base::AddrPort LocalAddr() const;
  base::AddrPort RemoteAddr() const;

 private:
  Socket(SOCKET s, Handle closed, Handle read, Handle write);
  HANDLE prepare(Direction d);
  base::Result<Finished> finish(Direction d, OVERLAPPED& ov, int started);

  SOCKET s_;
  Handle closedEvent_;  // set by Close, never reset
  Handle readEvent_;    // the overlapped calls' own, one per direction
  Handle writeEvent_;
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> readDeadline_{kNoDeadline};
  std::atomic<int64_t> writeDeadline_{kNoDeadline};
};

// Reads and writes on a connected TCP socket with its deadlines, as platform::Conn describes them.
base::Result<size_t> StreamRead(Socket& s, std::span<uint8_t> into);
base::Result<> StreamWrite(Socket& s, std::span<const uint8_t> data);
base::Result<> StreamCloseWrite(Socket& s);

// A connection (platform::Conn or an interface built on it) carried by a stream socket.
template <typename ConnInterface>
class SocketConn : public ConnInterface {
 public:
  explicit SocketConn(std::unique_ptr<Socket> s) : s_(std::move(s)) {}
  base::Result<size_t> Read(std::span<uint8_t> into) override { return StreamRead(*s_, into); }
  base::Result<> Write(std::span<const uint8_t> data) override { return StreamWrite(*s_, data); }
  void SetReadDeadline(base::Duration fromNow) override { s_->SetReadDeadline(fromNow); }
  void SetWriteDeadline(base::Duration fromNow) override { s_->SetWriteDeadline(fromNow); }
  void ClearDeadlines() override { s_->ClearDeadlines(); }
  base::Result<> CloseWrite() override { return StreamCloseWrite(*s_); }
  void Close() override { s_->Close(); }

 protected:
  std::unique_ptr<Socket> s_;
};

}  // namespace platform::win32
