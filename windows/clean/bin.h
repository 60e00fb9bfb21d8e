#pragma once

// The user's recycle bin: its size, emptying it, and moving a file or folder into it.

#include <string_view>

#include "base/error.h"
#include "platform/files.h"
#include "platform/recycle_bin.h"
#include "windows/clean/plan.h"
#include "windows/clean/walk.h"

namespace windows::clean {

// Bytes and items in the bins of all drives; 0 and 0 when the shell cannot tell.
BinCount BinSize(const platform::RecycleBin& bin);
// Empties the bins of all drives without asking.
base::Result<> BinEmpty(platform::RecycleBin& bin);
// Moves the file or folder to the recycle bin. Succeeds only when the path is gone afterwards,
// whatever the shell reported.
base::Result<> Recycle(platform::RecycleBin& bin, const platform::Files& files, std::string_view path);

// The recycle-bin kind through the places' hooks: the bin's size and, when cleaning, the bin
// emptied; when it cannot be emptied, every item counts as left.
void TallyBin(const Places& places, Tally& tally);

}  // namespace windows::clean
