#include "platform/wireguard/device.h"

#include <deque>
#include <optional>

#include "platform/wireguard/messages.h"
#include "platform/wireguard/replay.h"
#include "platform/wireguard/tai64n.h"
#include "platform/wireguard/timers.h"

namespace platform::wireguard {

// One session's keys and counters.
struct Keypair {
  SessionKeys keys;
  uint32_t localIndex = 0;
  uint32_t remoteIndex = 0;
  base::Time created;
  bool initiator = false;
  uint64_t sendCounter = 0;
  ReplayWindow replay;
};

struct Peer {
  uint64_t id = 0;
  Key publicKey{};
  Key presharedKey{};
  std::optional<Endpoint> endpoint;
  uint16_t keepalive = 0;
  CookieSender cookie;

  std::optional<InitiatorHandshake> pending;
  Timestamp lastTimestamp{};
  std::optional<base::Time> lastInitiationConsumed;
  std::optional<base::Time> lastInitiationSent;
  std::unique_ptr<Keypair> previous, current, next;
  std::deque<std::string> staged;

  // Timer deadlines; empty when the timer is not running.
  std::optional<base::Time> retransmitAt, keepaliveAt, newHandshakeAt, zeroKeysAt, persistentAt;
  int attempts = 0;
  bool needAnotherKeepalive = false;
  bool sentLastMinuteHandshake = false;

  base::Time lastHandshake;
  uint64_t txBytes = 0;
  uint64_t rxBytes = 0;

  ~Peer() {
    base::SecureWipe(presharedKey);
    cookie.Wipe();
  }
};

namespace {

base::AeadNonce transportNonce(uint64_t counter) {
  base::AeadNonce n{};
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
  return n;
}

// Pads to a multiple of 16 but never past the MTU, as the whitepaper asks.
size_t paddedLength(size_t length, size_t mtu) {
  if (length >= mtu) return length;
  size_t padded = (length + 15) & ~size_t{15};
  return padded > mtu ? mtu : padded;
}

// The length an IP packet's header claims, or 0 when the packet is not whole.
size_t ipLength(std::string_view p) {
  int version = static_cast<uint8_t>(p[0]) >> 4;
  size_t length = 0;
  if (version == 4) {
    length = static_cast<uint8_t>(p[2]) << 8 | static_cast<uint8_t>(p[3]);
  } else {
    length = 40 + (static_cast<uint8_t>(p[4]) << 8 | static_cast<uint8_t>(p[5]));
  }
  return length <= p.size() ? length : 0;
}

}  // namespace

Device::Device(Options options) : options_(std::move(options)) {
  if (!options_.newEphemeral) options_.newEphemeral = [] { return base::X25519GeneratePrivate(); };
  if (!options_.newIndex) {
    options_.newIndex = [] {
      auto b = base::RandomArray<4>();
      return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    };
  }
  if (!options_.jitter) {
    options_.jitter = [] {
      auto b = base::RandomArray<4>();
      uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
      return base::Duration(v % kRekeyTimeoutJitterMax.count());
    };
  }
}

Device::~Device() { Close(); }

base::Result<void> Device::Set(std::string_view text) {
  auto change = ParseSet(text);
  if (!change) return base::Fail(change.error());
  Effects fx;
  base::Result<void> result;
  {
    std::lock_guard lock(mu_);
    now_ = options_.clock->Now();
    std::vector<Key> keepaliveTurnedOn;
    result = apply(*change, keepaliveTurnedOn);
    // A peer whose keep-alive was just turned on hears from a running device at once.
    if (result && up_) {
      for (const Key& k : keepaliveTurnedOn) {
        if (auto it = peers_.find(k); it != peers_.end()) sendKeepalive(*it->second, fx);
      }
    }
  }
  flush(fx);
  return result;
}

base::Result<void> Device::apply(const ConfigChange& change, std::vector<Key>& keepaliveTurnedOn) {
  std::vector<std::optional<Endpoint>> endpoints;
  for (const auto& pc : change.peers) {
    if (!pc.endpoint) {
      endpoints.emplace_back();
      continue;
    }
    auto ep = options_.bind->ParseEndpoint(*pc.endpoint);
    if (!ep) return base::Fail("wireguard: invalid endpoint");
    endpoints.emplace_back(*ep);
  }
  if (change.privateKey) setPrivateKey(*change.privateKey);
  if (change.listenPort && !up_) listenPort_ = *change.listenPort;
  if (change.replacePeers) {
    while (!peers_.empty()) removePeer(peers_.begin()->first);
  }
  for (size_t i = 0; i < change.peers.size(); ++i) {
    const PeerChange& pc = change.peers[i];
    if (hasPrivateKey_ && pc.publicKey == local_.publicKey) continue;
    if (pc.remove) {
      removePeer(pc.publicKey);
      continue;
    }
    auto it = peers_.find(pc.publicKey);
    if (it == peers_.end()) {
      if (pc.updateOnly) continue;
      auto peer = std::make_unique<Peer>();
      peer->id = nextPeerId_++;
      peer->publicKey = pc.publicKey;
      peer->cookie.Init(pc.publicKey);
      it = peers_.emplace(pc.publicKey, std::move(peer)).first;
    }
    Peer& peer = *it->second;
    if (pc.presharedKey) peer.presharedKey = *pc.presharedKey;
    if (endpoints[i]) peer.endpoint = endpoints[i];
    if (pc.replaceAllowedIps) allowedIps_.RemovePeer(peer.id);
    for (const auto& prefix : pc.allowedIps) allowedIps_.Insert(prefix, peer.id);
    if (pc.persistentKeepalive) {
      if (peer.keepalive == 0 && *pc.persistentKeepalive > 0) keepaliveTurnedOn.push_back(peer.publicKey);
      peer.keepalive = *pc.persistentKeepalive;
      if (peer.keepalive == 0) peer.persistentAt.reset();
    }
  }
  return {};
}

void Device::setPrivateKey(const Key& key) {
  if (key == Key{}) {
    base::SecureWipe(local_.privateKey);
    base::SecureWipe(local_.publicKey);
    hasPrivateKey_ = false;
  } else {
    Key pub = base::X25519PublicFromPrivate(key);
    if (hasPrivateKey_ && pub == local_.publicKey) return;
    local_.privateKey = key;
    base::X25519Clamp(local_.privateKey);
    local_.publicKey = pub;
    hasPrivateKey_ = true;
    removePeer(pub);
  }
  cookies_.Init(local_.publicKey);
  // Sessions made under the old key are no longer ours.
  for (auto& [_, peer] : peers_) zeroKeys(*peer);
}

void Device::removePeer(const Key& publicKey) {
  auto it = peers_.find(publicKey);
  if (it == peers_.end()) return;
  zeroKeys(*it->second);
  allowedIps_.RemovePeer(it->second->id);
  peers_.erase(it);
}

std::string Device::Get() const {
  std::lock_guard lock(mu_);
  std::string out;
  auto line = [&](std::string_view key, std::string_view value) {
    out.append(key).append("=").append(value).append("\n");
  };
  if (hasPrivateKey_) line("private_key", KeyHex(local_.privateKey));
  if (listenPort_ != 0) line("listen_port", std::to_string(listenPort_));
  for (const auto& [_, peer] : peers_) {
    line("public_key", KeyHex(peer->publicKey));
    line("preshared_key", KeyHex(peer->presharedKey));
    line("protocol_version", "1");
    if (peer->endpoint) line("endpoint", peer->endpoint->ToString());
    bool shook = !peer->lastHandshake.IsZero();
    line("last_handshake_time_sec", std::to_string(shook ? peer->lastHandshake.Unix() : 0));
    line("last_handshake_time_nsec", std::to_string(shook ? peer->lastHandshake.Nanos() : 0));
    line("tx_bytes", std::to_string(peer->txBytes));
    line("rx_bytes", std::to_string(peer->rxBytes));
    line("persistent_keepalive_interval", std::to_string(peer->keepalive));
    for (const auto& prefix : allowedIps_.Of(peer->id)) line("allowed_ip", prefix.ToString());
  }
  return out;
}

base::Result<void> Device::Up() {
  Effects fx;
  std::vector<Bind::ReceiveFunc> receivers;
  {
    std::lock_guard lock(mu_);
    if (up_) return {};
    auto opened = options_.bind->Open(listenPort_);
    if (!opened) return base::Fail(base::Wrap("wireguard: cannot open the carrier", opened.error()));
    listenPort_ = opened->port;
    receivers = std::move(opened->receivers);
    up_ = true;
    now_ = options_.clock->Now();
    for (auto& [_, peer] : peers_) {
      if (peer->keepalive > 0) sendKeepalive(*peer, fx);
    }
  }
  {
    std::lock_guard lock(threadsMu_);
    for (auto& fn : receivers) threads_.emplace_back([this, fn = std::move(fn)] { receiveLoop(fn); });
    if (options_.tickEvery > base::Duration::zero()) {
      threads_.emplace_back([this](std::stop_token stop) { tickLoop(stop); });
    }
  }
  flush(fx);
  return {};
}

void Device::Close() {
  {
    std::lock_guard lock(mu_);
    if (!up_ && peers_.empty() && !hasPrivateKey_) return;
    up_ = false;
  }
  (void)options_.bind->Close();
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(threadsMu_);
    threads = std::move(threads_);
  }
  for (auto& t : threads) t.request_stop();
  tickCv_.notify_all();
  // Closing from the receive callback must not wait for the very loop it runs on.
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();
  }
  threads.clear();
  std::lock_guard lock(mu_);
  while (!peers_.empty()) removePeer(peers_.begin()->first);
  base::SecureWipe(local_.privateKey);
  base::SecureWipe(local_.publicKey);
  hasPrivateKey_ = false;
  listenPort_ = 0;
  cookies_.Wipe();
}

void Device::receiveLoop(Bind::ReceiveFunc fn) {
  while (true) {
    auto got = fn();
    if (!got) {
      if (IsBindClosed(got.error())) return;
      {
        std::lock_guard lock(mu_);
        if (!up_) return;
      }
      if (options_.logError) options_.logError("wireguard: receive failed: " + got.error().What());
      continue;
    }
    if (Receive(got->data, got->from) && got->authentic) got->authentic();
  }
}

void Device::tickLoop(std::stop_token stop) {
  std::mutex m;
  std::unique_lock lock(m);
  while (!stop.stop_requested()) {
    tickCv_.wait_for(lock, stop, options_.tickEvery, [] { return false; });
    if (stop.stop_requested()) return;
    Tick();
  }
}

void Device::flush(Effects& fx) {
  for (auto& out : fx.sends) {
    auto sent = options_.bind->Send(out.packets, out.to);
    if (!sent && options_.logError) options_.logError("wireguard: send failed: " + sent.error().What());
    for (auto& p : out.packets) base::SecureWipe(p);
  }
  if (options_.receive) {
    for (const auto& p : fx.delivered) options_.receive(p);
  }
  for (auto& p : fx.delivered) base::SecureWipe(p);
}

base::Result<void> Device::Send(std::string_view ipPacket) {
  Effects fx;
  {
    std::lock_guard lock(mu_);
    if (!up_) return base::Fail("wireguard: device is down");
    auto destination = PacketDestination(ipPacket);
    if (!destination) return base::Fail(destination.error());
    auto id = allowedIps_.Lookup(*destination);
    Peer* peer = nullptr;
    for (auto& [_, p] : peers_) {
      if (id && p->id == *id) peer = p.get();
    }
    if (!peer) return base::Fail("wireguard: no peer for this destination");
    now_ = options_.clock->Now();
    stage(*peer, std::string(ipPacket));
    sendStaged(*peer, fx);
  }
  flush(fx);
  return {};
}

void Device::stage(Peer& peer, std::string packet) {
  if (peer.staged.size() >= kMaxStagedPackets) {
    base::SecureWipe(peer.staged.front());
    peer.staged.pop_front();
  }
  peer.staged.push_back(std::move(packet));
}

void Device::handOff(Peer& peer, std::string packet, Effects& fx) {
  if (!peer.endpoint) return;
  peer.txBytes += packet.size();
  if (!fx.sends.empty() && fx.sends.back().to == *peer.endpoint) {
    fx.sends.back().packets.push_back(std::move(packet));
  } else {
    fx.sends.push_back({{std::move(packet)}, *peer.endpoint});
  }
}

void Device::sendStaged(Peer& peer, Effects& fx) {
  Keypair* kp = peer.current.get();
  if (!kp || kp->sendCounter >= kRejectAfterMessages || now_ - kp->created >= kRejectAfterTime) {
    sendInitiation(peer, false, fx);
    return;
  }
  while (!peer.staged.empty()) {
    if (kp->sendCounter >= kRejectAfterMessages) {
      sendInitiation(peer, false, fx);
      return;
    }
    std::string plain = std::move(peer.staged.front());
    peer.staged.pop_front();
    bool data = !plain.empty();
    uint64_t counter = kp->sendCounter++;
    plain.resize(paddedLength(plain.size(), options_.mtu), '\0');
    std::string msg = MessageHeader(kTransportType);
    AppendLe32(msg, kp->remoteIndex);
    AppendLe64(msg, counter);
    base::ChaCha20Poly1305SealTo(msg, kp->keys.send, transportNonce(counter), plain);
    base::SecureWipe(plain);
    handOff(peer, std::move(msg), fx);
    anyPacketTraversal(peer);
    anyPacketSent(peer);
    if (data) dataSent(peer);
  }
  // The initiator of a session starts the next one before this one gets old.
  if (kp->initiator && (kp->sendCounter > kRekeyAfterMessages || now_ - kp->created >= kRekeyAfterTime)) {
    sendInitiation(peer, false, fx);
  }
}

void Device::sendKeepalive(Peer& peer, Effects& fx) {
  if (peer.staged.empty()) peer.staged.emplace_back();
  sendStaged(peer, fx);
}

uint32_t Device::freshIndex(Peer& peer) {
  uint32_t index = options_.newIndex();
  while (indices_.contains(index)) index = options_.newIndex();
  indices_[index] = &peer;
  return index;
}

base::Duration Device::jitter() { return options_.jitter(); }

void Device::sendInitiation(Peer& peer, bool retry, Effects& fx) {
  if (!retry) peer.attempts = 0;
  if (!hasPrivateKey_) return;
  if (peer.lastInitiationSent && now_ - *peer.lastInitiationSent < kRekeyTimeout) return;
  peer.lastInitiationSent = now_;
  if (peer.pending) indices_.erase(peer.pending->localIndex);
  peer.pending.emplace();
  uint32_t index = freshIndex(peer);
  Key ephemeral = options_.newEphemeral();
  auto msg = CreateInitiation(local_, peer.publicKey, ephemeral, index, Tai64n(now_), *peer.pending);
  base::SecureWipe(ephemeral);
  peer.retransmitAt = now_ + kRekeyTimeout + jitter();
  if (!msg) {
    indices_.erase(index);
    peer.pending.reset();
    if (options_.logError) options_.logError("wireguard: cannot make a handshake for a peer");
    return;
  }
  peer.cookie.AddMacs(*msg, now_);
  anyPacketTraversal(peer);
  anyPacketSent(peer);
  handOff(peer, std::move(*msg), fx);
}

bool Device::Receive(std::string_view datagram, const Endpoint& from) {
  Effects fx;
  {
    std::lock_guard lock(mu_);
    if (!up_) return false;
    now_ = options_.clock->Now();
    switch (MessageType(datagram)) {
      case kInitiationType:
        if (datagram.size() == kInitiationSize) receiveInitiation(datagram, from, fx);
        break;
      case kResponseType:
        if (datagram.size() == kResponseSize) receiveResponse(datagram, from, fx);
        break;
      case kCookieReplyType:
        if (datagram.size() == kCookieReplySize) receiveCookieReply(datagram);
        break;
      case kTransportType:
        if (datagram.size() >= kTransportMinSize) receiveTransport(datagram, from, fx);
        break;
      default:
        break;
    }
  }
  flush(fx);
  return fx.authentic;
}

bool Device::underLoad(base::Time now) {
  if (!loadWindowStart_ || now < *loadWindowStart_ || now - *loadWindowStart_ >= base::seconds(1)) {
    loadWindowStart_ = now;
    handshakesInWindow_ = 0;
  }
  if (++handshakesInWindow_ > options_.handshakesPerSecondBeforeLoad) underLoadUntil_ = now + base::seconds(1);
  return now < underLoadUntil_;
}

bool Device::checkMacs(std::string_view msg, uint32_t senderIndex, const Endpoint& from, Effects& fx) {
  if (!cookies_.CheckMac1(msg)) return false;
  if (underLoad(now_) && !cookies_.CheckMac2(msg, from, now_)) {
    fx.sends.push_back({{cookies_.CreateReply(msg, senderIndex, from, now_)}, from});
    return false;
  }
  return true;
}

Peer* Device::peerByIndex(uint32_t index) {
  auto it = indices_.find(index);
  return it == indices_.end() ? nullptr : it->second;
}

void Device::receiveInitiation(std::string_view msg, const Endpoint& from, Effects& fx) {
  if (!hasPrivateKey_ || !checkMacs(msg, ReadLe32(msg, 4), from, fx)) return;
  auto in = ConsumeInitiation(msg, local_);
  if (!in) return;
  auto it = peers_.find(in->remoteStatic);
  if (it == peers_.end()) return;
  Peer& peer = *it->second;
  // A replayed initiation carries an old stamp; a flood comes faster than the rate.
  if (!After(in->timestamp, peer.lastTimestamp)) return;
  if (peer.lastInitiationConsumed && now_ - *peer.lastInitiationConsumed < kInitiationRate) return;
  peer.lastTimestamp = in->timestamp;
  peer.lastInitiationConsumed = now_;
  fx.authentic = true;
  peer.endpoint = from;
  anyPacketTraversal(peer);
  anyPacketReceived(peer);
  peer.rxBytes += msg.size();

  // Our own initiation, if one is waiting, gives way to the peer's.
  if (peer.pending) {
    indices_.erase(peer.pending->localIndex);
    peer.pending.reset();
  }
  uint32_t index = freshIndex(peer);
  Key ephemeral = options_.newEphemeral();
  auto kp = std::make_unique<Keypair>();
  auto response = CreateResponse(*in, ephemeral, index, peer.presharedKey, kp->keys);
  base::SecureWipe(ephemeral);
  if (!response) {
    indices_.erase(index);
    return;
  }
  kp->localIndex = index;
  kp->remoteIndex = in->remoteIndex;
  kp->created = now_;
  // The responder may send on this session only after the initiator has used it.
  for (auto* old : {&peer.next, &peer.previous}) {
    if (*old) indices_.erase((*old)->localIndex);
    old->reset();
  }
  peer.next = std::move(kp);
  sessionDerived(peer);
  peer.cookie.AddMacs(*response, now_);
  anyPacketTraversal(peer);
  anyPacketSent(peer);
  handOff(peer, std::move(*response), fx);
}

void Device::receiveResponse(std::string_view msg, const Endpoint& from, Effects& fx) {
  if (!checkMacs(msg, ReadLe32(msg, 4), from, fx)) return;
  uint32_t receiver = ReadLe32(msg, 8);
  Peer* p = peerByIndex(receiver);
  if (!p || !p->pending || p->pending->localIndex != receiver) return;
  Peer& peer = *p;
  auto kp = std::make_unique<Keypair>();
  uint32_t remoteIndex = 0;
  if (!ConsumeResponse(msg, *peer.pending, local_, peer.presharedKey, kp->keys, remoteIndex)) return;
  fx.authentic = true;
  peer.endpoint = from;
  anyPacketTraversal(peer);
  anyPacketReceived(peer);
  peer.rxBytes += msg.size();
  kp->localIndex = receiver;
  kp->remoteIndex = remoteIndex;
  kp->created = now_;
  kp->initiator = true;
  peer.pending.reset();
  if (peer.previous) indices_.erase(peer.previous->localIndex);
  peer.previous = peer.next ? std::move(peer.next) : std::move(peer.current);
  peer.current = std::move(kp);
  sessionDerived(peer);
  handshakeComplete(peer);
  sendKeepalive(peer, fx);
}

void Device::receiveCookieReply(std::string_view msg) {
  Peer* peer = peerByIndex(ReadLe32(msg, 4));
  if (!peer) return;
  if (peer->cookie.ConsumeReply(msg, now_)) peer->rxBytes += msg.size();
}

void Device::receiveTransport(std::string_view msg, const Endpoint& from, Effects& fx) {
  uint32_t receiver = ReadLe32(msg, 4);
  Peer* p = peerByIndex(receiver);
  if (!p) return;
  Peer& peer = *p;
  Keypair* kp = nullptr;
  for (auto* k : {peer.current.get(), peer.previous.get(), peer.next.get()}) {
    if (k && k->localIndex == receiver) kp = k;
  }
  if (!kp || now_ - kp->created >= kRejectAfterTime) return;
  uint64_t counter = ReadLe64(msg, 8);
  auto plain = base::ChaCha20Poly1305Open(kp->keys.receive, transportNonce(counter), msg.substr(kTransportHeaderSize));
  if (!plain) return;
  if (!kp->replay.Accept(counter, kRejectAfterMessages)) {
    base::SecureWipe(*plain);
    return;
  }
  fx.authentic = true;
  if (kp == peer.next.get()) {
    if (peer.previous) indices_.erase(peer.previous->localIndex);
    peer.previous = std::move(peer.current);
    peer.current = std::move(peer.next);
    handshakeComplete(peer);
    sendStaged(peer, fx);
  }
  // A session we started that is close to rejection gets replaced while the peer still talks.
  if (!peer.sentLastMinuteHandshake && peer.current && peer.current->initiator &&
      now_ - peer.current->created >= kRejectAfterTime - kKeepaliveTimeout - kRekeyTimeout) {
    peer.sentLastMinuteHandshake = true;
    sendInitiation(peer, false, fx);
  }
  peer.endpoint = from;
  anyPacketTraversal(peer);
  anyPacketReceived(peer);
  peer.rxBytes += msg.size();
  if (plain->empty()) return;
  dataReceived(peer);
  // Only a whole IP packet from an address the peer may use goes up.
  auto source = PacketSource(*plain);
  size_t length = source ? ipLength(*plain) : 0;
  auto owner = source ? allowedIps_.Lookup(*source) : std::nullopt;
  if (length == 0 || !owner || *owner != peer.id) {
    base::SecureWipe(*plain);
    return;
  }
  plain->resize(length);
  fx.delivered.push_back(std::move(*plain));
}

void Device::Tick() {
  Effects fx;
  {
    std::lock_guard lock(mu_);
    if (!up_) return;
    now_ = options_.clock->Now();
    for (auto& [_, peer] : peers_) tickPeer(*peer, now_, fx);
  }
  flush(fx);
}

void Device::tickPeer(Peer& peer, base::Time now, Effects& fx) {
  auto due = [&](std::optional<base::Time>& at) {
    if (!at || now < *at) return false;
    at.reset();
    return true;
  };
  if (due(peer.retransmitAt)) {
    if (peer.attempts > kMaxHandshakeRetries) {
      // Ninety seconds of trying: stop, and drop what waited for the session.
      peer.keepaliveAt.reset();
      for (auto& p : peer.staged) base::SecureWipe(p);
      peer.staged.clear();
      if (!peer.zeroKeysAt) peer.zeroKeysAt = now + 3 * kRejectAfterTime;
    } else {
      ++peer.attempts;
      sendInitiation(peer, true, fx);
    }
  }
  if (due(peer.keepaliveAt)) {
    sendKeepalive(peer, fx);
    if (peer.needAnotherKeepalive) {
      peer.needAnotherKeepalive = false;
      peer.keepaliveAt = now + kKeepaliveTimeout;
    }
  }
  if (due(peer.newHandshakeAt)) sendInitiation(peer, false, fx);
  if (due(peer.zeroKeysAt)) zeroKeys(peer);
  if (due(peer.persistentAt) && peer.keepalive > 0) sendKeepalive(peer, fx);
}

void Device::dataSent(Peer& peer) {
  if (!peer.newHandshakeAt) peer.newHandshakeAt = now_ + kKeepaliveTimeout + kRekeyTimeout + jitter();
}

void Device::dataReceived(Peer& peer) {
  if (!peer.keepaliveAt) {
    peer.keepaliveAt = now_ + kKeepaliveTimeout;
  } else {
    peer.needAnotherKeepalive = true;
  }
}

void Device::anyPacketSent(Peer& peer) { peer.keepaliveAt.reset(); }

void Device::anyPacketReceived(Peer& peer) { peer.newHandshakeAt.reset(); }

void Device::anyPacketTraversal(Peer& peer) {
  if (peer.keepalive > 0) peer.persistentAt = now_ + base::seconds(peer.keepalive);
}

void Device::sessionDerived(Peer& peer) { peer.zeroKeysAt = now_ + 3 * kRejectAfterTime; }

void Device::handshakeComplete(Peer& peer) {
  peer.retransmitAt.reset();
  peer.attempts = 0;
  peer.sentLastMinuteHandshake = false;
  peer.lastHandshake = now_;
}

void Device::zeroKeys(Peer& peer) {
  for (auto* kp : {&peer.previous, &peer.current, &peer.next}) {
    if (*kp) indices_.erase((*kp)->localIndex);
    kp->reset();
  }
  if (peer.pending) indices_.erase(peer.pending->localIndex);
  peer.pending.reset();
  for (auto& p : peer.staged) base::SecureWipe(p);
  peer.staged.clear();
  peer.zeroKeysAt.reset();
}

}  // namespace platform::wireguard
