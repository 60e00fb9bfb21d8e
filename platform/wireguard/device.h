#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/crypto.h"
#include "base/error.h"
#include "base/stop.h"
#include "base/time.h"
#include "platform/wireguard/allowed_ips.h"
#include "platform/wireguard/bind.h"
#include "platform/wireguard/cookie.h"
#include "platform/wireguard/noise.h"
#include "platform/wireguard/uapi.h"

namespace platform::wireguard {

struct Peer;

// A user-space WireGuard device. It takes IP packets from the stack above (Send), seals them
// for the peer whose allowed IPs hold the destination, and hands opened packets back through
// the receive callback. It is configured with the userspace configuration protocol (Set/Get).
//
// Time comes only from the clock; Tick runs every timer that is due. With `tickEvery` set the
// device runs Tick itself; tests leave it zero and step a fake clock.
class Device {
 public:
  struct Options {
    const base::Clock* clock = nullptr;
    std::shared_ptr<Bind> bind;
    // Opened IP packets; called without the device's lock, so it may call Send.
    std::function<void(std::string_view packet)> receive;
    // When set, takes in place of `receive` the packets opened from one burst of datagrams (those
    // the carrier handed over together, see Datagram::more), in order, so that the stack above can
    // answer the burst as a whole.
    std::function<void(std::span<const std::string_view> packets)> receiveBurst;
    // Errors only; lines never hold keys or configuration text.
    std::function<void(std::string_view line)> logError;
    size_t mtu = 1420;
    base::Duration tickEvery{0};
    // More handshake messages than this within a second puts the device under load: it then
    // answers initiations without a valid mac2 with a cookie reply.
    int handshakesPerSecondBeforeLoad = 128;
    // Sources of fresh values; tests fix them to reproduce messages byte for byte. A source
    // that fails makes the handshake wait for its next attempt.
    std::function<base::Result<Key>()> newEphemeral;
    std::function<base::Result<uint32_t>()> newIndex;
    std::function<base::Duration()> jitter;
  };

  explicit Device(Options options);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // "set" text of the configuration protocol. Nothing is applied when any line is bad.
  base::Result<void> Set(std::string_view text);
  // "get" text: device keys first, then each peer with its counters and allowed IPs. It holds
  // the keys in hex: the caller wipes it (base::SecureWipe) when done.
  std::string Get() const;

  // Bytes carried and the latest handshake over all peers, read without making any key text.
  struct Traffic {
    uint64_t received = 0;
    uint64_t sent = 0;
    base::Time lastHandshake;  // the zero time when there was none
  };
  Traffic Counters() const;

  // Opens the carrier and starts the receive loops (and the ticker when asked for).
  base::Result<void> Up();
  // Stops everything, closes the carrier and wipes all keys. Safe to call twice.
  void Close();

  // An IP packet from the stack above. Packets for a peer without a session wait for the handshake.
  base::Result<void> Send(std::string_view ipPacket);
  // One datagram from the carrier; the receive loops call this, and tests may too. True when
  // it was authenticated as a message of a peer (see Datagram::authentic).
  bool Receive(std::string_view datagram, const Endpoint& from);
  // Runs every timer that is due at the clock's present time.
  void Tick();

 private:
  struct Outgoing {
    std::vector<std::string> packets;
    Endpoint to;
  };
  // What a locked step decided to do once the lock is released.
  struct Effects {
    std::vector<Outgoing> sends;
    std::vector<std::string> delivered;
    bool authentic = false;  // the datagram being received came from a peer
  };

  void flush(Effects& fx);
  void dispatch(std::string_view datagram, const Endpoint& from, Effects& fx);
  void receiveBurst(std::vector<Datagram>& burst);
  void handOff(Peer& peer, std::string packet, Effects& fx);
  void sendInitiation(Peer& peer, bool retry, Effects& fx);
  void sendStaged(Peer& peer, Effects& fx);
  void sendKeepalive(Peer& peer, Effects& fx);
  void stage(Peer& peer, std::string packet);
  void receiveInitiation(std::string_view msg, const Endpoint& from, Effects& fx);
  void receiveResponse(std::string_view msg, const Endpoint& from, Effects& fx);
  void receiveCookieReply(std::string_view msg);
  void dataReceived(Peer& peer);
  void receiveTransport(std::string_view msg, const Endpoint& from, Effects& fx);
  bool checkMacs(std::string_view msg, uint32_t senderIndex, const Endpoint& from, Effects& fx);
  bool underLoad(base::Time now);
  void tickPeer(Peer& peer, base::Time now, Effects& fx);
  void dataSent(Peer& peer);
  void anyPacketSent(Peer& peer);
  void anyPacketReceived(Peer& peer);
  void anyPacketTraversal(Peer& peer);
  void sessionDerived(Peer& peer);
  void handshakeComplete(Peer& peer);
  void zeroKeys(Peer& peer);
  void removePeer(const Key& publicKey);
  void setPrivateKey(const Key& key);
  // Empty when the random source fails.
  std::optional<uint32_t> freshIndex(Peer& peer);
  base::Duration jitter();
  Peer* peerByIndex(uint32_t index);
  base::Result<void> apply(const ConfigChange& change, std::vector<Key>& keepaliveTurnedOn);
  void receiveLoop(Bind::ReceiveFunc fn);
  void tickLoop(const base::StopToken& stop);

  Options options_;
  mutable std::mutex mu_;
  bool hasPrivateKey_ = false;
  LocalIdentity local_;
  uint16_t listenPort_ = 0;
  bool up_ = false;
  base::Time now_;  // the clock at the start of the running step
  std::map<Key, std::unique_ptr<Peer>> peers_;
  std::unordered_map<uint32_t, Peer*> indices_;
  AllowedIps allowedIps_;
  CookieChecker cookies_;
  uint64_t nextPeerId_ = 1;
  std::optional<base::Time> loadWindowStart_;
  int handshakesInWindow_ = 0;
  base::Time underLoadUntil_;

  std::mutex threadsMu_;
  std::vector<std::jthread> threads_;
  std::optional<base::StopSource> tickStop_;  // the running tick loop's, one per Up
};

}  // namespace platform::wireguard
