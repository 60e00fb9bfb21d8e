#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A 16-byte identifier as it lies in memory. Its text is the registry form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", whose first three fields read the first 4, 2 and
// 2 bytes as little-endian numbers.
struct Guid {
  std::array<uint8_t, 16> bytes{};

  std::string ToString() const;
  auto operator<=>(const Guid&) const = default;
};
// The registry form, in either case.
std::optional<Guid> ParseGuid(std::string_view text);

}  // namespace platform
