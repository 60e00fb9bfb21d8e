#include "platform/posix/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/net.h"
#include "platform/posix/errno_kind.h"

namespace platform::posix {
namespace {

std::atomic<int> liveSockets{0};

int64_t steadyNowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string ErrnoText(int err) {
  char buf[128];
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

base::Error ErrnoError(int err) { return base::Error(ErrnoText(err), ErrnoKind(err)); }

base::Result<std::unique_ptr<Socket>> Socket::Adopt(int fd) {
  // One descriptor for the wake-up, not a pipe's two: every connection costs the process's
  // open-file limit as little as it can.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int err = errno;
    ::close(fd);
    return base::Fail(ErrnoError(err));
  }
  return std::unique_ptr<Socket>(new Socket(fd, wake));
}

Socket::Socket(int fd, int wake) : fd_(fd), wake_(wake) { liveSockets.fetch_add(1); }

Socket::~Socket() {
  ::close(fd_);
  ::close(wake_);
  liveSockets.fetch_sub(1);
}

void Socket::ClearDeadlines() {
  readDeadline_.store(kNoDeadline);
  writeDeadline_.store(kNoDeadline);
}

int64_t Socket::deadlineFrom(base::Duration fromNow) {
  int64_t now = steadyNowNanos();
  int64_t add = fromNow.count();
  if (add > 0 && now > kNoDeadline - add) return kNoDeadline - 1;
  return now + add;
}

void Socket::Close() {
  if (closed_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);  // fails harmlessly on sockets that are not connected
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

base::Result<> Socket::wait(short events, const std::atomic<int64_t>& deadline) {
  for (;;) {
    if (closed_.load()) return base::Fail(ClosedError());
    int timeoutMs = -1;
    int64_t until = deadline.load();
    if (until != kNoDeadline) {
      int64_t left = until - steadyNowNanos();
      if (left <= 0) return base::Fail(TimedOutError());
      int64_t ms = (left + 999999) / 1000000;
      timeoutMs = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(fds, 2, timeoutMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::Fail(ErrnoError(errno));
    }
    if (fds[1].revents != 0) return base::Fail(ClosedError());
    if (fds[0].revents != 0) return {};
  }
}

AddrPort Socket::LocalAddr() const {
  sockaddr_storage s{};
  socklen_t len = sizeof s;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &len) != 0) return {};
  return FromSockaddr(s);
}

AddrPort Socket::RemoteAddr() const {
  sockaddr_storage s{};
  socklen_t len = sizeof s;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&s), &len) != 0) return {};
  return FromSockaddr(s);
}

base::Result<size_t> StreamRead(Socket& s, std::span<uint8_t> into) {
  for (;;) {
    if (s.Closed()) return base::Fail(ClosedError());
    ssize_t n = ::recv(s.Fd(), into.data(), into.size(), 0);
    if (n >= 0) {
      // Our own Close shuts the socket down, which reads as an end: say closed instead.
      if (n == 0 && s.Closed()) return base::Fail(ClosedError());
      return static_cast<size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Fail(ErrnoError(errno));
    if (auto w = s.WaitRead(); !w) return base::Fail(w.error());
  }
}

base::Result<> StreamWrite(Socket& s, std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    if (s.Closed()) return base::Fail(ClosedError());
    ssize_t n = ::send(s.Fd(), data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Fail(ErrnoError(errno));
    if (auto w = s.WaitWrite(); !w) return base::Fail(w.error());
  }
  return {};
}

base::Result<> StreamCloseWrite(Socket& s) {
  if (s.Closed()) return base::Fail(ClosedError());
  if (::shutdown(s.Fd(), SHUT_WR) != 0) return base::Fail(ErrnoError(errno));
  return {};
}

}  // namespace platform::posix

namespace platform {

int OpenSockets() { return posix::liveSockets.load(); }

}  // namespace platform
