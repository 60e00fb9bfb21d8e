#pragma once

// The browsers the cleaner knows: finding those running for this user and asking them to close.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "windows/clean/user.h"

namespace windows::clean {

// The browser programs whose caches and cookies the cleaner knows, in lower case.
inline constexpr std::array<std::string_view, 7> kBrowsers{"chrome.exe", "msedge.exe",  "brave.exe",      "vivaldi.exe",
                                                           "opera.exe",  "firefox.exe", "thunderbird.exe"};

// The known browsers running in this program's own session, each name once, in lower case.
std::vector<std::string> OpenBrowsers(const Machine& machine);

// Asks each running browser to close (never forcing it) and waits about ten seconds at most;
// answers those still running.
std::vector<std::string> CloseBrowsers(const Machine& machine);

}  // namespace windows::clean
