#pragma once

// The days around a clean, for what the cleaned programs used before and after it.

#include <array>
#include <string>

#include "base/time.h"

namespace windows::clean {

struct Weeks {
  std::array<std::string, 7> before;  // the 7 days before t's day, newest first
  std::array<std::string, 7> after;   // t's day and the 6 days after it
};

// The day keys around t, counted from noon of t's date in t's zone so that whole-day steps
// never land on another date.
Weeks Week(base::Time t);

}  // namespace windows::clean
