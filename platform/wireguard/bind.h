#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/wireguard/address.h"

namespace platform::wireguard {

// One datagram as it arrived.
struct Datagram {
  std::string data;
  Endpoint from;
  // Called by the device once it has authenticated the datagram as a message of one of its
  // peers (a handshake it accepted, or a transport message that opened and was no replay);
  // never for anything else. A carrier sets it to learn that a path really works: arrival
  // alone proves nothing, since anyone can send a datagram to the port.
  std::function<void()> authentic = nullptr;
  // More datagrams had already arrived with this one and come next: the device handles them
  // together and sends its answers (a TCP acknowledgement for the lot) once after the last.
  bool more = false;
};

// The error a receive function returns once its carrier is closed (its kind is Closed); the
// device ends that receive loop when it sees that kind.
inline base::Error BindClosed() { return base::Closed("bind: closed"); }

// The packet carrier under the device: it moves WireGuard messages to and from peers.
// The plain one is UDP; others may wrap it (a carrier that falls back to a TCP relay).
class Bind {
 public:
  // Blocks until one datagram arrives; after Close it returns BindClosed().
  using ReceiveFunc = std::function<base::Result<Datagram>()>;

  struct Opened {
    std::vector<ReceiveFunc> receivers;  // the device runs each in a loop of its own
    uint16_t port = 0;                   // the local port actually taken
  };

  virtual ~Bind() = default;
  // port 0 takes any free port.
  virtual base::Result<Opened> Open(uint16_t port) = 0;
  // Wakes every blocked receive function. Open may be called again afterwards.
  virtual base::Result<void> Close() = 0;
  virtual base::Result<void> Send(std::span<const std::string> packets, const Endpoint& to) = 0;
  virtual base::Result<Endpoint> ParseEndpoint(std::string_view text) { return wireguard::ParseEndpoint(text); }
};

}  // namespace platform::wireguard
