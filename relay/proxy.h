#pragma once

// The local end of the web relay: a UDP socket on 127.0.0.1 that the tunnel uses as its
// peer, whose WireGuard messages travel as frames over one TCP connection to the server's
// relay port, and whose replies come back to the last local sender of a well-formed
// message. Any other datagram is dropped on its own.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "platform/net.h"
#include "platform/conn.h"

namespace relay {

// Opens a TCP connection to "address:port" within the time limit.
using DialFunc =
    std::function<base::Result<std::unique_ptr<platform::Conn>>(std::string_view address, base::Duration limit)>;

// The plain TCP dial on a numeric address and port.
base::Result<std::unique_ptr<platform::Conn>> DialPlain(std::string_view address, base::Duration limit);

inline constexpr base::Duration kDialLimit = base::seconds(8);
inline constexpr base::Duration kDialSpacing = base::seconds(2);
inline constexpr base::Duration kWriteLimit = base::seconds(15);
inline constexpr base::Duration kQuietLimit = base::seconds(180);
// Datagrams waiting at once are framed into one write of about this size at most.
inline constexpr size_t kBatchBytes = 32 * 1024;

class Proxy {
 public:
  // Use NewProxy.
  Proxy(std::unique_ptr<platform::UdpSocket> local, std::string server, DialFunc dial, const base::Clock& clock);
  // Closes the proxy if that has not happened and waits for its tasks to end (a dial in
  // progress first runs to its end or its limit); afterwards no socket or task is left.
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  // The UDP socket's address, "127.0.0.1:port".
  std::string Addr() const;
  // Closes the current TCP connection and the UDP socket, which ends every task; returns
  // without waiting for them. The proxy is not used again afterwards.
  void Close();

 private:
  void start();
  void upward();
  // Frames one received datagram into `batch` if it is a WireGuard message, and makes its sender the peer.
  void take(const platform::Datagram& got, std::span<const uint8_t> buf, std::vector<uint8_t>& batch);
  void downward(std::shared_ptr<platform::Conn> conn);
  // Returns the connection to write on, dialling when there is none and the last attempt
  // is old enough; none means the datagram is dropped, `stop` that the proxy was closed.
  std::shared_ptr<platform::Conn> connection(bool& stop);
  void drop(const std::shared_ptr<platform::Conn>& conn);

  std::unique_ptr<platform::UdpSocket> local_;
  const std::string server_;
  const DialFunc dial_;
  const base::Clock& clock_;

  std::mutex mu_;  // guards conn_, peer_, closed_ and downs_
  std::shared_ptr<platform::Conn> conn_;
  std::optional<platform::AddrPort> peer_;
  bool closed_ = false;
  std::vector<std::jthread> downs_;

  // Touched by the upward task only.
  std::optional<base::Time> lastDial_;
  std::jthread up_;

  friend std::unique_ptr<Proxy> NewProxyOn(std::unique_ptr<platform::UdpSocket> local, std::string server,
                                           DialFunc dial, const base::Clock& clock);
};

// Opens the UDP socket on 127.0.0.1 with a port the system picks and starts the upward
// task; no TCP connection is made before the first datagram. A missing dial function means
// DialPlain. The clock spaces the dial attempts and must outlive the proxy.
base::Result<std::unique_ptr<Proxy>> NewProxy(std::string server, DialFunc dial, const base::Clock& clock);

// The same on a UDP socket the caller opened.
std::unique_ptr<Proxy> NewProxyOn(std::unique_ptr<platform::UdpSocket> local, std::string server, DialFunc dial,
                                  const base::Clock& clock);

}  // namespace relay
