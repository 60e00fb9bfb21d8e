#pragma once

#include <cstdint>
#include <vector>

#include "platform/netstack/tcp_segment.h"

namespace platform::netstack {

// The sender's record of what the peer reported holding beyond the cumulative acknowledgement
// (RFC 2018, RFC 6675): sorted, disjoint, non-touching blocks of sequence space, all after the
// oldest unacknowledged byte. Sequence numbers are compared relative to that byte, so the record
// works across the wrap of the sequence space.
class Scoreboard {
 public:
  // Takes in one reported block. Blocks that are empty, start at or before `una` or end past `nxt`
  // are ignored (stale or forged). Returns whether the block told anything new.
  bool Add(const SackBlock& block, uint32_t una, uint32_t nxt);
  // Forgets everything before the new cumulative acknowledgement.
  void Advance(uint32_t una);
  void Clear() { blocks_.clear(); }

  bool Empty() const { return blocks_.empty(); }
  const std::vector<SackBlock>& Blocks() const { return blocks_; }
  // Bytes reported held, and the count of reported blocks, at or after `seq`.
  uint32_t BytesFrom(uint32_t seq) const;
  size_t BlocksFrom(uint32_t seq) const;
  // The end of the highest block, or `una` when nothing is reported.
  uint32_t HighEnd(uint32_t una) const { return blocks_.empty() ? una : blocks_.back().right; }
  // The runs of [una, nxt) not reported held, in order; the last one may run up to `nxt`.
  std::vector<SackBlock> Unreported(uint32_t una, uint32_t nxt) const;

 private:
  uint32_t una_ = 0;  // the reference point every block is compared against
  std::vector<SackBlock> blocks_;
};

}  // namespace platform::netstack
