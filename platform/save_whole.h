#pragma once

// Saving a record whole, so that a power cut at any instant leaves the old file or the new one
// and never a part of either: the bytes go to the name with ".new" appended and are flushed,
// then that file is renamed over the name and the rename flushed. Until the rename is on the
// disk the old file is what a restart finds; from then on the new one, whose bytes were on the
// disk before its name was.

#include <string_view>

#include "base/error.h"
#include "platform/files.h"

namespace platform {

// A failure before the rename leaves the old file as it was (a ".new" file may stay behind,
// which the next save replaces); a failed flush after the rename is reported with the new file
// in place.
base::Result<> SaveWhole(const Files& files, std::string_view path, std::string_view bytes, Access access);

}  // namespace platform
