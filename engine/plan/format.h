#pragma once

// Rates, byte counts and the speed gauge as the screen shows them.

#include <cstdint>
#include <string>

namespace engine::plan {

// "%.1f Mbit/s" from 1000000 bits per second up, else "%d kbit/s" rounded to the nearest
// kilobit (999999 bits per second is "1000 kbit/s"); a negative rate counts as 0.
std::string Rate(int64_t bytesPerSecond);
// "Nothing is moving right now." when both are 0 or less, else "<down> down, <up> up.".
std::string SpeedLine(int64_t down, int64_t up);
// 0 at 1 kbit/s or less, 1 at 100 Mbit/s or more, logarithmic in between.
double Dial(int64_t bytesPerSecond);
// "1023 B", "1.5 KB", "2 KB", "10 KB", "512 MB": steps of 1024 up to TB.
std::string Pretty(int64_t bytes);

}  // namespace engine::plan
