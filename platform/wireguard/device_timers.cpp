// Timer events: the sending and receiving steps call the events below as things happen, and
// each event arms or stops one of a peer's timers (whitepaper section 6). Tick, run by the
// ticker or by tests on a fake clock, fires every timer that is due.

#include "platform/wireguard/device.h"

#include "platform/wireguard/peer.h"
#include "platform/wireguard/timers.h"

namespace platform::wireguard {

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

// Called by Tick for each peer: runs every one of its timers that is due at `now`.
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

// Called after a data packet (not a keep-alive) went out: unless the peer answers within the
// keep-alive and rekey time-outs, a new handshake starts.
void Device::dataSent(Peer& peer) {
  if (!peer.newHandshakeAt) peer.newHandshakeAt = now_ + kKeepaliveTimeout + kRekeyTimeout + jitter();
}

// Called after a data packet came in: a keep-alive follows if we send nothing within the
// keep-alive time-out (and one more if more data came in meanwhile).
void Device::dataReceived(Peer& peer) {
  if (!peer.keepaliveAt) {
    peer.keepaliveAt = now_ + kKeepaliveTimeout;
  } else {
    peer.needAnotherKeepalive = true;
  }
}

// Called after any authenticated packet went out: the peer hears from us, so no keep-alive is owed.
void Device::anyPacketSent(Peer& peer) { peer.keepaliveAt.reset(); }

// Called after any authenticated packet came in: the peer is alive, so no new handshake is needed.
void Device::anyPacketReceived(Peer& peer) { peer.newHandshakeAt.reset(); }

// Called for every authenticated packet either way: the persistent keep-alive counts from now.
void Device::anyPacketTraversal(Peer& peer) {
  if (peer.keepalive > 0) peer.persistentAt = now_ + base::seconds(peer.keepalive);
}

// Called when a handshake derived new session keys: every key of the peer is zeroed once three
// rejection times pass without a newer session.
void Device::sessionDerived(Peer& peer) { peer.zeroKeysAt = now_ + 3 * kRejectAfterTime; }

// Called when a session became current (the response read, or the initiator's first packet on
// the responder's session): retries stop and the handshake time is recorded.
void Device::handshakeComplete(Peer& peer) {
  peer.retransmitAt.reset();
  peer.attempts = 0;
  peer.sentLastMinuteHandshake = false;
  peer.lastHandshake = now_;
}

// Called when the zero-keys timer fires, and when a peer goes or the private key changes: every
// session, a pending handshake and the waiting packets are dropped.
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
