#pragma once

// Kinds that Windows' own Disk Cleanup removes: the cleaner only counts their files, and one
// run of the tool takes the categories of every chosen kind at once.

#include <vector>

#include "base/time.h"
#include "windows/clean/item.h"
#include "windows/clean/plan.h"

namespace windows::clean {

// Whether Disk Cleanup, not the cleaner, removes the kind's files.
bool ByDiskCleanup(const Plan& plan);

// Runs Disk Cleanup once over the categories of all the kinds, then counts each kind again.
// Each item holds the kind's count from before and becomes what went (before less after, never
// below 0), with the files still there as left. Answers whether the tool finished.
bool DiskCleanup(const std::vector<const Plan*>& kinds, const std::vector<Item*>& items, base::Time now,
                 const Places& places);

}  // namespace windows::clean
