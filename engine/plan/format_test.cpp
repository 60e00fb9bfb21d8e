#include "engine/plan/format.h"

#include <gtest/gtest.h>

#include <cmath>

#include <limits>

namespace engine::plan {
namespace format_test {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(Pretty, SizesAtTheirRoundingEdges) {
  struct Case {
    int64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {-5000, "-5000 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1075, "1 KB"},    // 1.0498: rounds down to 1.0, shown without the decimal
      {1076, "1.1 KB"},  // 1.0508
      {1280, "1.3 KB"},  // exactly 1.25: the half goes away from zero
      {1536, "1.5 KB"},
      {2048, "2 KB"},
      {10188, "9.9 KB"},  // 9.949
      {10189, "10 KB"},   // 9.950: whole numbers from here
      {10752, "10 KB"},   // exactly 10.5: the half goes to the even number
      {11776, "12 KB"},   // exactly 11.5
      {1048575, "1024 KB"},
      {1048576, "1 MB"},
      {536870912, "512 MB"},
      {int64_t{15} << 30, "15 GB"},
      {int64_t{1} << 40, "1 TB"},
      {int64_t{1} << 50, "1024 TB"},
      {kMax, "8388608 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(Pretty(c.bytes), c.want) << c.bytes;
}

TEST(Rate, KilobitsAndMegabits) {
  struct Case {
    int64_t rate;
    const char* want;
  } cases[] = {
      {-1, "0 kbit/s"},         {0, "0 kbit/s"},
      {62, "0 kbit/s"},         {63, "1 kbit/s"},
      {124999, "1000 kbit/s"},  {125000, "1.0 Mbit/s"},
      {156250, "1.2 Mbit/s"},  // exactly 1.25
      {1250000, "10.0 Mbit/s"}, {kMax, "73786976294838.2 Mbit/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rate(c.rate), c.want) << c.rate;
}

TEST(SpeedLine, Sentences) {
  EXPECT_EQ(SpeedLine(0, 0), "Nothing is moving right now.");
  EXPECT_EQ(SpeedLine(-3, 0), "Nothing is moving right now.");
  EXPECT_EQ(SpeedLine(125000, 0), "1.0 Mbit/s down, 0 kbit/s up.");
  EXPECT_EQ(SpeedLine(0, 63), "0 kbit/s down, 1 kbit/s up.");
}

TEST(Dial, LogarithmicFromOneKilobitToHundredMegabits) {
  struct Case {
    int64_t rate;
    double want;
  } cases[] = {
      {-10, 0}, {0, 0}, {125, 0}, {126, std::log10(1.008) / 5}, {12500, 0.4}, {1250000, 0.8}, {12500000, 1}, {kMax, 1},
  };
  for (const auto& c : cases) EXPECT_NEAR(Dial(c.rate), c.want, 1e-12) << c.rate;
}

}  // namespace format_test
}  // namespace engine::plan
