// Receiving: each datagram from the carrier is told apart by its type and size. Handshake
// messages pass the mac checks (a cookie reply instead when under load) before any key work;
// an initiation is answered and its session waits as `next` until the initiator uses it; a
// response makes the session current; a transport message is opened, checked against replay,
// and its IP packet goes up only when whole and from an address the peer may use.

#include "platform/wireguard/device.h"

#include "platform/netstack/ip_packet.h"
#include "platform/wireguard/messages.h"
#include "platform/wireguard/peer.h"
#include "platform/wireguard/timers.h"

namespace platform::wireguard {

bool Device::Receive(std::string_view datagram, const Endpoint& from) {
  Effects fx;
  {
    std::lock_guard lock(mu_);
    if (!up_) return false;
    now_ = options_.clock->Now();
    dispatch(datagram, from, fx);
  }
  flush(fx);
  return fx.authentic;
}

// A burst is taken under one hold of the lock and its effects carried out together: the
// packets go up as one burst.
void Device::receiveBurst(std::vector<Datagram>& burst) {
  Effects fx;
  std::vector<bool> authentic(burst.size());
  {
    std::lock_guard lock(mu_);
    if (!up_) return;
    now_ = options_.clock->Now();
    for (size_t i = 0; i < burst.size(); ++i) {
      fx.authentic = false;
      dispatch(burst[i].data, burst[i].from, fx);
      authentic[i] = fx.authentic;
    }
  }
  flush(fx);
  for (size_t i = 0; i < burst.size(); ++i) {
    if (authentic[i] && burst[i].authentic) burst[i].authentic();
  }
}

void Device::dispatch(std::string_view datagram, const Endpoint& from, Effects& fx) {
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
    default: break;
  }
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
    auto reply = cookies_.CreateReply(msg, senderIndex, from, now_);
    if (reply) fx.sends.push_back({{std::move(*reply)}, from});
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
  auto index = freshIndex(peer);
  if (!index) return;
  auto ephemeral = options_.newEphemeral();
  if (!ephemeral) {
    indices_.erase(*index);
    return;
  }
  auto kp = std::make_unique<Keypair>();
  auto response = CreateResponse(*in, *ephemeral, *index, peer.presharedKey, kp->keys);
  base::SecureWipe(*ephemeral);
  if (!response) {
    indices_.erase(*index);
    return;
  }
  kp->localIndex = *index;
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
  auto plain = base::ChaCha20Poly1305Open(kp->keys.receive, TransportNonce(counter), msg.substr(kTransportHeaderSize));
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
  auto header = netstack::ReadIpHeader(*plain);
  bool whole = header && header->length > 0 && header->length <= plain->size();
  auto owner = whole ? allowedIps_.Lookup(header->src) : std::nullopt;
  if (!owner || *owner != peer.id) {
    base::SecureWipe(*plain);
    return;
  }
  plain->resize(header->length);
  fx.delivered.push_back(std::move(*plain));
}

}  // namespace platform::wireguard
