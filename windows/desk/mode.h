#pragma once

// Which of its three modes the desktop program runs, from its first argument.

#include <span>
#include <string_view>

namespace windows::desk {

enum class Mode { Window, Tray, SafeClean };

inline constexpr std::string_view kTrayArgument = "--tray";
inline constexpr std::string_view kSafeCleanArgument = "--safe-clean";

// args: the arguments after the program's name. Only the first counts, compared exactly;
// none, or any other, is the window.
Mode ChooseMode(std::span<const std::string_view> args);

}  // namespace windows::desk
