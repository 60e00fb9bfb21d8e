// Loss recovery: duplicate acknowledgements (without selective reports) or the loss check by time
// (with them) start a recovery, which cuts the window, resends the holes paced by the data in
// flight, and ends once everything sent before it is acknowledged; a recovery the peer shows
// needless gives the window back, and the tail probe brings the reports that find a lost tail.

#include "platform/netstack/tcb.h"

#include <algorithm>
#include <vector>

#include "platform/netstack/tcb_common.h"

namespace platform::netstack {

using namespace tcb_common;

namespace {

using namespace std::chrono_literals;

// Segments queued along the path below which a loss is taken for the link's own.
constexpr uint32_t kLinkLossQueue = 3;

// Duplicate acknowledgements that start a recovery without selective acknowledgement.
constexpr int kDupThresh = 3;

// The longest a peer may hold back the acknowledgement of a lone segment: the tail probe waits this
// much more when only one segment is out.
constexpr base::Duration kPeerAckDelay = 200ms;

// Tail probes in a row, each after twice the wait of the one before, before the retransmission
// timer takes over.
constexpr int kMaxProbes = 3;

// New data a probe carries at most, in full segments.
constexpr int kProbeSegments = 2;

// The timers run in steps of a millisecond: a probe waits at least two of them.
constexpr base::Duration kMinProbeWait = 2ms;

}  // namespace

void Tcb::duplicateAck(base::Time now, Packets& out) {
  ++dupAcks_;
  // With selective acknowledgement the loss check decides; the count only opens limited transmit.
  if (sackOk_) return;
  if (!recovery_.active && dupAcks_ == kDupThresh) {
    enterRecovery(now, out);
  } else if (dupAcks_ > kDupThresh && recovery_.active) {
    cwnd_ = std::min(kMaxCwnd, cwnd_ + mss_);
  }
}

// A recovery or a time-out begins: what it may have to give back.
void Tcb::startEpisode() {
  recovery_.priorCwnd = cwnd_;
  recovery_.priorSsthresh = ssthresh_;
  recovery_.undoRetrans = 0;
  recovery_.undone = false;
}

// The window a loss leaves (TCP Veno): half of what was in flight where a few segments of it were
// queued along the path, as a loss from a full queue calls for; four fifths where hardly any were,
// since a link that drops segments without being full is not asking for less, and halving at each
// of its losses (one segment in ten on a poor satellite link) would leave a window of a few
// segments. Half, too, before a round trip was measured.
uint32_t Tcb::lossThreshold(uint32_t flight) const {
  std::optional<uint32_t> queued = queue_.Queued(flight);
  bool linkLoss = queued && *queued < kLinkLossQueue * mss_;
  uint32_t keep = linkLoss ? uint32_t(uint64_t(flight) * 4 / 5) : flight / 2;
  return std::max<uint32_t>(keep, 2u * mss_);
}

void Tcb::enterRecovery(base::Time now, Packets& out) {
  // What limited transmit sent beyond the window does not count towards the threshold (RFC 5681 3.2).
  uint32_t flight = sndNxt_ - sndUna_ - std::min(limitedOut_, sndNxt_ - sndUna_);
  startEpisode();
  ssthresh_ = lossThreshold(flight);
  recovery_.active = true;
  recovery_.end = sndNxt_;
  tailProbe_.at = {};
  tailProbe_.sent = 0;
  if (sackOk_) {
    // The first hole goes at once, whatever the window; the rest follow as the peer takes data.
    cwnd_ = ssthresh_;
    recovery_.allLost = false;
    recovery_.recoverFs = flight;
    recovery_.prrDelivered = 0;
    recovery_.prrOut = 0;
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
  bool duplicate = !seqBefore(s.ack, lead.right) || (s.sackCount > 1 && !seqBefore(lead.left, s.sack[1].left) &&
                                                     !seqBefore(s.sack[1].right, lead.right));
  if (duplicate) {
    duplicateReported(lead);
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
    news |= flight_.Sack(b, [&](const Flight::Record& r) { delivered(r, now); }) > 0;
  }
  return news;
}

// The peer got a segment twice: once every segment resent in a recovery came back so, the
// recovery was needless and the window it took is given back. The link reordered, unless the copy
// was a probe's: a probe sends a segment again without taking it for lost.
void Tcb::duplicateReported(const SackBlock& copy) {
  const SackBlock& probed = tailProbe_.copied;
  bool probeCopy =
      probed.left != probed.right && !seqBefore(copy.left, probed.left) && !seqBefore(probed.right, copy.right);
  if (!probeCopy) rack_.DuplicateReported(flight_.LatestSending());
  if (recovery_.undoRetrans <= 0 || --recovery_.undoRetrans > 0) return;
  cwnd_ = std::max(cwnd_, recovery_.priorCwnd);
  ssthresh_ = std::max(ssthresh_, recovery_.priorSsthresh);
  recovery_.undone = true;
  recovery_.undoRetrans = -1;
}

// Marks what is overdue as lost, starting a recovery when one is found, and keeps the reorder timer
// for the next hole that may fall due.
void Tcb::detectLoss(base::Time now, Packets& out) {
  reorderAt_ = {};
  if (!sackOk_ || sndUna_ == sndNxt_) return;
  Rack::Losses found =
      rack_.DetectLoss(flight_, now, recovery_.active, rtt_.have ? rtt_.srtt : base::Duration::zero(), rto_);
  reorderAt_ = found.due;
  // A segment found lost late in a recovery, that its window left no room to resend before it
  // ended, starts the next one as a new loss would; nothing else would resend it before the timer.
  if (flight_.AnyLost() && !recovery_.active) enterRecovery(now, out);
}

// In a selective fast recovery, the window for the sending this acknowledgement allows: while more
// is in flight than the threshold, in proportion to what the peer took; below it, growing back to it
// at most one segment ahead of what was taken (RFC 6937, with slow-start reduction bound).
void Tcb::reduceRate() {
  if (!recovery_.active || !sackOk_ || recovery_.allLost || recovery_.undone || recovery_.recoverFs == 0) return;
  recovery_.prrDelivered += delivered_;
  uint32_t inNetwork = flight_.InNetwork();
  int64_t allowed;
  if (inNetwork > ssthresh_) {
    allowed = int64_t((uint64_t(recovery_.prrDelivered) * ssthresh_ + recovery_.recoverFs - 1) / recovery_.recoverFs) -
              int64_t(recovery_.prrOut);
  } else {
    int64_t limit = std::max<int64_t>(int64_t(recovery_.prrDelivered) - int64_t(recovery_.prrOut), delivered_) + mss_;
    allowed = std::min<int64_t>(int64_t(ssthresh_) - int64_t(inNetwork), limit);
  }
  cwnd_ = inNetwork + uint32_t(std::max<int64_t>(allowed, 0));
}

// Resends the first segment taken for lost, if any; returns the sequence space sent.
uint32_t Tcb::resendFirstLost(base::Time now, Packets& out) {
  const Flight::Record* lost = flight_.FirstLost();
  if (lost == nullptr) return 0;
  uint32_t seq = flight_.SeqOf(lost->from), len = lost->len;
  uint32_t n = resend(seq, len, out);
  flight_.Resent(seq, now);
  if (recovery_.undoRetrans >= 0) ++recovery_.undoRetrans;
  recovery_.prrOut += n;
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

// The tail probe (RFC 8985 7): two round trips without an acknowledgement while data is out, and
// well before the retransmission timer, a segment goes out to bring the reports that find a lost tail.
// A recovery that a small window leaves with nothing coming back is probed too, as QUIC's probe
// timeout does (RFC 9002 6.2), rather than left to the timer: on a lossy link with a window of a few
// segments that is most of what the timer would otherwise wait for.
void Tcb::armProbe(base::Time now) {
  tailProbe_.at = {};
  if (!sackOk_ || recovery_.allLost || tailProbe_.sent >= kMaxProbes || !rtt_.have || sndUna_ == sndNxt_) return;
  base::Duration wait = rtt_.srtt * 2;
  if (sndNxt_ - sndUna_ <= mss_) wait += kPeerAckDelay;
  wait = std::max(wait, kMinProbeWait) * (1 << tailProbe_.sent);
  base::Time at = now + wait;
  if (rtoAt_ != base::Time{} && at >= rtoAt_) return;
  tailProbe_.at = at;
}

// The probe is new data when the peer's window has room for it, else the last segment again.
void Tcb::probe(base::Time now, Packets& out) {
  tailProbe_.at = {};
  if (recovery_.allLost || sndUna_ == sndNxt_) return;
  uint32_t flight = sndNxt_ - sndUna_;
  size_t unsent = sendBuf_.Size() - (flight - (close_.finSent ? 1 : 0));
  bool canSend = (state_ == TcpState::Established || state_ == TcpState::CloseWait) && !close_.finSent;
  tailProbe_.copied = {};
  if (canSend && unsent > 0 && sndWnd_ > flight) {
    // Two segments where there is data for them: a peer that acknowledges every second segment
    // answers at once, where one alone would wait out its delayed acknowledgement.
    for (int i = 0; i < kProbeSegments && unsent > 0 && sndWnd_ > flight; ++i) {
      size_t n = std::min({unsent, size_t(sndWnd_ - flight), size_t(mss_)});
      sendNew(n, now, out);
      flight += uint32_t(n);
      unsent -= n;
    }
  } else if (const Flight::Record* last = flight_.Last()) {
    uint32_t seq = flight_.SeqOf(last->from), len = last->len;
    resend(seq, len, out);
    flight_.Resent(seq, now);
    tailProbe_.copied = {seq, seq + len};
    // A resend like the others: the episode is undone only once the peer reports every one of them
    // twice, so that a needless probe is not taken for a needless recovery.
    if (recovery_.undoRetrans >= 0) ++recovery_.undoRetrans;
  } else {
    return;
  }
  ++tailProbe_.sent;
  tailProbe_.end = sndNxt_;
  rtoAt_ = now + rto_;
  armProbe(now);
}

}  // namespace platform::netstack
