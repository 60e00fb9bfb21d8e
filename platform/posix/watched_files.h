#pragma once

// The files with their writes kept, by the name the service's tests know (platform/watched_files.h).

#include "platform/watched_files.h"

namespace platform::posix {

using platform::WatchedFiles;

}  // namespace platform::posix
