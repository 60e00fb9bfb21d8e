#pragma once

// The tunnel's packet carrier when the server has a web relay: on the usual way it hands
// packets to UDP unchanged; on the web way it carries them as relay frames over one TCP
// connection to the relay, and sends only an occasional handshake by UDP to find out
// whether UDP works again. The tunnel's watcher decides when to leave a way; the carrier
// itself returns to UDP as soon as UDP brings a message that the device authenticated.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/time.h"
#include "platform/conn.h"
#include "platform/wireguard/bind.h"
#include "relay/proxy.h"

namespace engine::tunnel {

// Every span that decides a switch between the two ways.
struct WebTimings {
  base::Duration watchEvery = base::seconds(2);  // the watcher's tick
  // Sending without receiving for this long leaves a way; it is also the least time on it.
  base::Duration udpStall = base::seconds(12);
  base::Duration webStall = base::seconds(30);
  base::Duration handshakeFresh = base::seconds(190);  // a younger handshake prevents any switch
  base::Duration firstProbe = base::seconds(420);      // UDP probe spacing at first and after a stable return
  base::Duration longestProbe = base::seconds(3360);
  base::Duration stableReturn = base::seconds(120);  // time on UDP after a return that counts as stable
};

inline constexpr base::Duration kWebDialLimit = base::seconds(10);
inline constexpr base::Duration kWebWriteLimit = base::seconds(15);
inline constexpr base::Duration kWebQuietLimit = base::seconds(180);

class WebBind final : public platform::wireguard::Bind {
 public:
  // Reads the endpoint with the UDP carrier (its error is returned) and starts on UDP.
  // `server` is the relay's "address:port"; a missing dial function means relay::DialPlain.
  // The clock must outlive the carrier.
  static base::Result<std::shared_ptr<WebBind>> Make(std::shared_ptr<platform::wireguard::Bind> udp, std::string server,
                                                     std::string_view endpoint, relay::DialFunc dial,
                                                     const base::Clock& clock, WebTimings timings = {});
  // Waits for a dial still under way (at most its time limit).
  ~WebBind() override;

  base::Result<Opened> Open(uint16_t port) override;
  base::Result<void> Close() override;
  base::Result<void> Send(std::span<const std::string> packets, const platform::wireguard::Endpoint& to) override;
  base::Result<platform::wireguard::Endpoint> ParseEndpoint(std::string_view text) override;

  // Called, without the carrier's lock, each time UDP is heard again on the web way.
  void SetBack(std::function<void()> back);
  // Takes the web way (true) or UDP; nothing when already on it.
  void Use(bool web);
  // A return to UDP ended: stable ones reset the probe spacing, others double it.
  void Returned(bool stable);
  bool OnWeb() const;
  base::Duration ProbeSpacing() const;

 private:
  WebBind(std::shared_ptr<platform::wireguard::Bind> udp, std::string server, platform::wireguard::Endpoint ep,
          relay::DialFunc dial, const base::Clock& clock, WebTimings timings);

  void heard();
  bool hello(std::string_view packet, base::Time now);
  void setConn(std::shared_ptr<platform::Conn> conn);
  void dial();
  base::Result<platform::wireguard::Datagram> receiveTcp(uint64_t opening);
  void writeFrames(std::span<const std::string> packets, const std::shared_ptr<platform::Conn>& conn);

  const std::shared_ptr<platform::wireguard::Bind> udp_;
  const std::string server_;
  const platform::wireguard::Endpoint ep_;
  const relay::DialFunc dial_;
  const base::Clock& clock_;
  const WebTimings timings_;

  mutable std::mutex mu_;       // every field below; never held across a dial, a read or a write
  std::condition_variable cv_;  // fires at every change of tcp_ and at close
  bool web_ = false;
  base::Time helloAt_;
  base::Duration helloWait_{0};
  std::function<void()> back_;
  std::shared_ptr<platform::Conn> tcp_;
  uint64_t changes_ = 0;
  bool dialing_ = false;
  std::jthread dialer_;
  uint64_t opening_ = 0;  // counts the opens; a receive function of an earlier one is closed
  bool closed_ = true;

  // Frames from the device's several sending tasks must not interleave on the stream.
  std::mutex writeMu_;
};

}  // namespace engine::tunnel
