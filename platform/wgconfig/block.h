#pragma once

// The WireGuard driver's configuration block: one interface record, then each peer record
// followed by its allowed-address records, every record 8-byte aligned and its size a multiple
// of 8. Numbers are little-endian, as the driver lays them on x86 and x64; ports and addresses
// inside an endpoint are in network order. The driver takes such a block to configure an
// adapter and hands one back, with each peer's counters, when asked.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "platform/wg_driver.h"

namespace platform::wgconfig {

inline constexpr size_t kInterfaceSize = 80;
inline constexpr size_t kPeerSize = 136;
inline constexpr size_t kAllowedSize = 24;

// The address families as the driver's records spell them (the Windows numbers).
inline constexpr uint16_t kFamilyV4 = 2;
inline constexpr uint16_t kFamilyV6 = 23;

// The block for the configuration. Counters are left zero (the driver only reports them).
// Fails on an allowed range without an address or with a length beyond its family. The block
// holds the private and preshared keys: wipe it after use (WipeBlock).
base::Result<std::vector<uint8_t>> EncodeBlock(const WgInterface& config);

// The configuration a block describes, counters included. A block that ends inside a record,
// whose length is no multiple of 8, that carries bytes past its last record, or whose records
// name an unknown address family or an impossible length is refused; nothing past its end is
// ever read.
base::Result<WgInterface> DecodeBlock(std::span<const uint8_t> block);

void WipeBlock(std::vector<uint8_t>& block);

}  // namespace platform::wgconfig
