#include "engine/tunnel/path_watch.h"

namespace engine::tunnel {

PathWatch::Verdict PathWatch::Step(const Look& look) {
  Verdict v;
  if (look.stats.received != received_) {
    stalled_.reset();
  } else if (look.stats.sent != sent_ && !stalled_) {
    stalled_ = look.now;
  }
  received_ = look.stats.received;
  sent_ = look.stats.sent;

  bool cameBack = look.cameBack;
  if (!look.onWeb && cameBack && look.now - look.wayFrom >= timings_.stableReturn) {
    v.stableReturn = true;
    // A return that lasted is settled here; a later switch away is not held against it.
    cameBack = false;
  }
  base::Duration limit = look.onWeb ? timings_.webStall : timings_.udpStall;
  if (look.now - look.wayFrom < limit) return v;
  if (!look.stats.lastHandshake.IsZero() && look.now - look.stats.lastHandshake < timings_.handshakeFresh) return v;
  if (!stalled_ || look.now - *stalled_ < limit) return v;
  v.unstableReturn = !look.onWeb && cameBack;
  v.switchWay = true;
  stalled_.reset();
  return v;
}

}  // namespace engine::tunnel
