#include "platform/posix/tcp_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/posix/errno_kind.h"

namespace platform::posix {
namespace {

base::Error systemError(std::string_view what, int err) {
  return base::Error(std::string(what) + ": " + std::strerror(err), ErrnoKind(err));
}

// Milliseconds poll may wait before the deadline: -1 for no deadline, 0 once it has passed.
int pollMillis(const base::Clock& clock, base::Time deadline) {
  if (deadline.IsZero()) return -1;
  base::Duration left = deadline - clock.Now();
  if (left <= base::Duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Waits until fd is ready for events or the deadline passes.
base::Result<void> waitFor(const base::Clock& clock, int fd, short events, base::Time deadline) {
  for (;;) {
    int ms = pollMillis(clock, deadline);
    if (ms == 0) return base::Fail(base::TimedOut("timed out"));
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, ms);
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return base::Fail(systemError("poll", errno));
  }
}

class TcpStream final : public Stream {
 public:
  TcpStream(const base::Clock& clock, int fd) : clock_(clock), fd_(fd) {}
  ~TcpStream() override { Close(); }

  base::Result<size_t> Read(std::span<char> into) override {
    if (fd_ < 0) return base::Fail(base::Closed("tcp: closed"));
    if (passed()) return base::Fail(base::TimedOut("tcp: read: timed out"));
    if (into.empty()) return 0;
    for (;;) {
      ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Fail(systemError("tcp: read", errno));
      if (auto w = waitFor(clock_, fd_, POLLIN, deadline_); !w) return base::Fail(base::Wrap("tcp: read", w.error()));
    }
  }

  base::Result<void> Write(std::string_view bytes) override {
    if (fd_ < 0) return base::Fail(base::Closed("tcp: closed"));
    if (passed()) return base::Fail(base::TimedOut("tcp: write: timed out"));
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Fail(systemError("tcp: write", errno));
      if (auto w = waitFor(clock_, fd_, POLLOUT, deadline_); !w) return base::Fail(base::Wrap("tcp: write", w.error()));
    }
    return {};
  }

  void SetDeadline(base::Time deadline) override { deadline_ = deadline; }

  void Close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  // Checked before every call too: a peer that always has data ready must not outlast the deadline.
  bool passed() const { return !deadline_.IsZero() && clock_.Now() >= deadline_; }

  const base::Clock& clock_;
  int fd_;
  base::Time deadline_;
};

struct Address {
  sockaddr_storage storage{};
  socklen_t size = 0;
};

base::Result<Address> numericAddress(std::string_view host, uint16_t port) {
  std::string text(host);
  Address a;
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage); ::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    a.size = sizeof(sockaddr_in);
    return a;
  }
  if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
      ::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    a.size = sizeof(sockaddr_in6);
    return a;
  }
  return base::Fail("tcp: not a numeric address");
}

}  // namespace

base::Result<std::unique_ptr<Stream>> DialTcp(const base::Clock& clock, std::string_view host, uint16_t port,
                                              base::Time deadline) {
  auto address = numericAddress(host, port);
  if (!address) return base::Fail(address.error());
  int fd = ::socket(address->storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(systemError("tcp: socket", errno));
  auto stream = std::make_unique<TcpStream>(clock, fd);
  stream->SetDeadline(deadline);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address->storage), address->size) != 0) {
    if (errno != EINPROGRESS) return base::Fail(systemError("tcp: connect", errno));
    if (auto w = waitFor(clock, fd, POLLOUT, deadline); !w) return base::Fail(base::Wrap("tcp: connect", w.error()));
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return base::Fail(systemError("tcp: connect", err));
  }
  return stream;
}

Dial TcpDialer(const base::Clock& clock) {
  return [&clock](std::string_view host, uint16_t port, base::Time deadline) {
    return DialTcp(clock, host, port, deadline);
  };
}

}  // namespace platform::posix
