#include "windows/desk/fit.h"

namespace windows::desk {

OneFit One(int size, int most, int least) {
  if (size <= 0) return {most, least};
  int room = size - kFitMargin;
  OneFit out;
  if (room >= most) {
    out.start = most;
  } else if (room > least) {
    out.start = room;
  } else if (size >= least) {
    out.start = least;
  } else {
    out.start = size;  // smaller than the window wants: take the whole work area
  }
  if (room >= least) {
    out.minimum = least;
  } else if (room > 0) {
    out.minimum = room;
  }
  return out;
}

WindowSize Fit(platform::ScreenSize area) {
  OneFit w = One(area.width, kMostWidth, kLeastWidth);
  OneFit h = One(area.height, kMostHeight, kLeastHeight);
  return {{w.start, h.start}, {w.minimum, h.minimum}};
}

platform::ScreenSize Area(const platform::Desktop& desktop) {
  auto area = desktop.WorkArea();
  return area ? *area : platform::ScreenSize{};
}

}  // namespace windows::desk
