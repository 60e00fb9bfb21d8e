#pragma once

// What the health findings' buttons open, by key: "open:" buttons name a key of this table.

#include <array>
#include <string_view>

namespace windows::health {

struct Target {
  std::string_view key;
  std::string_view opens;  // a program name or a settings link
};

inline constexpr std::array<Target, 5> ButtonTargets{{
    {"taskmgr", "taskmgr.exe"},
    {"battery", "ms-settings:batterysaver"},
    {"power", "ms-settings:powersleep"},
    {"graphics", "ms-settings:display-advancedgraphics"},
    {"storage", "ms-settings:storagesense"},
}};

// What the key opens; empty for a key not in the table.
std::string_view ButtonTarget(std::string_view key);

}  // namespace windows::health
