#pragma once

#include <array>
#include <cstdint>

namespace platform::wireguard {

// The receive counter filter of RFC 6479: a ring of bitmap blocks that accepts each counter
// once, however late, as long as it is inside the window behind the highest one seen.
class ReplayWindow {
 public:
  static constexpr int kBlockBits = 64;
  static constexpr int kBlocks = 128;
  // One block is always being reused, so the window is a block less than the ring.
  static constexpr uint64_t kWindowSize = (kBlocks - 1) * kBlockBits;

  // True (and the counter is remembered) when the counter is new, inside the window and below limit.
  bool Accept(uint64_t counter, uint64_t limit);
  void Reset();

 private:
  uint64_t last_ = 0;
  std::array<uint64_t, kBlocks> ring_{};
};

}  // namespace platform::wireguard
