#include "platform/netstack/scoreboard.h"

#include <algorithm>

namespace platform::netstack {
namespace {

// Distance of `seq` past `base` in sequence space.
uint32_t past(uint32_t seq, uint32_t base) { return seq - base; }

}  // namespace

bool Scoreboard::Add(const SackBlock& block, uint32_t una, uint32_t nxt) {
  uint32_t span = past(nxt, una);
  uint32_t left = past(block.left, una), right = past(block.right, una);
  if (left == 0 || left >= right || right > span) return false;
  Advance(una);
  // Merge with every block it overlaps or touches.
  auto first =
      std::find_if(blocks_.begin(), blocks_.end(), [&](const SackBlock& b) { return past(b.right, una) >= left; });
  auto last = first;
  uint32_t newLeft = left, newRight = right;
  while (last != blocks_.end() && past(last->left, una) <= right) {
    newLeft = std::min(newLeft, past(last->left, una));
    newRight = std::max(newRight, past(last->right, una));
    ++last;
  }
  bool covered = last - first == 1 && newLeft == past(first->left, una) && newRight == past(first->right, una);
  if (covered) return false;
  auto at = blocks_.erase(first, last);
  blocks_.insert(at, SackBlock{una + newLeft, una + newRight});
  return true;
}

void Scoreboard::Advance(uint32_t una) {
  // A block at or below the new reference point is covered by the cumulative acknowledgement; a
  // block it cuts keeps only its part beyond. Offsets use the old reference, valid for every block.
  uint32_t cut = past(una, una_);
  std::erase_if(blocks_, [&](const SackBlock& b) { return past(b.right, una_) <= cut; });
  if (!blocks_.empty() && past(blocks_.front().left, una_) <= cut) blocks_.front().left = una;
  una_ = una;
}

uint32_t Scoreboard::BytesFrom(uint32_t seq) const {
  uint32_t from = past(seq, una_), sum = 0;
  for (const auto& b : blocks_) {
    uint32_t l = past(b.left, una_), r = past(b.right, una_);
    if (r > from) sum += r - std::max(l, from);
  }
  return sum;
}

size_t Scoreboard::BlocksFrom(uint32_t seq) const {
  uint32_t from = past(seq, una_);
  return size_t(
      std::count_if(blocks_.begin(), blocks_.end(), [&](const SackBlock& b) { return past(b.right, una_) > from; }));
}

std::vector<SackBlock> Scoreboard::Unreported(uint32_t una, uint32_t nxt) const {
  std::vector<SackBlock> out;
  uint32_t at = una;
  for (const auto& b : blocks_) {
    if (past(b.left, una) > past(at, una)) out.push_back({at, b.left});
    at = b.right;
  }
  if (past(nxt, una) > past(at, una)) out.push_back({at, nxt});
  return out;
}

}  // namespace platform::netstack
