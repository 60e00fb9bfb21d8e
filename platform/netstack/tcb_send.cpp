// Sending: trySend lets new data out as far as the peer's window and the congestion window
// allow (in a selective recovery, the lost runs go first), then the FIN once the queue is empty;
// resend and retransmitFront send a stretch again from the send buffer, which holds every byte
// not yet acknowledged.

#include "platform/netstack/tcb.h"

#include <algorithm>

#include "platform/netstack/tcb_common.h"

namespace platform::netstack {

using namespace tcb_common;

int Tcb::trySend(base::Time now, Packets& out) {
  // In a selective recovery the window is measured against the estimate of data in flight, and lost
  // runs go before new data; otherwise against everything sent and not yet acknowledged.
  bool selective = recovery_.active && sackOk_;
  uint32_t inFlight = selective ? flight_.InNetwork() : 0;
  int sent = selective ? sendLost(inFlight, now, out) : 0;
  // Limited transmit: each of the first two duplicate acknowledgements lets a new segment out
  // beyond the window, so a small window still brings the reports that find a loss.
  uint32_t allowance = recovery_.active ? 0 : uint32_t(std::min(dupAcks_, 2)) * mss_;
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
  if (close_.finQueued && !close_.finSent && unsent == 0) {
    emit(kAck | kFin, sndNxt_, {}, out);
    flight_.Sent(1, now);
    sndNxt_ += 1;
    sentNew = true;
    close_.finSent = true;
    state_ = state_ == TcpState::Established ? TcpState::FinWait1 : TcpState::LastAck;
    ++sent;
    if (rtoAt_ == base::Time{}) rtoAt_ = now + rto_;
  } else if (unsent > 0 && flight == 0 && rtoAt_ == base::Time{}) {
    rtoAt_ = now + rto_;  // the peer's window is shut: probe it when this runs out
  }
  // New data out with no probe waiting (the acknowledgement that let it out may have found a lone
  // segment in flight, whose probe waits out the peer's delayed acknowledgement past the timer):
  // the probe is armed for what is in flight now.
  if (sentNew && (tailProbe_.sent == 0 || tailProbe_.at == base::Time{})) armProbe(now);
  return sent;
}

// Sends the next n bytes of new data.
void Tcb::sendNew(size_t n, base::Time now, Packets& out) {
  uint32_t flight = sndNxt_ - sndUna_;
  emit(uint8_t(kAck | (n == sendBuf_.Size() - flight ? kPsh : 0)), sndNxt_, sendBuf_.View(flight, n), out);
  flight_.Sent(uint32_t(n), now);
  sndNxt_ += uint32_t(n);
  recovery_.prrOut += uint32_t(n);
  if (rtoAt_ == base::Time{}) rtoAt_ = now + rto_;
}

// Sends [seq, seq+len) again, the FIN included when the run reaches it; returns the sequence space sent.
uint32_t Tcb::resend(uint32_t seq, uint32_t len, Packets& out) {
  uint32_t dataEnd = sndNxt_ - (close_.finSent ? 1 : 0);
  uint32_t data = seqBefore(seq, dataEnd) ? std::min(len, dataEnd - seq) : 0;
  bool fin = close_.finSent && seqDiff(seq + len, dataEnd) > 0;
  emit(uint8_t(kAck | (fin ? kFin : 0)), seq, sendBuf_.View(seq - sndUna_, data), out);
  return data + (fin ? 1 : 0);
}

void Tcb::retransmitFront(base::Time now, Packets& out) {
  uint32_t flight = sndNxt_ - sndUna_;
  flight_.Resent(sndUna_, now);
  size_t data = flight - (close_.finSent ? 1 : 0);
  if (data > 0) {
    size_t n = std::min(data, size_t(mss_));
    uint8_t flags = uint8_t(kAck | (close_.finSent && n == data ? kFin : 0));
    emit(flags, sndUna_, sendBuf_.View(0, n), out);
  } else if (close_.finSent && flight > 0) {
    emit(kAck | kFin, sndUna_, {}, out);
  }
}

}  // namespace platform::netstack
