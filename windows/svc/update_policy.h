#pragma once

// Windows' own policy values that stop Windows Update and the Store from updating by
// themselves, set while those updates are held. The service removes only what it wrote: each
// value it sets gets a marker under HKLM\SOFTWARE\Corvane\Held updates, and a value that was
// there before (an administrator's own policy) is left alone and gets none. The registry is
// the only state, so a restart, or a run that ended before taking the holds back, changes
// nothing. Called by the core under its lock.

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "platform/registry.h"

namespace windows::svc {

// One held-update policy: its marker's name, the policy key below the local machine's root,
// the value's name, and the 32-bit value that holds updates.
struct PolicyValue {
  std::string_view note;
  std::string_view key;
  std::string_view name;
  uint32_t value = 0;
};

inline constexpr PolicyValue WindowsUpdatePolicy = {
    "windows", "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU", "NoAutoUpdate", 1};
inline constexpr PolicyValue StorePolicy = {"store", "SOFTWARE\\Policies\\Microsoft\\WindowsStore", "AutoDownload", 2};
inline constexpr std::string_view HeldMarkers = "SOFTWARE\\Corvane\\Held updates";

// Sets (hold) or takes back one policy. Holding what is held already, or taking back what the
// service never set, changes nothing.
base::Result<> SetPolicy(platform::Registry& registry, const PolicyValue& policy, bool hold);
// Both policies, each always attempted; the first error met.
base::Result<> UpdatePolicy(platform::Registry& registry, bool windows, bool store);

}  // namespace windows::svc
