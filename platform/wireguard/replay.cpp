#include "platform/wireguard/replay.h"

namespace platform::wireguard {

bool ReplayWindow::Accept(uint64_t counter, uint64_t limit) {
  if (counter >= limit) return false;
  uint64_t block = counter / kBlockBits;
  if (counter > last_) {
    uint64_t current = last_ / kBlockBits;
    uint64_t advance = block - current;
    if (advance > kBlocks) advance = kBlocks;
    for (uint64_t i = 1; i <= advance; ++i) ring_[(current + i) % kBlocks] = 0;
    last_ = counter;
  } else if (last_ - counter > kWindowSize) {
    return false;
  }
  uint64_t& word = ring_[block % kBlocks];
  uint64_t bit = uint64_t{1} << (counter % kBlockBits);
  if (word & bit) return false;
  word |= bit;
  return true;
}

void ReplayWindow::Reset() {
  last_ = 0;
  ring_.fill(0);
}

}  // namespace platform::wireguard
