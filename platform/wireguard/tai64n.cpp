#include "platform/wireguard/tai64n.h"

namespace platform::wireguard {

Timestamp Tai64n(base::Time t) {
  constexpr uint64_t kBase = 0x400000000000000aULL;
  constexpr uint32_t kWhitener = 0x1000000 - 1;
  uint64_t secs = kBase + static_cast<uint64_t>(t.Unix());
  uint32_t nanos = static_cast<uint32_t>(t.Nanos()) & ~kWhitener;
  Timestamp out;
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(secs >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(nanos >> (24 - 8 * i));
  return out;
}

}  // namespace platform::wireguard
