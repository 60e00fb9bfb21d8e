#include "platform/netstack/rack.h"

#include <algorithm>
#include <vector>

namespace platform::netstack {
namespace {

using namespace std::chrono_literals;

// The timers run in steps of a few milliseconds, and on a fast link a quarter of the round trip is
// far below that: a reordering window never shrinks below this.
constexpr base::Duration kMinWindow = 1ms;
// Quarters of the smoothed round trip: the window grows to four round trips at most. RFC 8985 stops
// at one, but a link may hold a datagram back longer than a fast path's whole round trip (a radio
// retrying for 2 ms on a path of half a millisecond); each such datagram would be resent needlessly
// and its recovery undone, round trip after round trip.
constexpr int kMaxWindowSteps = 16;
constexpr int kWindowPersist = 16;

}  // namespace

void Rack::Delivered(const Flight::Record& r, base::Time now) {
  uint64_t end = r.from + r.len;
  base::Duration rtt = now - r.sentAt;
  // Data below what was already delivered that was sent only once arrived out of order.
  if (!r.resent && end < highestDelivered_) reorderingSeen_ = true;
  highestDelivered_ = std::max(highestDelivered_, end);
  // An acknowledgement of a resent segment sooner than any round trip answers its first sending.
  if (r.resent && haveMinRtt_ && rtt < minRtt_) return;
  if (!haveMinRtt_ || rtt < minRtt_) minRtt_ = rtt;
  haveMinRtt_ = true;
  if (!have_ || r.sendingNumber > sendingNumber_) {
    sentAt_ = r.sentAt;
    sendingNumber_ = r.sendingNumber;
    rtt_ = rtt;
    have_ = true;
  }
}

void Rack::DuplicateReported(uint64_t latestSending) {
  reorderingSeen_ = true;
  if (duplicateRound_ != 0 && sendingNumber_ <= duplicateRound_) return;
  duplicateRound_ = latestSending;
  windowSteps_ = std::min(windowSteps_ + 1, kMaxWindowSteps);
  windowPersist_ = kWindowPersist;
}

void Rack::RecoveryEnded() {
  if (windowPersist_ > 0 && --windowPersist_ == 0) windowSteps_ = 1;
}

base::Duration Rack::Window(bool recovering, size_t sacked, base::Duration srtt, base::Duration timer) const {
  // Until the link is seen reordering, a hole with enough held above it, or one found in a
  // recovery, is lost at once (as three duplicate acknowledgements would say).
  if (!reorderingSeen_ && (recovering || sacked >= kDupThresh)) return base::Duration::zero();
  base::Duration roundTrip = srtt > base::Duration::zero() ? srtt : haveMinRtt_ ? minRtt_ : base::Duration::zero();
  base::Duration w = roundTrip / 4 * windowSteps_;
  // A hole at the front must be found and resent well before the retransmission timer, which
  // would take the window down to one segment: the round trip and the window take at most half of
  // the timer, except that a round trip's window is always allowed.
  if (srtt > base::Duration::zero()) w = std::min(w, std::max(srtt, (timer - srtt) / 2));
  return std::max(w, kMinWindow);
}

Rack::Losses Rack::DetectLoss(Flight& flight, base::Time now, bool recovering, base::Duration srtt,
                              base::Duration timer) const {
  Losses result;
  if (!have_) return result;
  base::Duration window = Window(recovering, flight.SackedCount(), srtt, timer);
  std::vector<uint64_t> lost;
  // Oldest sending first: once one is not yet overdue, none sent later is.
  flight.ForOldestSent([&](const Flight::Record& r) {
    if (r.sendingNumber > sendingNumber_) return false;
    base::Time due = r.sentAt + rtt_ + window;
    if (due <= now) {
      lost.push_back(r.from);
      return true;
    }
    result.due = due;
    return false;
  });
  for (uint64_t from : lost) flight.MarkLost(from);
  result.marked = int(lost.size());
  return result;
}

}  // namespace platform::netstack
