// Four 64-bit lanes take 32 bytes per step with a multiply and a rotate each, so the hash keeps
// up with reading from the file cache; the leftover bytes, the length and a final mix follow.
#include "windows/clean/fingerprint.h"

#include <array>
#include <cstring>

namespace windows::clean {
namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr size_t kStripe = 32;
// Whole stripes, so that only the last block of a file leaves bytes over.
constexpr size_t kBlock = 1 << 16;
static_assert(kBlock % kStripe == 0);

uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

uint64_t word(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  return h ^ (h >> 32);
}

class Lanes {
 public:
  // Takes the bytes; all but the last call must be given whole stripes.
  void Add(std::string_view bytes) {
    size_t i = 0;
    for (; i + kStripe <= bytes.size(); i += kStripe) {
      for (size_t l = 0; l < lanes_.size(); ++l)
        lanes_[l] = rotl(lanes_[l] + word(bytes.data() + i + 8 * l) * kPrime2, 31) * kPrime1;
    }
    for (; i < bytes.size(); ++i) tail_ = rotl(tail_ ^ static_cast<uint8_t>(bytes[i]), 11) * kPrime1;
    length_ += bytes.size();
  }

  uint64_t Final() const {
    uint64_t h = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
    return mix(h ^ mix(tail_) ^ length_ * kPrime3);
  }

 private:
  std::array<uint64_t, 4> lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  uint64_t tail_ = 0;
  uint64_t length_ = 0;
};

}  // namespace

base::Result<uint64_t> Fingerprint(const platform::Files& disk, std::string_view path, size_t limit) {
  auto reader = disk.Open(path);
  if (!reader) return base::Fail(reader.error());
  Lanes lanes;
  // On the stack: a duplicate search takes many fingerprints, and a buffer from the heap this
  // size would be mapped and unmapped for each.
  std::array<char, kBlock> buf;
  for (size_t left = limit; left > 0;) {
    // The block is filled before it is taken, so that short reads cannot split a stripe.
    size_t want = std::min(left, buf.size()), got = 0;
    while (got < want) {
      auto n = (*reader)->Read(std::span<char>(buf.data() + got, want - got));
      if (!n) return base::Fail(n.error());
      if (*n == 0) break;
      got += *n;
    }
    lanes.Add(std::string_view(buf.data(), got));
    if (got < want) break;
    left -= got;
  }
  return lanes.Final();
}

uint64_t FingerprintOf(std::string_view bytes) {
  Lanes lanes;
  lanes.Add(bytes);
  return lanes.Final();
}

}  // namespace windows::clean
