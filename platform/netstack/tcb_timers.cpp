// Timers: Tick, called by the stack with its current time, runs whichever is due of the delayed
// acknowledgement, the loss check, the tail probe, the retransmission timer (timeout: the SYN
// again, a window probe, or everything unreported taken as lost) and the end of TIME-WAIT; the
// round-trip estimate behind the retransmission timer is kept here too.

#include "platform/netstack/tcb.h"

#include <algorithm>

#include "platform/netstack/tcb_common.h"

namespace platform::netstack {

using namespace tcb_common;

namespace {

using namespace std::chrono_literals;

constexpr base::Duration kMinRto = 200ms;
constexpr base::Duration kMaxRto = 60s;
constexpr int kSynRetries = 6;
constexpr int kRetries = 12;

base::Error timedOut() { return base::TimedOut("netstack: timed out"); }

}  // namespace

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
    if (!recovery_.active) startEpisode();
    ssthresh_ = lossThreshold(flight);
    cwnd_ = mss_;
    recovery_.active = true;
    recovery_.end = sndNxt_;
    dupAcks_ = 0;
    tailProbe_.at = {};
    tailProbe_.sent = 0;
    reorderAt_ = {};
    if (sackOk_) {
      // Everything unreported is taken as lost and resent hole by hole. A second time-out in a row
      // may mean the peer dropped what it reported, so the reports are forgotten then.
      if (retries_ > 0) scoreboard_.Clear();
      flight_.MarkAllLost(retries_ > 0);
      recovery_.allLost = true;
      resendFirstLost(now, out);
    } else {
      retransmitFront(now, out);
      if (recovery_.undoRetrans >= 0) ++recovery_.undoRetrans;
    }
  }
  ++retries_;
  rto_ = std::min(rto_ * 2, kMaxRto);
  rtoAt_ = now + rto_;
}

void Tcb::Tick(base::Time now, Packets& out) {
  if ((state_ == TcpState::TimeWait || state_ == TcpState::FinWait2) && close_.at != base::Time{} && now >= close_.at) {
    state_ = TcpState::Closed;
    changed_ = true;
    return;
  }
  if (state_ == TcpState::Closed) return;
  if (ack_.at != base::Time{} && now >= ack_.at) sendAck(out);
  if (reorderAt_ != base::Time{} && now >= reorderAt_) {
    detectLoss(now, out);
    trySend(now, out);
  }
  if (tailProbe_.at != base::Time{} && now >= tailProbe_.at && (rtoAt_ == base::Time{} || now < rtoAt_))
    probe(now, out);
  if (rtoAt_ != base::Time{} && now >= rtoAt_) timeout(now, out);
}

base::Time Tcb::NextDue() const {
  base::Time due;
  for (base::Time t : {ack_.at, reorderAt_, tailProbe_.at, rtoAt_, close_.at}) {
    if (t != base::Time{} && (due == base::Time{} || t < due)) due = t;
  }
  return state_ == TcpState::Closed ? base::Time{} : due;
}

// A segment the peer now holds, by a cumulative or a selective acknowledgement.
void Tcb::delivered(const Flight::Record& r, base::Time now) {
  rack_.Delivered(r, now);
  queue_.Delivered(r.sendingNumber, flight_.LatestSending(), now);
  delivered_ += r.len;
  rtt_.resentDelivered |= r.resent;
  if (rtt_.fresh && r.sendingNumber < rtt_.freshNumber) return;
  rtt_.fresh = true;
  rtt_.freshNumber = r.sendingNumber;
  rtt_.freshSentAt = r.sentAt;
}

// Every acknowledgement measures the round trip from the latest-sent segment it delivered: that one
// was least held up by a peer that acknowledges every second segment. Timing one segment a round
// trip instead would leave the estimate to whichever the peer happened to hold back, and without
// samples for the length of a recovery. An acknowledgement that delivers a resent segment gives none
// (Karn): it may answer either sending, and what it covers beside it waited above the hole.
void Tcb::takeRttSample(base::Time now) {
  bool take = rtt_.fresh && !rtt_.resentDelivered;
  rtt_.fresh = false;
  rtt_.resentDelivered = false;
  if (take) sampleRtt(now - rtt_.freshSentAt);
}

void Tcb::sampleRtt(base::Duration r) {
  if (r < base::Duration::zero()) r = base::Duration::zero();
  queue_.SampleRtt(r);
  if (!rtt_.have) {
    rtt_.srtt = r;
    rtt_.rttvar = r / 2;
    rtt_.have = true;
    return;
  }
  base::Duration delta = rtt_.srtt > r ? rtt_.srtt - r : r - rtt_.srtt;
  rtt_.rttvar = (rtt_.rttvar * 3 + delta) / 4;
  rtt_.srtt = (rtt_.srtt * 7 + r) / 8;
}

base::Duration Tcb::baseRto() const {
  if (!rtt_.have) return kInitialRto;
  return std::clamp(rtt_.srtt + std::max(kClockGranularity, rtt_.rttvar * 4), kMinRto, kMaxRto);
}

}  // namespace platform::netstack
