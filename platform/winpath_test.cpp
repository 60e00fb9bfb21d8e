#include "platform/winpath.h"

#include <gtest/gtest.h>

namespace platform::winpath {
namespace winpath_test {

TEST(WinPath, Clean) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : std::initializer_list<Case>{
           {"C:\\Users\\\\ann\\.\\Downloads\\", "C:\\Users\\ann\\Downloads"},
           {"C:/Users/ann", "C:\\Users\\ann"},
           {"C:\\a\\..\\..\\..\\b", "C:\\b"},  // never above the root
           {"C:\\", "C:\\"},
           {"C:\\..", "C:\\"},
           {"a\\..\\..\\b", "..\\b"},
           {"", "."},
           {"\\\\srv\\share\\x\\..", "\\\\srv\\share"},
       }) {
    EXPECT_EQ(Clean(c.in), c.want) << c.in;
  }
}

TEST(WinPath, PartsOfAPath) {
  EXPECT_EQ(Dir("C:\\a\\b"), "C:\\a");
  EXPECT_EQ(Dir("C:\\a"), "C:\\");
  EXPECT_EQ(Dir("C:\\"), "C:\\");
  EXPECT_EQ(Base("C:\\a\\b.txt"), "b.txt");
  EXPECT_EQ(Base("C:\\"), "");
  EXPECT_EQ(Volume("\\\\srv\\share\\x"), "\\\\srv\\share");
  EXPECT_TRUE(IsAbs("C:\\x"));
  EXPECT_FALSE(IsAbs("C:x"));
  EXPECT_FALSE(IsAbs("\\x"));
  EXPECT_FALSE(IsAbs("Pictures"));
  EXPECT_EQ(Join("C:\\", "$Windows.~BT\\Sources"), "C:\\$Windows.~BT\\Sources");
  EXPECT_TRUE(EqualFold("C:\\Data", "c:\\DATA"));
}

}  // namespace winpath_test
}  // namespace platform::winpath
