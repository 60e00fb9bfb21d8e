// Sending: an IP packet from the stack goes to the peer whose allowed IPs hold its
// destination, waits in that peer's queue (stage), and is sealed and handed to the carrier
// (sendStaged) once a current session exists; without one, a handshake initiation goes out
// instead and the packet waits for it.

#include "platform/wireguard/device.h"

#include "platform/netstack/ip_packet.h"
#include "platform/wireguard/messages.h"
#include "platform/wireguard/peer.h"
#include "platform/wireguard/timers.h"

namespace platform::wireguard {

namespace {

// Pads to a multiple of 16 but never past the MTU, as the whitepaper asks.
size_t paddedLength(size_t length, size_t mtu) {
  if (length >= mtu) return length;
  size_t padded = (length + 15) & ~size_t{15};
  return padded > mtu ? mtu : padded;
}

}  // namespace

base::Result<void> Device::Send(std::string_view ipPacket) {
  Effects fx;
  {
    std::lock_guard lock(mu_);
    if (!up_) return base::Fail("wireguard: device is down");
    auto header = netstack::ReadIpHeader(ipPacket);
    if (!header) return base::Fail(header.error());
    auto id = allowedIps_.Lookup(header->dst);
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
    base::ChaCha20Poly1305SealTo(msg, kp->keys.send, TransportNonce(counter), plain);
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

std::optional<uint32_t> Device::freshIndex(Peer& peer) {
  while (true) {
    auto index = options_.newIndex();
    if (!index) return std::nullopt;
    if (indices_.contains(*index)) continue;
    indices_[*index] = &peer;
    return *index;
  }
}

base::Duration Device::jitter() { return options_.jitter(); }

void Device::sendInitiation(Peer& peer, bool retry, Effects& fx) {
  if (!retry) peer.attempts = 0;
  if (!hasPrivateKey_) return;
  if (peer.lastInitiationSent && now_ - *peer.lastInitiationSent < kRekeyTimeout) return;
  peer.lastInitiationSent = now_;
  if (peer.pending) indices_.erase(peer.pending->localIndex);
  peer.pending.emplace();
  peer.retransmitAt = now_ + kRekeyTimeout + jitter();
  auto index = freshIndex(peer);
  auto ephemeral = index ? options_.newEphemeral() : base::Result<Key>(base::Fail("no index"));
  auto msg = ephemeral ? CreateInitiation(local_, peer.publicKey, *ephemeral, *index, Tai64n(now_), *peer.pending)
                       : base::Result<std::string>(base::Fail(ephemeral.error()));
  if (ephemeral) base::SecureWipe(*ephemeral);
  if (!msg) {
    if (index) indices_.erase(*index);
    peer.pending.reset();
    if (options_.logError) options_.logError("wireguard: cannot make a handshake for a peer");
    return;
  }
  peer.cookie.AddMacs(*msg, now_);
  anyPacketTraversal(peer);
  anyPacketSent(peer);
  handOff(peer, std::move(*msg), fx);
}

}  // namespace platform::wireguard
