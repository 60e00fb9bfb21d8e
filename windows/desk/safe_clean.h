#pragma once

// The scheduled safe clean (the program started with --safe-clean by the user's scheduled
// task): the safe user kinds here, Windows' crash records by the service, one history line.
// Nothing is shown on the screen.

#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "platform/mutexes.h"
#include "platform/pipe.h"
#include "windows/clean/user.h"

namespace windows::desk {

// The user's kinds a safe clean takes, and Windows' kinds it asks the service for.
inline const std::vector<std::string> kSafeUserKinds = {"temp", "previews", "gpu"};
inline const std::vector<std::string> kSafeWindowsKinds = {"dumps"};
inline constexpr base::Duration kSafeCleanWait = base::seconds(1200);

struct SafeCleanParts {
  platform::NamedMutexes& mutexes;
  clean::Machine machine;  // the signed-in user's facilities
  std::shared_ptr<platform::Pipes> pipes;
};

// Runs one safe clean and records it; ends at once when another safe clean runs in this
// session.
void SafeClean(const SafeCleanParts& parts);

}  // namespace windows::desk
