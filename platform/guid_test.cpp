#include "platform/guid.h"

#include <gtest/gtest.h>

namespace platform {
namespace guid_test {

TEST(Guid, TextReadsTheFirstThreeFieldsLittleEndian) {
  Guid g;
  for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(g.ToString(), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
  auto back = ParseGuid("{03020100-0504-0706-0809-0a0b0c0d0e0f}");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, g);
  for (const char* bad : {"", "03020100-0504-0706-0809-0A0B0C0D0E0F", "{03020100-0504-0706-0809-0A0B0C0D0E0G}",
                          "{0302010-00504-0706-0809-0A0B0C0D0E0F}", "{03020100-0504-0706-0809-0A0B0C0D0E0F0}"}) {
    EXPECT_FALSE(ParseGuid(bad)) << bad;
  }
}

}  // namespace guid_test
}  // namespace platform
