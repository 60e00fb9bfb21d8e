#pragma once

// The pieces every POSIX socket object shares: the descriptor, a wake-up pipe so that Close
// from another thread interrupts a wait, and the deadlines.

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/address.h"
#include "base/error.h"
#include "platform/socket_address.h"
#include "base/time.h"
#include "platform/conn.h"

namespace platform::posix {

// The system's text for an errno value, starting lower case.
std::string ErrnoText(int err);
base::Error ErrnoError(int err);

using platform::FromSockaddr;
using platform::ToSockaddr;

class Socket {
 public:
  // Takes ownership of fd; fails (and closes fd) when the wake-up event cannot be made.
  static base::Result<std::unique_ptr<Socket>> Adopt(int fd);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int Fd() const { return fd_; }
  bool Closed() const { return closed_.load(); }

  // Waits until the descriptor is ready to read or write: fails with ClosedError() after
  // Close and with TimedOutError() once the read or write deadline has passed.
  base::Result<> WaitRead() { return wait(POLLIN, readDeadline_); }
  base::Result<> WaitWrite() { return wait(POLLOUT, writeDeadline_); }

  void SetReadDeadline(base::Duration fromNow) { readDeadline_.store(deadlineFrom(fromNow)); }
  void SetWriteDeadline(base::Duration fromNow) { writeDeadline_.store(deadlineFrom(fromNow)); }
  void ClearDeadlines();

  // Marks the socket closed, shuts a connected socket down and wakes every waiter. The
  // descriptor stays open until destruction so that no other thread can meet a reused one.
  void Close();

  base::AddrPort LocalAddr() const;
  base::AddrPort RemoteAddr() const;

 private:
  static constexpr int64_t kNoDeadline = INT64_MAX;

  Socket(int fd, int wake);
  static int64_t deadlineFrom(base::Duration fromNow);
  base::Result<> wait(short events, const std::atomic<int64_t>& deadline);

  int fd_;
  int wake_;  // an eventfd that Close makes readable
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> readDeadline_{kNoDeadline};
  std::atomic<int64_t> writeDeadline_{kNoDeadline};
};

// Reads and writes on a connected stream socket (TCP or Unix-domain) with its deadlines, as
// platform::Conn describes them.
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

}  // namespace platform::posix
