#include "engine/plan/format.h"

#include <cmath>
#include <cstdio>

namespace engine::plan {
namespace {

std::string printf1(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

}  // namespace

std::string Rate(int64_t bytesPerSecond) {
  if (bytesPerSecond < 0) bytesPerSecond = 0;
  // From 125000 bytes per second (1 Mbit/s) on, work in floating point: rate × 8 could
  // overflow a 64-bit count.
  if (bytesPerSecond >= 125000) return printf1("%.1f Mbit/s", static_cast<double>(bytesPerSecond) * 8 / 1e6);
  int64_t bits = bytesPerSecond * 8;
  return std::to_string((bits + 500) / 1000) + " kbit/s";
}

std::string SpeedLine(int64_t down, int64_t up) {
  if (down <= 0 && up <= 0) return "Nothing is moving right now.";
  return Rate(down) + " down, " + Rate(up) + " up.";
}

double Dial(int64_t bytesPerSecond) {
  double bits = static_cast<double>(bytesPerSecond) * 8;
  if (bits <= 1000) return 0;
  double v = std::log10(bits / 1000) / 5;
  return v > 1 ? 1 : v;
}

std::string Pretty(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  std::string number;
  if (v < 9.95) {
    double tenths = std::round(v * 10);  // halves away from zero
    number = std::fmod(tenths, 10) == 0 ? printf1("%.0f", tenths / 10) : printf1("%.1f", tenths / 10);
  } else {
    number = printf1("%.0f", std::nearbyint(v));  // the default rounding: an exact half to even
  }
  return number + " " + kUnits[unit];
}

}  // namespace engine::plan
