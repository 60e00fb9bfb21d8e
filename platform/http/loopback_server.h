#pragma once

// Test helper: a small HTTP server on 127.0.0.1 (or another IPv4 address of the machine) whose
// answers are written byte for byte by the test, so that every framing and every misbehaviour
// can be staged.

#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace platform::http::testing {

// One accepted connection, as the handler sees it.
class Connection {
 public:
  Connection(platform::TcpConn& conn, std::stop_token stop) : conn_(conn), stop_(std::move(stop)) {}
  // False once the client has gone (or the server is stopping). Written in pieces, so that a
  // stop is seen between them.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      if (stop_.stop_requested()) return false;
      size_t n = std::min<size_t>(bytes.size(), 1 << 16);
      if (!conn_.Write({reinterpret_cast<const uint8_t*>(bytes.data()), n})) return false;
      bytes.remove_prefix(n);
    }
    return true;
  }
  bool Stopping() const { return stop_.stop_requested(); }

 private:
  platform::TcpConn& conn_;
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
    auto address = platform::ParseAddrPort(host_ + ":" + std::to_string(port_));
    port_ = 0;
    if (!address) return;
    auto listener = platform::ListenTcp(*address);
    if (!listener) return;
    listener_ = std::move(*listener);
    port_ = listener_->Addr().port;
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }

  ~LoopbackServer() {
    thread_.request_stop();
    if (listener_) listener_->Close();  // wakes the accept
    {
      std::lock_guard lock(mu_);
      if (current_) current_->Close();  // wakes a read or a send of the connection being served
    }
    if (thread_.joinable()) thread_.join();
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
      auto accepted = listener_->Accept();
      if (!accepted) return;  // closed: the server is going away
      std::shared_ptr<platform::TcpConn> c = std::move(*accepted);
      {
        std::lock_guard lock(mu_);
        if (stop.stop_requested()) return;
        current_ = c;
      }
      ++connections_;
      std::string request = readRequest(*c);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(request);
      }
      Connection conn(*c, stop);
      handler_(conn, request);
      c->Close();
      std::lock_guard lock(mu_);
      current_.reset();
    }
  }

  // The head up to the blank line, then as many body bytes as its Content-Length says.
  static std::string readRequest(platform::TcpConn& c) {
    std::string got;
    size_t want = std::string::npos;
    uint8_t buf[16384];
    while (want == std::string::npos || got.size() < want) {
      c.SetReadDeadline(std::chrono::seconds(5));
      auto n = c.Read(buf);
      if (!n || *n == 0) break;
      got.append(reinterpret_cast<const char*>(buf), *n);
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
  uint16_t port_ = 0;
  std::unique_ptr<platform::TcpListener> listener_;
  mutable std::mutex mu_;
  std::shared_ptr<platform::TcpConn> current_;  // the connection being served, so a stop can wake it
  std::vector<std::string> requests_;
  std::atomic<int> connections_ = 0;
  std::jthread thread_;
};

// A handler that answers every request with the same bytes.
inline LoopbackServer::Handler Answer(std::string bytes) {
  return [bytes = std::move(bytes)](Connection& c, const std::string&) { c.Send(bytes); };
}

}  // namespace platform::http::testing
