#pragma once

#include <array>
#include <string_view>

namespace engine::rules {

// The program groups, in the order the screens list them.
inline constexpr std::array<std::string_view, 11> GroupIDs = {
    "system", "social", "banking", "trading", "shopping", "video", "work", "travel", "browsers", "games", "other"};

// Groups that older rule sets lack; FillGroups gives them the policy of `other`.
inline constexpr std::array<std::string_view, 5> NewerGroups = {"shopping", "video", "work", "travel", "browsers"};

inline constexpr std::string_view SystemGroup = "system";
inline constexpr std::string_view OtherGroup = "other";

bool IsGroup(std::string_view id);

}  // namespace engine::rules
