#pragma once

// The window's start size and smallest size, from the size of the desktop's work area.

#include "platform/desktop.h"

namespace windows::desk {

struct OneFit {
  int start = 0;
  int minimum = 0;
  bool operator==(const OneFit&) const = default;
};

struct WindowSize {
  platform::ScreenSize start;
  platform::ScreenSize minimum;
  bool operator==(const WindowSize&) const = default;
};

inline constexpr int kFitMargin = 16;
inline constexpr int kMostWidth = 1180;
inline constexpr int kLeastWidth = 760;
inline constexpr int kMostHeight = 820;
inline constexpr int kLeastHeight = 560;

// One dimension: the work area's size (0 or less when none is known), the largest start size
// and the smallest size the window wants, with a margin kept free around it.
OneFit One(int size, int most, int least);

// Both dimensions; a work area of 0 x 0 (none known) gives the fixed sizes.
WindowSize Fit(platform::ScreenSize area);

// The work area, or 0 x 0 when it cannot be asked.
platform::ScreenSize Area(const platform::Desktop& desktop);

}  // namespace windows::desk
