// Receiving: a segment is checked against the receive window and the state (a RST only at the
// expected place, a SYN answered by an ACK), its acknowledgement moves the send side on
// (ackProgress: the window grows, the FIN's acknowledgement moves the close along), its data is
// delivered in order or held out of order until the hole fills, and the acknowledgement it owes
// goes at once, at the end of a burst, or after the delayed-ACK wait.

#include "platform/netstack/tcb.h"

#include <algorithm>
#include <iterator>

#include "platform/netstack/tcb_common.h"

namespace platform::netstack {

using namespace tcb_common;

namespace {

using namespace std::chrono_literals;

constexpr base::Duration kTimeWait = 60s;

// A lone full-sized segment is acknowledged after this at the latest; every second one at once.
constexpr base::Duration kAckDelay = 40ms;
constexpr uint16_t kMinMss = 64;

// RFC 9293 3.10.7.4: is any part of the segment inside the receive window?
bool acceptable(uint32_t seq, uint32_t len, uint32_t rcvNxt, uint32_t wnd) {
  int64_t start = seqDiff(seq, rcvNxt);
  if (len == 0) return wnd == 0 ? start == 0 : start >= 0 && start < int64_t(wnd);
  if (wnd == 0) return false;
  int64_t end = start + int64_t(len) - 1;
  return (start >= 0 && start < int64_t(wnd)) || (end >= 0 && end < int64_t(wnd));
}

}  // namespace

void Tcb::Receive(const Segment& s, base::Time now, Packets& out) {
  if (state_ == TcpState::Closed) return;
  if (state_ == TcpState::SynSent) {
    receiveSynSent(s, now, out);
    return;
  }
  uint32_t wnd = receiveWindow();
  bool keepData = true;
  if (!acceptable(s.seq, s.Length(), rcvNxt_, wnd)) {
    // A closed window still lets the ACK and RST fields of the next expected segment through.
    if (wnd == 0 && s.seq == rcvNxt_) {
      keepData = false;
    } else {
      if (!s.Has(kRst)) sendAck(out);
      if (state_ == TcpState::TimeWait && s.Has(kFin)) close_.at = now + kTimeWait;
      return;
    }
  }
  if (s.Has(kRst)) {
    // Only a RST at exactly the expected place ends the connection; others get a challenge ACK (RFC 5961).
    if (s.seq == rcvNxt_ && state_ == TcpState::TimeWait) {
      // Both directions had ended cleanly; the peer only forgot the connection first (RFC 1337).
      state_ = TcpState::Closed;
      changed_ = true;
    } else if (s.seq == rcvNxt_) {
      Fail(base::Reset("netstack: connection reset"));
    } else {
      sendAck(out);
    }
    return;
  }
  if (s.Has(kSyn)) {
    sendAck(out);
    return;
  }
  if (!s.Has(kAck)) return;
  if (!receiveAck(s, now, out) || state_ == TcpState::Closed) return;
  bool ackOwed = !keepData;
  bool urgent = !keepData;
  bool ackNow = !keepData;
  if (keepData && (!s.payload.empty() || s.Has(kFin))) {
    // Out-of-order data, the segment that fills a hole, a FIN and a short segment (often the end of
    // a reply) are acknowledged at once; a run of full segments every second one (RFC 9293 3.8.6.3).
    bool inOrder = s.seq == rcvNxt_ && outOfOrder_.empty();
    rcvMss_ = std::max(rcvMss_, s.payload.size());
    receiveData(s, now);
    ackOwed = true;
    urgent = !inOrder || !outOfOrder_.empty() || s.Has(kFin);
    ackNow = urgent || s.payload.size() < rcvMss_ || ++ack_.unacked >= 2;
  }
  if (trySend(now, out) == 0 && ackOwed) {
    if (ackNow && ack_.holding && !urgent) {
      ack_.held = true;
    } else if (ackNow) {
      sendAck(out);
    } else if (ack_.at == base::Time{}) {
      ack_.at = now + kAckDelay;
    }
  }
}

void Tcb::HoldAcks() { ack_.holding = true; }

void Tcb::ReleaseAcks(Packets& out) {
  ack_.holding = false;
  if (!ack_.held) return;
  ack_.held = false;
  // Owed still unless a later segment of the burst carried it.
  if (state_ != TcpState::Closed && (ack_.unacked > 0 || ack_.at != base::Time{})) sendAck(out);
}

void Tcb::receiveSynSent(const Segment& s, base::Time now, Packets& out) {
  if (s.Has(kAck) && s.ack != iss_ + 1) {
    if (!s.Has(kRst)) emit(kRst, s.ack, {}, out);
    return;
  }
  if (s.Has(kRst)) {
    if (s.Has(kAck)) Fail(base::Refused("netstack: connection refused"));
    return;
  }
  // A bare SYN (simultaneous open) is not taken up: this end only ever dials.
  if (!s.Has(kSyn) || !s.Has(kAck)) return;
  rcvNxt_ = s.seq + 1;
  sndUna_ = s.ack;
  // Scaling holds only when both ends offered it; the SYN-ACK's own window is never scaled.
  if (s.windowScale >= 0) {
    sndScale_ = uint8_t(s.windowScale);
    rcvScale_ = kOwnScale;
  }
  sackOk_ = s.sackPermitted;
  flight_.Start(sndUna_);
  sndWnd_ = s.window;
  sndWl1_ = s.seq;
  sndWl2_ = s.ack;
  uint16_t peerMss = s.mss != 0 ? s.mss : (ends_.local.IsV4() ? 536 : 1220);
  mss_ = std::max(kMinMss, std::min(ownMss_, peerMss));
  if (retries_ == 0) sampleRtt(now - synAt_);
  retries_ = 0;
  rto_ = baseRto();
  rtoAt_ = {};
  cwnd_ = std::min<uint32_t>(10u * mss_, std::max<uint32_t>(2u * mss_, 14600));
  ssthresh_ = kMaxCwnd;
  state_ = TcpState::Established;
  established_ = true;
  changed_ = true;
  if (!s.payload.empty() || s.Has(kFin)) {
    Segment rest = s;
    rest.seq += 1;
    rest.flags &= uint8_t(~kSyn);
    receiveData(rest, now);
  }
  if (trySend(now, out) == 0) sendAck(out);
}

bool Tcb::receiveAck(const Segment& s, base::Time now, Packets& out) {
  if (seqDiff(s.ack, sndNxt_) > 0) {
    sendAck(out);
    return false;
  }
  bool windowChanged = false;
  uint32_t wnd = uint32_t(s.window) << sndScale_;
  if (seqDiff(s.ack, sndUna_) >= 0 && (seqBefore(sndWl1_, s.seq) || (sndWl1_ == s.seq && !seqBefore(s.ack, sndWl2_)))) {
    windowChanged = sndWnd_ != wnd;
    sndWnd_ = wnd;
    sndWl1_ = s.seq;
    sndWl2_ = s.ack;
  }
  bool progress = seqDiff(s.ack, sndUna_) > 0;
  delivered_ = 0;
  rtt_.fresh = false;
  rtt_.resentDelivered = false;
  if (progress) ackProgress(s.ack, now, out);
  // Blocks are read against the acknowledgement they came with.
  bool news = takeSack(s, now);
  // What the reports alone delivered still measures the path, in a recovery above all.
  takeRttSample(now);
  if (retries_ == 0) rto_ = baseRto();
  if (!progress && s.ack == sndUna_ && s.payload.empty() && !s.Has(kFin) && (!windowChanged || news) &&
      sndNxt_ != sndUna_) {
    duplicateAck(now, out);
  }
  if (progress || news) detectLoss(now, out);
  reduceRate();
  if (news && !progress && tailProbe_.sent == 0) armProbe(now);
  // A peer that answers probes of its closed window is alive, however long it keeps the window shut.
  if (sndWnd_ == 0) retries_ = 0;
  return true;
}

void Tcb::ackProgress(uint32_t ack, base::Time now, Packets& out) {
  uint32_t acked = ack - sndUna_;
  bool finAcked = close_.finSent && ack == sndNxt_;
  sendBuf_.Drop(std::min<size_t>(acked, sendBuf_.Size()));
  sndUna_ = ack;
  scoreboard_.Advance(ack);
  flight_.Advance(ack, [&](const Flight::Record& r) { delivered(r, now); });
  if (tailProbe_.sent > 0 && !seqBefore(ack, tailProbe_.end)) tailProbe_.sent = 0;
  takeRttSample(now);
  retries_ = 0;
  rto_ = baseRto();
  dupAcks_ = 0;
  limitedOut_ = 0;
  if (recovery_.active && !seqBefore(ack, recovery_.end)) {
    recovery_.active = false;
    rack_.RecoveryEnded();
    // After a time-out the window grew back from one segment; after a fast recovery it restarts at
    // the threshold, unless the recovery proved needless and the window was given back.
    if (!recovery_.allLost && !recovery_.undone) cwnd_ = std::min(ssthresh_, kMaxCwnd);
    recovery_.allLost = false;
  } else if (recovery_.active && sackOk_) {
    // The holes are sent by trySend, paced by the data in flight; only a window regrowing after a time-out grows.
    if (recovery_.allLost) cwnd_ = std::min(kMaxCwnd, cwnd_ + std::min<uint32_t>(acked, mss_));
  } else if (recovery_.active) {
    // A partial ACK: the next hole is known, fill it now instead of waiting for the timer (RFC 6582).
    retransmitFront(now, out);
    cwnd_ = cwnd_ > acked ? cwnd_ - acked + mss_ : mss_;
  } else if (cwnd_ < ssthresh_) {
    // Growth counts the bytes acknowledged (RFC 3465, L = 2), so a peer that acknowledges every
    // second segment does not halve it.
    cwnd_ = std::min(kMaxCwnd, cwnd_ + std::min<uint32_t>(acked, 2u * mss_));
  } else {
    uint64_t step = uint64_t(mss_) * std::min<uint32_t>(acked, cwnd_) / cwnd_;
    cwnd_ = std::min(kMaxCwnd, cwnd_ + std::max<uint32_t>(1, uint32_t(step)));
  }
  rtoAt_ = sndUna_ == sndNxt_ ? base::Time{} : now + rto_;
  if (sndUna_ == sndNxt_) reorderAt_ = {};
  armProbe(now);
  changed_ = true;
  if (!finAcked) return;
  switch (state_) {
    case TcpState::FinWait1:
      state_ = TcpState::FinWait2;
      if (close_.readClosed) close_.at = now + kAbandonedFinWait;
      break;
    case TcpState::Closing:
      state_ = TcpState::TimeWait;
      close_.at = now + kTimeWait;
      break;
    case TcpState::LastAck: state_ = TcpState::Closed; break;
    default: break;
  }
}

// The blocks of out-of-order data held, the one that grew last first, then the others newest first.
void Tcb::reportSack(Segment& s) const {
  if (!sackOk_ || outOfOrder_.empty()) return;
  struct Held {
    uint64_t from, to, arrival;
  };
  std::vector<Held> held;
  for (const auto& [at, piece] : outOfOrder_) {
    uint64_t end = at + piece.data.size();
    if (!held.empty() && at <= held.back().to) {
      held.back().to = std::max(held.back().to, end);
      held.back().arrival = std::max(held.back().arrival, piece.arrival);
    } else {
      held.push_back({at, end, piece.arrival});
    }
  }
  std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.arrival > b.arrival; });
  s.sackCount = uint8_t(std::min(held.size(), kMaxSackBlocks));
  for (size_t i = 0; i < s.sackCount; ++i) {
    s.sack[i] = {rcvNxt_ + uint32_t(held[i].from - rcvPos_), rcvNxt_ + uint32_t(held[i].to - rcvPos_)};
  }
}

void Tcb::receiveData(const Segment& s, base::Time now) {
  if (state_ != TcpState::Established && state_ != TcpState::FinWait1 && state_ != TcpState::FinWait2) return;
  uint32_t wnd = receiveWindow();
  int64_t at = seqDiff(s.seq, rcvNxt_);
  std::string_view data = s.payload;
  if (s.Has(kFin) && !close_.peerFinAt) {
    int64_t finAt = at + int64_t(data.size());
    if (finAt >= 0 && finAt <= int64_t(wnd)) close_.peerFinAt = s.seq + uint32_t(data.size());
  }
  if (at < 0) {
    size_t cut = size_t(-at);
    data = cut >= data.size() ? std::string_view{} : data.substr(cut);
    at = 0;
  }
  data = at < int64_t(wnd) ? data.substr(0, size_t(wnd - at)) : std::string_view{};
  if (!data.empty()) {
    if (at == 0) {
      deliver(data);
      mergeOutOfOrder();
    } else {
      storeOutOfOrder(rcvPos_ + uint64_t(at), data);
    }
  }
  if (close_.peerFinAt && rcvNxt_ == *close_.peerFinAt && !close_.peerFin) receiveFin(now);
}

void Tcb::deliver(std::string_view data) {
  rcvNxt_ += uint32_t(data.size());
  rcvPos_ += data.size();
  if (!close_.readClosed) recvBuf_.Append(data);
  changed_ = true;
}

void Tcb::storeOutOfOrder(uint64_t at, std::string_view data) {
  // The piece that starts at or before `at`, if any.
  auto before = outOfOrder_.upper_bound(at);
  before = before == outOfOrder_.begin() ? outOfOrder_.end() : std::prev(before);
  if (before != outOfOrder_.end()) {
    uint64_t end = before->first + before->second.data.size();
    // Held already (a resent segment): it only leads the reports again.
    if (at + data.size() <= end) {
      before->second.arrival = ++arrivals_;
      return;
    }
    // Data that continues a piece joins it, so that a long run past a hole stays one piece and the
    // reports need not walk a piece per segment.
    if (at == end) {
      if (outOfOrderBytes_ + data.size() > kRecvCapacity) return;
      outOfOrderBytes_ += data.size();
      before->second.data.append(data);
      before->second.arrival = ++arrivals_;
      return;
    }
  }
  auto it = outOfOrder_.find(at);
  size_t old = it == outOfOrder_.end() ? 0 : it->second.data.size();
  // Overlapping pieces could otherwise add up to far more than the window.
  if (outOfOrderBytes_ - old + data.size() > kRecvCapacity) return;
  outOfOrderBytes_ = outOfOrderBytes_ - old + data.size();
  outOfOrder_[at] = Piece{std::string(data), ++arrivals_};
}

void Tcb::mergeOutOfOrder() {
  while (!outOfOrder_.empty()) {
    auto it = outOfOrder_.begin();
    if (it->first > rcvPos_) break;
    uint64_t skip = rcvPos_ - it->first;
    if (skip < it->second.data.size()) deliver(std::string_view(it->second.data).substr(size_t(skip)));
    outOfOrderBytes_ -= it->second.data.size();
    outOfOrder_.erase(it);
  }
}

void Tcb::receiveFin(base::Time now) {
  rcvNxt_ += 1;
  close_.peerFin = true;
  changed_ = true;
  outOfOrder_.clear();
  outOfOrderBytes_ = 0;
  switch (state_) {
    case TcpState::Established: state_ = TcpState::CloseWait; break;
    case TcpState::FinWait1: state_ = TcpState::Closing; break;
    case TcpState::FinWait2:
      state_ = TcpState::TimeWait;
      close_.at = now + kTimeWait;
      break;
    default: break;
  }
}

}  // namespace platform::netstack
