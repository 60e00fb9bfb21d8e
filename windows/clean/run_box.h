#pragma once

// What the user typed into the Run box (Windows key and R), as Explorer remembers it.

#include "windows/clean/plan.h"
#include "windows/clean/user.h"
#include "windows/clean/walk.h"

namespace windows::clean {

// The remembered entries; with del, every value of the history goes, its order list included,
// and the answer carries the last value that could not be deleted. No history is no entries.
RunBoxAnswer RunBox(const Machine& machine, bool del);

// The Run-box kind through the places' hook: its entries counted and listed or, when cleaning,
// deleted; when a delete fails, every entry read counts as left.
void TallyRunBox(const Places& places, Tally& tally, const ListFn& list);

}  // namespace windows::clean
