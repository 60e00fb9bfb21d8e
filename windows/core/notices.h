#pragma once

#include <string>

#include "base/time.h"

namespace windows::core {

// When t is shown relative to now: "HH:MM" on the same local day, "tomorrow HH:MM" on the
// next, else the weekday's name and the time.
std::string untilWords(base::Time now, base::Time t);

}  // namespace windows::core
