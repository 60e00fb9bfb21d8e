#pragma once

// One copy of each mode per sign-in session, kept by a named mutex in the session's own
// namespace that the mode holds for its whole run.

#include <string_view>

#include "platform/mutexes.h"

namespace windows::desk {

inline constexpr std::string_view kWindowGuard = "Local\\CorvaneWindow";
inline constexpr std::string_view kTrayGuard = "Local\\CorvaneTray";
inline constexpr std::string_view kSafeCleanGuard = "Local\\CorvaneSafeClean";

// True when this process is the first holder of the mutex. A mutex that cannot be created
// counts as a first holder: the mode then runs without a guard rather than not at all.
bool Only(platform::NamedMutexes& mutexes, std::string_view name);

}  // namespace windows::desk
