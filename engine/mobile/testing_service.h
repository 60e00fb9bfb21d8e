#pragma once

// Test helper: a stand-in for the admin service or the download site on loopback (or at
// another address of the machine), with an answer staged per request target.

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/http/loopback_server.h"

namespace engine::mobile::testing {

using platform::http::testing::Connection;

inline std::string Reply(int status, std::string_view body, std::string_view headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

// The request target of a request ("/updates/manifest?for=windows").
inline std::string Target(const std::string& request) {
  size_t a = request.find(' ');
  size_t b = request.find(' ', a + 1);
  if (a == std::string::npos || b == std::string::npos) return {};
  return request.substr(a + 1, b - a - 1);
}

// The value of a request header, or empty.
inline std::string HeaderOf(const std::string& request, std::string_view name) {
  std::string lower = request.substr(0, request.find("\r\n\r\n"));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string key = "\r\n" + std::string(name) + ": ";
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = lower.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return request.substr(at, request.find("\r\n", at) - at);
}

class Service {
 public:
  using Route = std::function<void(Connection&, const std::string& request)>;

  // Listens on host at port (0: a free one); Port() is 0 when that address cannot be taken.
  explicit Service(std::string host = "127.0.0.1", uint16_t port = 0)
      : server_([this](Connection& c, const std::string& request) { dispatch(c, request); }, std::move(host), port) {}

  void On(const std::string& target, Route route) {
    std::lock_guard lock(mu_);
    routes_[target] = std::move(route);
  }
  void On(const std::string& target, std::string reply) {
    On(target, [reply = std::move(reply)](Connection& c, const std::string&) { c.Send(reply); });
  }

  std::string Address() const { return server_.Address(); }
  uint16_t Port() const { return server_.Port(); }
  std::string Url(std::string_view target = "/") const { return server_.Url(target); }
  std::vector<std::string> Requests() const { return server_.Requests(); }
  int Connections() const { return server_.Connections(); }

 private:
  void dispatch(Connection& c, const std::string& request) {
    Route route;
    {
      std::lock_guard lock(mu_);
      auto it = routes_.find(Target(request));
      if (it != routes_.end()) route = it->second;
    }
    if (route) {
      route(c, request);
    } else {
      c.Send(Reply(404, "no route"));
    }
  }

  std::mutex mu_;
  std::map<std::string, Route> routes_;
  platform::http::testing::LoopbackServer server_;
};

}  // namespace engine::mobile::testing
