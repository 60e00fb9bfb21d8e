#include "windows/health/targets.h"

namespace windows::health {

std::string_view ButtonTarget(std::string_view key) {
  for (const auto& t : ButtonTargets) {
    if (t.key == key) return t.opens;
  }
  return {};
}

}  // namespace windows::health
