#pragma once

// Test helper: a small HTTP server on 127.0.0.1 (or another IPv4 address of the machine) whose
// answers are written byte for byte by the test, so that every framing and every misbehaviour
// can be staged.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace platform::http::testing {

// A TCP socket listening on the IPv4 address `host` at `port` (0: a free one), whose port is
// put in port; -1 and port 0 when the address cannot be taken.
inline int ListenOn(const char* host, uint16_t& port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  port = 0;
  if (::inet_pton(AF_INET, host, &a.sin_addr) != 1) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// A TCP socket listening on 127.0.0.1 at a free port, which is put in port.
inline int ListenOnLoopback(uint16_t& port) {
  port = 0;
  return ListenOn("127.0.0.1", port);
}

// The next connection, or -1 when none came within 10 ms (so a stop is seen soon).
inline int AcceptSoon(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10) <= 0) return -1;
  return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// One accepted connection, as the handler sees it.
class Connection {
 public:
  Connection(int fd, std::stop_token stop) : fd_(fd), stop_(std::move(stop)) {}
  // False once the client has gone (or the server is stopping).
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      if (stop_.stop_requested()) return false;
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool Stopping() const { return stop_.stop_requested(); }

 private:
  int fd_;
  std::stop_token stop_;
};

class LoopbackServer {
 public:
  // handler gets the connection and the whole request (head and body); the
  // connection is closed when it returns.
  using Handler = std::function<void(Connection&, const std::string& request)>;

  // Listens on host at port (0: a free one); Port() is 0 when that address cannot be taken.
  explicit LoopbackServer(Handler handler, std::string host = "127.0.0.1", uint16_t port = 0)
      : handler_(std::move(handler)), host_(std::move(host)), port_(port) {
    fd_ = ListenOn(host_.c_str(), port_);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }

  ~LoopbackServer() {
    thread_.request_stop();
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  uint16_t Port() const { return port_; }
  // The listening address and port ("127.0.0.1:8080").
  std::string Address() const { return host_ + ":" + std::to_string(port_); }
  std::string Url(std::string_view target = "/") const { return "http://" + Address() + std::string(target); }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  int Connections() const { return connections_; }

 private:
  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      int c = AcceptSoon(fd_);
      if (c < 0) continue;
      ++connections_;
      std::string request = readRequest(c);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(request);
      }
      Connection conn(c, stop);
      handler_(conn, request);
      ::close(c);
    }
  }

  // The head up to the blank line, then as many body bytes as its Content-Length says.
  static std::string readRequest(int c) {
    std::string got;
    size_t want = std::string::npos;
    char buf[16384];
    while (want == std::string::npos || got.size() < want) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (!std::isupper(static_cast<unsigned char>(got[0]))) break;  // not HTTP (a TLS hello): keep what came
      size_t end = got.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        want = end + 4;
        std::string lower = got.substr(0, end);
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (size_t cl = lower.find("\r\ncontent-length:"); cl != std::string::npos)
          want += std::stoul(lower.substr(cl + 17));
      }
    }
    return got;
  }

  Handler handler_;
  std::string host_;
  int fd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::atomic<int> connections_ = 0;
  std::jthread thread_;
};

// A handler that answers every request with the same bytes.
inline LoopbackServer::Handler Answer(std::string bytes) {
  return [bytes = std::move(bytes)](Connection& c, const std::string&) { c.Send(bytes); };
}

}  // namespace platform::http::testing
