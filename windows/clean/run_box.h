#pragma once

// What the user typed into the Run box (Windows key and R), as Explorer remembers it.

#include "windows/clean/plan.h"
#include "windows/clean/user.h"

namespace windows::clean {

// The remembered entries; with del, every value of the history goes, its order list included,
// and the answer carries the last value that could not be deleted. No history is no entries.
RunBoxAnswer RunBox(const Machine& machine, bool del);

}  // namespace windows::clean
