// Windows' own "system" process carries the network traffic of Windows itself (file sharing,
// the network's own set-up): blocked, moved out of the System group or taken off the list, it
// would cut the PC off, so the rule edits refuse each of these with their sentence.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace windows::core {

inline constexpr std::string_view WindowsOwnID = "win:system";

inline constexpr std::string_view KeptAllowedWords =
    "System is part of Windows and carries this PC's own network traffic, so it cannot be blocked.";
inline constexpr std::string_view KeptInGroupWords =
    "System is part of Windows and stays in the System group, so nothing was moved.";
inline constexpr std::string_view KeptOnListWords =
    "System is part of Windows and stays on the list, so nothing was removed.";

// The sentence refusing to move these programs into `group`, or nothing when the move may go.
inline std::optional<std::string_view> windowsOwnMove(const std::vector<std::string>& ids, std::string_view group) {
  if (group == "system" || std::find(ids.begin(), ids.end(), WindowsOwnID) == ids.end()) return std::nullopt;
  return KeptInGroupWords;
}

}  // namespace windows::core
