#include "platform/netstack/tcb.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/netstack/ip_packet.h"

namespace platform::netstack {
namespace {

using namespace std::chrono_literals;

// Room for a few milliseconds of a fast link; a peer without window scaling sees at most 64 KiB of it.
constexpr uint32_t kRecvCapacity = 4u << 20;
constexpr size_t kSendCapacity = 4u << 20;
constexpr uint32_t kMaxWindowField = 65535;
constexpr base::Duration kInitialRto = 1s;
constexpr base::Duration kMinRto = 200ms;
constexpr base::Duration kMaxRto = 60s;
constexpr base::Duration kClockGranularity = 10ms;
constexpr int kSynRetries = 6;
constexpr int kRetries = 12;
constexpr base::Duration kTimeWait = 60s;
constexpr base::Duration kAbandonedFinWait = 60s;
// A lone full-sized segment is acknowledged after this at the latest; every second one at once.
constexpr base::Duration kAckDelay = 40ms;
constexpr uint16_t kMinMss = 64;
constexpr uint32_t kMaxCwnd = 1u << 30;
// Duplicate acknowledgements that start a recovery without selective acknowledgement.
constexpr int kDupThresh = 3;
// The longest a peer may hold back the acknowledgement of a lone segment: the tail probe waits this
// much more when only one segment is out.
constexpr base::Duration kPeerAckDelay = 200ms;
// Tail probes in a row, each after twice the wait of the one before, before the retransmission
// timer takes over.
constexpr int kMaxProbes = 3;

// The smallest shift that lets the window field announce the whole receive buffer.
constexpr uint8_t scaleFor(uint32_t capacity) {
  uint8_t shift = 0;
  while ((kMaxWindowField << shift) < capacity && shift < kMaxWindowScale) ++shift;
  return shift;
}
constexpr uint8_t kOwnScale = scaleFor(kRecvCapacity);

// a - b in sequence space.
int32_t seqDiff(uint32_t a, uint32_t b) { return int32_t(a - b); }
bool seqBefore(uint32_t a, uint32_t b) { return seqDiff(a, b) < 0; }

// RFC 9293 3.10.7.4: is any part of the segment inside the receive window?
bool acceptable(uint32_t seq, uint32_t len, uint32_t rcvNxt, uint32_t wnd) {
  int64_t start = seqDiff(seq, rcvNxt);
  if (len == 0) return wnd == 0 ? start == 0 : start >= 0 && start < int64_t(wnd);
  if (wnd == 0) return false;
  int64_t end = start + int64_t(len) - 1;
  return (start >= 0 && start < int64_t(wnd)) || (end >= 0 && end < int64_t(wnd));
}

base::Error timedOut() { return base::TimedOut("netstack: timed out"); }

}  // namespace

Tcb::Tcb(const Ends& ends, uint32_t iss, uint16_t ownMss, bool synUntilDeadline)
    : ends_(ends),
      synUntilDeadline_(synUntilDeadline),
      ownMss_(ownMss),
      mss_(ownMss),
      iss_(iss),
      sndUna_(iss),
      sndNxt_(iss),
      rto_(kInitialRto) {}

void Tcb::Open(base::Time now, Packets& out) {
  synAt_ = now;
  emit(kSyn, iss_, {}, out);
  sndNxt_ = iss_ + 1;
  rtoAt_ = now + rto_;
}

uint32_t Tcb::receiveWindow() const {
  return kRecvCapacity - uint32_t(std::min<size_t>(recvBuf_.Size(), kRecvCapacity));
}

// The window as written in a segment: a SYN's is never scaled, every later one is shifted down.
uint16_t Tcb::windowField(bool syn) const {
  uint32_t room = receiveWindow();
  return uint16_t(std::min(syn ? room : room >> rcvScale_, kMaxWindowField));
}

void Tcb::emit(uint8_t flags, uint32_t seq, std::string_view payload, Packets& out) {
  Segment s;
  s.srcPort = ends_.localPort;
  s.dstPort = ends_.remotePort;
  s.seq = seq;
  s.flags = flags;
  bool syn = (flags & kSyn) != 0;
  if ((flags & kRst) == 0) {
    s.window = windowField(syn);
    if ((flags & kAck) != 0) advertisedEdge_ = rcvNxt_ + (uint32_t(s.window) << (syn ? 0 : rcvScale_));
  }
  if ((flags & kAck) != 0) {
    s.ack = rcvNxt_;
    unacked_ = 0;
    ackAt_ = {};
  }
  if (syn) {
    // Offered in the SYN only; they hold once the SYN-ACK agrees.
    s.mss = ownMss_;
    s.windowScale = int8_t(kOwnScale);
    s.sackPermitted = true;
  } else if ((flags & kAck) != 0 && (flags & kRst) == 0) {
    reportSack(s);
  }
  s.payload = payload;
  out.push_back(BuildIp(ends_.local, ends_.remote, kProtocolTcp, BuildSegment(ends_.local, ends_.remote, s), ipId_++));
}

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
      if (state_ == TcpState::TimeWait && s.Has(kFin)) closeAt_ = now + kTimeWait;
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
      Fail(base::Error("netstack: connection reset"));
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
    ackNow = urgent || s.payload.size() < rcvMss_ || ++unacked_ >= 2;
  }
  if (trySend(now, out) == 0 && ackOwed) {
    if (ackNow && holding_ && !urgent) {
      ackHeld_ = true;
    } else if (ackNow) {
      sendAck(out);
    } else if (ackAt_ == base::Time{}) {
      ackAt_ = now + kAckDelay;
    }
  }
}

void Tcb::HoldAcks() { holding_ = true; }

void Tcb::ReleaseAcks(Packets& out) {
  holding_ = false;
  if (!ackHeld_) return;
  ackHeld_ = false;
  // Owed still unless a later segment of the burst carried it.
  if (state_ != TcpState::Closed && (unacked_ > 0 || ackAt_ != base::Time{})) sendAck(out);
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
  if (seqDiff(s.ack, sndUna_) >= 0 &&
      (seqBefore(sndWl1_, s.seq) || (sndWl1_ == s.seq && !seqBefore(s.ack, sndWl2_)))) {
    windowChanged = sndWnd_ != wnd;
    sndWnd_ = wnd;
    sndWl1_ = s.seq;
    sndWl2_ = s.ack;
  }
  bool progress = seqDiff(s.ack, sndUna_) > 0;
  delivered_ = 0;
  if (progress) ackProgress(s.ack, now, out);
  // Blocks are read against the acknowledgement they came with.
  bool news = takeSack(s, now);
  if (!progress && s.ack == sndUna_ && s.payload.empty() && !s.Has(kFin) && (!windowChanged || news) &&
      sndNxt_ != sndUna_) {
    duplicateAck(now, out);
  }
  if (progress || news) detectLoss(now, out);
  reduceRate();
  if (news && !progress && probes_ == 0) armProbe(now);
  // A peer that answers probes of its closed window is alive, however long it keeps the window shut.
  if (sndWnd_ == 0) retries_ = 0;
  return true;
}

void Tcb::ackProgress(uint32_t ack, base::Time now, Packets& out) {
  uint32_t acked = ack - sndUna_;
  bool finAcked = finSent_ && ack == sndNxt_;
  sendBuf_.Drop(std::min<size_t>(acked, sendBuf_.Size()));
  sndUna_ = ack;
  scoreboard_.Advance(ack);
  flight_.Advance(ack, [&](const Flight::Record& r) {
    rack_.Delivered(r, now);
    delivered_ += r.len;
  });
  if (probes_ > 0 && !seqBefore(ack, probeEnd_)) probes_ = 0;
  if (timing_ && !seqBefore(ack, timedSeq_)) {
    sampleRtt(now - timedAt_);
    timing_ = false;
  }
  retries_ = 0;
  rto_ = baseRto();
  dupAcks_ = 0;
  limitedOut_ = 0;
  if (recovering_ && !seqBefore(ack, recover_)) {
    recovering_ = false;
    // After a time-out the window grew back from one segment; after a fast recovery it restarts at
    // the threshold, unless the recovery proved needless and the window was given back.
    if (!lossAll_ && !undone_) cwnd_ = std::min(ssthresh_, kMaxCwnd);
    lossAll_ = false;
  } else if (recovering_ && sackOk_) {
    // The holes are sent by trySend, paced by the data in flight; only a window regrowing after a time-out grows.
    if (lossAll_) cwnd_ = std::min(kMaxCwnd, cwnd_ + std::min<uint32_t>(acked, mss_));
  } else if (recovering_) {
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
      if (readClosed_) closeAt_ = now + kAbandonedFinWait;
      break;
    case TcpState::Closing:
      state_ = TcpState::TimeWait;
      closeAt_ = now + kTimeWait;
      break;
    case TcpState::LastAck:
      state_ = TcpState::Closed;
      break;
    default:
      break;
  }
}

void Tcb::duplicateAck(base::Time now, Packets& out) {
  ++dupAcks_;
  // With selective acknowledgement the loss check decides; the count only opens limited transmit.
  if (sackOk_) return;
  if (!recovering_ && dupAcks_ == kDupThresh) {
    enterRecovery(now, out);
  } else if (dupAcks_ > kDupThresh && recovering_) {
    cwnd_ = std::min(kMaxCwnd, cwnd_ + mss_);
  }
}

// A recovery or a time-out begins: what it may have to give back.
void Tcb::startEpisode() {
  priorCwnd_ = cwnd_;
  priorSsthresh_ = ssthresh_;
  undoRetrans_ = 0;
  undone_ = false;
}

void Tcb::enterRecovery(base::Time now, Packets& out) {
  // What limited transmit sent beyond the window does not count towards the threshold (RFC 5681 3.2).
  uint32_t flight = sndNxt_ - sndUna_ - std::min(limitedOut_, sndNxt_ - sndUna_);
  startEpisode();
  ssthresh_ = std::max<uint32_t>(flight / 2, 2u * mss_);
  recovering_ = true;
  recover_ = sndNxt_;
  timing_ = false;
  probeAt_ = {};
  probes_ = 0;
  if (sackOk_) {
    // The first hole goes at once, whatever the window; the rest follow as the peer takes data.
    cwnd_ = ssthresh_;
    lossAll_ = false;
    recoverFs_ = flight;
    prrDelivered_ = 0;
    prrOut_ = 0;
    resendFirstLost(now, out);
  } else {
    cwnd_ = ssthresh_ + uint32_t(kDupThresh) * mss_;
    retransmitFront(now, out);
  }
  rtoAt_ = now + rto_;
  armProbe(now);
}

bool Tcb::takeSack(const Segment& s, base::Time now) {
  if (!sackOk_ || s.sackCount == 0) return false;
  size_t first = 0;
  // A first block below the acknowledgement, or inside the second, reports data that arrived twice (RFC 2883).
  const SackBlock& lead = s.sack[0];
  bool duplicate = !seqBefore(s.ack, lead.right) ||
                   (s.sackCount > 1 && !seqBefore(lead.left, s.sack[1].left) && !seqBefore(s.sack[1].right, lead.right));
  if (duplicate) {
    duplicateReported();
    first = 1;
  }
  // Blocks in sequence order, so that data delivered above a hole is never taken for reordering.
  std::vector<SackBlock> blocks;
  for (size_t i = first; i < s.sackCount; ++i) {
    const SackBlock& b = s.sack[i];
    uint32_t left = b.left - sndUna_, right = b.right - sndUna_;
    if (left == 0 || left >= right || right > sndNxt_ - sndUna_) continue;
    blocks.push_back(b);
  }
  std::sort(blocks.begin(), blocks.end(),
            [&](const SackBlock& a, const SackBlock& b) { return a.left - sndUna_ < b.left - sndUna_; });
  bool news = false;
  for (const auto& b : blocks) {
    news |= scoreboard_.Add(b, sndUna_, sndNxt_);
    news |= flight_.Sack(b, [&](const Flight::Record& r) {
      rack_.Delivered(r, now);
      delivered_ += r.len;
    }) > 0;
  }
  return news;
}

// The peer got a segment twice: once every segment resent in a recovery came back so, the
// recovery was needless and the window it took is given back.
void Tcb::duplicateReported() {
  rack_.DuplicateReported();
  if (undoRetrans_ <= 0 || --undoRetrans_ > 0) return;
  cwnd_ = std::max(cwnd_, priorCwnd_);
  ssthresh_ = std::max(ssthresh_, priorSsthresh_);
  undone_ = true;
  undoRetrans_ = -1;
}

// Marks what is overdue as lost, starting a recovery when one is found, and keeps the reorder timer
// for the next hole that may fall due.
void Tcb::detectLoss(base::Time now, Packets& out) {
  reorderAt_ = {};
  if (!sackOk_ || sndUna_ == sndNxt_) return;
  Rack::Losses found = rack_.DetectLoss(flight_, now, recovering_, haveRtt_ ? srtt_ : base::Duration::zero());
  reorderAt_ = found.due;
  if (found.marked > 0 && !recovering_) enterRecovery(now, out);
}

// In a selective fast recovery, the window for the sending this acknowledgement allows: while more
// is in flight than the threshold, in proportion to what the peer took; below it, growing back to it
// at most one segment ahead of what was taken (RFC 6937, with slow-start reduction bound).
void Tcb::reduceRate() {
  if (!recovering_ || !sackOk_ || lossAll_ || undone_ || recoverFs_ == 0) return;
  prrDelivered_ += delivered_;
  uint32_t inNetwork = flight_.InNetwork();
  int64_t allowed;
  if (inNetwork > ssthresh_) {
    allowed = int64_t((uint64_t(prrDelivered_) * ssthresh_ + recoverFs_ - 1) / recoverFs_) - int64_t(prrOut_);
  } else {
    int64_t limit = std::max<int64_t>(int64_t(prrDelivered_) - int64_t(prrOut_), delivered_) + mss_;
    allowed = std::min<int64_t>(int64_t(ssthresh_) - int64_t(inNetwork), limit);
  }
  cwnd_ = inNetwork + uint32_t(std::max<int64_t>(allowed, 0));
}

// Sends [seq, seq+len) again, the FIN included when the run reaches it; returns the sequence space sent.
uint32_t Tcb::resend(uint32_t seq, uint32_t len, Packets& out) {
  uint32_t dataEnd = sndNxt_ - (finSent_ ? 1 : 0);
  uint32_t data = seqBefore(seq, dataEnd) ? std::min(len, dataEnd - seq) : 0;
  bool fin = finSent_ && seqDiff(seq + len, dataEnd) > 0;
  emit(uint8_t(kAck | (fin ? kFin : 0)), seq, sendBuf_.View(seq - sndUna_, data), out);
  return data + (fin ? 1 : 0);
}

// Resends the first segment taken for lost, if any; returns the sequence space sent.
uint32_t Tcb::resendFirstLost(base::Time now, Packets& out) {
  const Flight::Record* lost = flight_.FirstLost();
  if (lost == nullptr) return 0;
  uint32_t seq = flight_.SeqOf(lost->from), len = lost->len;
  uint32_t n = resend(seq, len, out);
  flight_.Resent(seq, now);
  if (undoRetrans_ >= 0) ++undoRetrans_;
  prrOut_ += n;
  return n;
}

// In a selective recovery: resends lost segments while the data in flight leaves room in the window.
int Tcb::sendLost(uint32_t& inFlight, base::Time now, Packets& out) {
  int sent = 0;
  while (inFlight + mss_ <= cwnd_ && flight_.AnyLost()) {
    inFlight += resendFirstLost(now, out);
    ++sent;
  }
  return sent;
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
  if (s.Has(kFin) && !peerFinAt_) {
    int64_t finAt = at + int64_t(data.size());
    if (finAt >= 0 && finAt <= int64_t(wnd)) peerFinAt_ = s.seq + uint32_t(data.size());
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
  if (peerFinAt_ && rcvNxt_ == *peerFinAt_ && !peerFin_) receiveFin(now);
}

void Tcb::deliver(std::string_view data) {
  rcvNxt_ += uint32_t(data.size());
  rcvPos_ += data.size();
  if (!readClosed_) recvBuf_.Append(data);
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
  peerFin_ = true;
  changed_ = true;
  outOfOrder_.clear();
  outOfOrderBytes_ = 0;
  switch (state_) {
    case TcpState::Established:
      state_ = TcpState::CloseWait;
      break;
    case TcpState::FinWait1:
      state_ = TcpState::Closing;
      break;
    case TcpState::FinWait2:
      state_ = TcpState::TimeWait;
      closeAt_ = now + kTimeWait;
      break;
    default:
      break;
  }
}

int Tcb::trySend(base::Time now, Packets& out) {
  // In a selective recovery the window is measured against the estimate of data in flight, and lost
  // runs go before new data; otherwise against everything sent and not yet acknowledged.
  bool selective = recovering_ && sackOk_;
  uint32_t inFlight = selective ? flight_.InNetwork() : 0;
  int sent = selective ? sendLost(inFlight, now, out) : 0;
  // Limited transmit: each of the first two duplicate acknowledgements lets a new segment out
  // beyond the window, so a small window still brings the reports that find a loss.
  uint32_t allowance = recovering_ ? 0 : uint32_t(std::min(dupAcks_, 2)) * mss_;
  bool sentNew = false;
  if (state_ != TcpState::Established && state_ != TcpState::CloseWait) return sent;
  while (true) {
    uint32_t flight = sndNxt_ - sndUna_;
    size_t unsent = sendBuf_.Size() - flight;
    if (unsent == 0) break;
    if (!selective) inFlight = flight;
    size_t room = sndWnd_ > flight ? sndWnd_ - flight : 0;
    size_t usable = std::min<size_t>(room, cwnd_ + allowance > inFlight ? cwnd_ + allowance - inFlight : 0);
    size_t n = std::min({unsent, usable, size_t(mss_)});
    if (n == 0) break;
    // Sender-side silly-window avoidance: with data in flight, wait for room for a full segment.
    if (n < mss_ && n < unsent && flight > 0) break;
    sendNew(n, now, out);
    if (inFlight + n > cwnd_) limitedOut_ += uint32_t(std::min<size_t>(n, inFlight + n - cwnd_));
    inFlight += uint32_t(n);
    ++sent;
    sentNew = true;
  }
  uint32_t flight = sndNxt_ - sndUna_;
  size_t unsent = sendBuf_.Size() - flight;
  if (finQueued_ && !finSent_ && unsent == 0) {
    emit(kAck | kFin, sndNxt_, {}, out);
    flight_.Sent(1, now);
    sndNxt_ += 1;
    sentNew = true;
    finSent_ = true;
    state_ = state_ == TcpState::Established ? TcpState::FinWait1 : TcpState::LastAck;
    ++sent;
    if (rtoAt_ == base::Time{}) rtoAt_ = now + rto_;
  } else if (unsent > 0 && flight == 0 && rtoAt_ == base::Time{}) {
    rtoAt_ = now + rto_;  // the peer's window is shut: probe it when this runs out
  }
  if (sentNew && probes_ == 0) armProbe(now);
  return sent;
}

// Sends the next n bytes of new data.
void Tcb::sendNew(size_t n, base::Time now, Packets& out) {
  uint32_t flight = sndNxt_ - sndUna_;
  emit(uint8_t(kAck | (n == sendBuf_.Size() - flight ? kPsh : 0)), sndNxt_, sendBuf_.View(flight, n), out);
  flight_.Sent(uint32_t(n), now);
  if (!timing_ && !recovering_) {
    timing_ = true;
    timedSeq_ = sndNxt_ + uint32_t(n);
    timedAt_ = now;
  }
  sndNxt_ += uint32_t(n);
  prrOut_ += uint32_t(n);
  if (rtoAt_ == base::Time{}) rtoAt_ = now + rto_;
}

// The tail probe (RFC 8985 7): two round trips without an acknowledgement while data is out, and
// well before the retransmission timer, a segment goes out to bring the reports that find a lost tail.
// A recovery that a small window leaves with nothing coming back is probed too, as QUIC's probe
// timeout does (RFC 9002 6.2), rather than left to the timer: on a lossy link with a window of a few
// segments that is most of what the timer would otherwise wait for.
void Tcb::armProbe(base::Time now) {
  probeAt_ = {};
  if (!sackOk_ || lossAll_ || probes_ >= kMaxProbes || !haveRtt_ || sndUna_ == sndNxt_) return;
  base::Duration wait = srtt_ * 2;
  if (sndNxt_ - sndUna_ <= mss_) wait += kPeerAckDelay;
  wait = std::max(wait, kClockGranularity) * (1 << probes_);
  base::Time at = now + wait;
  if (rtoAt_ != base::Time{} && at >= rtoAt_) return;
  probeAt_ = at;
}

// The probe is new data when the peer's window has room for it, else the last segment again.
void Tcb::probe(base::Time now, Packets& out) {
  probeAt_ = {};
  if (lossAll_ || sndUna_ == sndNxt_) return;
  uint32_t flight = sndNxt_ - sndUna_;
  size_t unsent = sendBuf_.Size() - (flight - (finSent_ ? 1 : 0));
  bool canSend = (state_ == TcpState::Established || state_ == TcpState::CloseWait) && !finSent_;
  if (canSend && unsent > 0 && sndWnd_ > flight) {
    sendNew(std::min({unsent, size_t(sndWnd_ - flight), size_t(mss_)}), now, out);
  } else if (const Flight::Record* last = flight_.Last()) {
    uint32_t seq = flight_.SeqOf(last->from), len = last->len;
    resend(seq, len, out);
    flight_.Resent(seq, now);
  } else {
    return;
  }
  ++probes_;
  probeEnd_ = sndNxt_;
  rtoAt_ = now + rto_;
  armProbe(now);
}

void Tcb::retransmitFront(base::Time now, Packets& out) {
  uint32_t flight = sndNxt_ - sndUna_;
  flight_.Resent(sndUna_, now);
  size_t data = flight - (finSent_ ? 1 : 0);
  if (data > 0) {
    size_t n = std::min(data, size_t(mss_));
    uint8_t flags = uint8_t(kAck | (finSent_ && n == data ? kFin : 0));
    emit(flags, sndUna_, sendBuf_.View(0, n), out);
  } else if (finSent_ && flight > 0) {
    emit(kAck | kFin, sndUna_, {}, out);
  }
}

void Tcb::timeout(base::Time now, Packets& out) {
  if (state_ == TcpState::SynSent) {
    if (!synUntilDeadline_ && retries_ >= kSynRetries) {
      Fail(timedOut());
      return;
    }
    emit(kSyn, iss_, {}, out);
  } else if (sndNxt_ == sndUna_) {
    bool canSend = state_ == TcpState::Established || state_ == TcpState::CloseWait;
    if (!canSend || sendBuf_.Empty() || sndWnd_ != 0) {
      rtoAt_ = {};
      return;
    }
    // Window probe: one byte past the closed window, repeated with back-off until the peer opens it.
    emit(kAck, sndNxt_, sendBuf_.View(0, 1), out);
    flight_.Sent(1, now);
    sndNxt_ += 1;
  } else {
    if (retries_ >= kRetries) {
      Abort(timedOut(), out);
      return;
    }
    uint32_t flight = sndNxt_ - sndUna_;
    if (!recovering_) startEpisode();
    ssthresh_ = std::max<uint32_t>(flight / 2, 2u * mss_);
    cwnd_ = mss_;
    recovering_ = true;
    recover_ = sndNxt_;
    dupAcks_ = 0;
    probeAt_ = {};
    probes_ = 0;
    reorderAt_ = {};
    if (sackOk_) {
      // Everything unreported is taken as lost and resent hole by hole. A second time-out in a row
      // may mean the peer dropped what it reported, so the reports are forgotten then.
      if (retries_ > 0) scoreboard_.Clear();
      flight_.MarkAllLost(retries_ > 0);
      lossAll_ = true;
      resendFirstLost(now, out);
    } else {
      retransmitFront(now, out);
      if (undoRetrans_ >= 0) ++undoRetrans_;
    }
  }
  timing_ = false;
  ++retries_;
  rto_ = std::min(rto_ * 2, kMaxRto);
  rtoAt_ = now + rto_;
}

void Tcb::Tick(base::Time now, Packets& out) {
  if ((state_ == TcpState::TimeWait || state_ == TcpState::FinWait2) && closeAt_ != base::Time{} && now >= closeAt_) {
    state_ = TcpState::Closed;
    changed_ = true;
    return;
  }
  if (state_ == TcpState::Closed) return;
  if (ackAt_ != base::Time{} && now >= ackAt_) sendAck(out);
  if (reorderAt_ != base::Time{} && now >= reorderAt_) {
    detectLoss(now, out);
    trySend(now, out);
  }
  if (probeAt_ != base::Time{} && now >= probeAt_ && (rtoAt_ == base::Time{} || now < rtoAt_)) probe(now, out);
  if (rtoAt_ != base::Time{} && now >= rtoAt_) timeout(now, out);
}

base::Time Tcb::NextDue() const {
  base::Time due;
  for (base::Time t : {ackAt_, reorderAt_, probeAt_, rtoAt_, closeAt_}) {
    if (t != base::Time{} && (due == base::Time{} || t < due)) due = t;
  }
  return state_ == TcpState::Closed ? base::Time{} : due;
}

void Tcb::sampleRtt(base::Duration r) {
  if (r < base::Duration::zero()) r = base::Duration::zero();
  if (!haveRtt_) {
    srtt_ = r;
    rttvar_ = r / 2;
    haveRtt_ = true;
    return;
  }
  base::Duration delta = srtt_ > r ? srtt_ - r : r - srtt_;
  rttvar_ = (rttvar_ * 3 + delta) / 4;
  srtt_ = (srtt_ * 7 + r) / 8;
}

base::Duration Tcb::baseRto() const {
  if (!haveRtt_) return kInitialRto;
  return std::clamp(srtt_ + std::max(kClockGranularity, rttvar_ * 4), kMinRto, kMaxRto);
}

size_t Tcb::Read(std::span<char> into, Packets& out) {
  size_t n = std::min(into.size(), recvBuf_.Size());
  if (n == 0) return 0;
  std::memcpy(into.data(), recvBuf_.View(0, n).data(), n);
  recvBuf_.Drop(n);
  maybeWindowUpdate(out);
  return n;
}

void Tcb::maybeWindowUpdate(Packets& out) {
  if (state_ != TcpState::Established && state_ != TcpState::FinWait1 && state_ != TcpState::FinWait2) return;
  // Receiver-side silly-window avoidance (RFC 1122 4.2.3.3): announce only a worthwhile opening, and
  // only while the window the peer knows of has shrunk below half of what could be announced; a
  // peer sending steadily learns of the rest from the acknowledgements of its data.
  uint32_t most = std::min(kRecvCapacity, kMaxWindowField << rcvScale_);
  uint32_t known = uint32_t(std::max(0, seqDiff(advertisedEdge_, rcvNxt_)));
  uint32_t open = uint32_t(windowField(false)) << rcvScale_;
  if (known < most / 2 && open > known && open - known >= std::min<uint32_t>(most / 2, ownMss_)) sendAck(out);
}

size_t Tcb::WriteRoom() const { return sendBuf_.Size() >= kSendCapacity ? 0 : kSendCapacity - sendBuf_.Size(); }

void Tcb::Write(std::string_view bytes, base::Time now, Packets& out) {
  sendBuf_.Append(bytes);
  trySend(now, out);
}

void Tcb::CloseWrite(base::Time now, Packets& out) {
  if (finQueued_) return;
  finQueued_ = true;
  changed_ = true;
  trySend(now, out);
}

void Tcb::CloseRead(base::Time now) {
  if (readClosed_) return;
  readClosed_ = true;
  changed_ = true;
  recvBuf_.Drop(recvBuf_.Size());
  if (state_ == TcpState::FinWait2) closeAt_ = now + kAbandonedFinWait;
}

void Tcb::Abort(base::Error why, Packets& out) {
  if (state_ != TcpState::SynSent && state_ != TcpState::Closed && state_ != TcpState::TimeWait)
    emit(kRst | kAck, sndNxt_, {}, out);
  Fail(std::move(why));
}

void Tcb::Fail(base::Error why) {
  if (state_ == TcpState::Closed) return;
  if (!error_) error_ = std::move(why);
  state_ = TcpState::Closed;
  rtoAt_ = {};
  changed_ = true;
}

void Tcb::WakeAt(base::Time deadline) {
  if (deadline == base::Time{}) return;
  if (wakeAt_ == base::Time{} || deadline < wakeAt_) wakeAt_ = deadline;
}

bool Tcb::WakeDue(base::Time now) {
  if (wakeAt_ == base::Time{} || now < wakeAt_) return false;
  wakeAt_ = {};
  return true;
}

bool Tcb::TakeChanged() {
  bool c = changed_;
  changed_ = false;
  return c;
}

}  // namespace platform::netstack
