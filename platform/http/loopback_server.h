#pragma once

// Test helper: a small HTTP server on 127.0.0.1 whose answers are written byte for
// byte by the test, so that every framing and every misbehaviour can be staged.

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

// A TCP socket listening on 127.0.0.1 at a free port, which is put in port.
inline int ListenOnLoopback(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 8);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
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

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ListenOnLoopback(port_);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }

  ~LoopbackServer() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }

  uint16_t Port() const { return port_; }
  std::string Url(std::string_view target = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
  }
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
