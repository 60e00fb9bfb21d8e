#pragma once

#include <cstdint>

#include "base/time.h"
#include "platform/netstack/flight.h"

namespace platform::netstack {

// Time-based loss detection (RACK, RFC 8985): a segment is taken for lost once a segment sent after
// it was delivered and more than a round trip and a reordering window have passed since its own
// sending. So a resent segment that is lost again is found as any other, and reordering shorter
// than the window costs no retransmission. It reads no clock: every call is given the time.
class Rack {
 public:
  // Segments held above a hole before it counts as lost at once while no reordering was seen.
  static constexpr size_t kDupThresh = 3;

  // Takes a segment the peer now holds into the estimate: the latest sending delivered and its round trip.
  void Delivered(const Flight::Record& r, base::Time now);
  // The peer reported a segment it got twice: a retransmission was needless, so the link reorders
  // more than the window allowed for; the window grows by a quarter of the smoothed round trip, once
  // a round trip: reports that come before a sending after `latestSending` is delivered count once.
  void DuplicateReported(uint64_t latestSending);
  // A recovery ended; after 16 in a row without a duplicate report the window is back to its least,
  // so that one burst of reordering does not slow every later loss detection for good.
  void RecoveryEnded();

  struct Losses {
    int marked = 0;
    base::Time due;  // when the next segment in the network falls due; zero: none is waiting
  };
  // Marks lost in `flight` every segment overdue now. The reordering window is counted in quarters
  // of `srtt` (zero: not yet measured), up to four of it, and kept well short of `timer`, the
  // retransmission timeout.
  Losses DetectLoss(Flight& flight, base::Time now, bool recovering, base::Duration srtt, base::Duration timer) const;

  bool ReorderingSeen() const { return reorderingSeen_; }
  base::Duration Window(bool recovering, size_t sacked, base::Duration srtt, base::Duration timer) const;

 private:
  bool have_ = false;
  base::Time sentAt_;           // the latest sending that was delivered
  uint64_t sendingNumber_ = 0;  // and its place in the order of sendings
  base::Duration rtt_{};
  base::Duration minRtt_{};
  bool haveMinRtt_ = false;
  uint64_t highestDelivered_ = 0;
  bool reorderingSeen_ = false;
  int windowSteps_ = 1;
  uint64_t duplicateRound_ = 0;  // the window grew for the round trip up to this sending
  int windowPersist_ = 0;        // recoveries left before the window shrinks back
};

}  // namespace platform::netstack
