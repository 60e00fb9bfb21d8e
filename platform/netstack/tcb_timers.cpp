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

}  // namespace platform::netstack
