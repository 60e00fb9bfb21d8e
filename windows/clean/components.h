#pragma once

// The component-store clean-up: Windows tidies the parts of its updates that newer ones
// replaced, and only the volume's free space tells afterwards what it took.

#include "windows/clean/item.h"
#include "windows/clean/plan.h"

namespace windows::clean {

// Asks Windows to tidy its component store. On success the item gets the bytes the volume
// gained (when it gained any) and 1 file; otherwise 1 left. Answers whether Windows did it.
bool TidyComponents(Item& item, const Places& places);

}  // namespace windows::clean
