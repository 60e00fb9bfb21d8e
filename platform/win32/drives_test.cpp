#include <gtest/gtest.h>
#include "base/windows_api.h"

#include "platform/win32/drives.h"

namespace drives_test {

using platform::DriveType;
using platform::win32::Win32Drives;

char unmappedLetter(uint32_t mask) {
  for (int i = 25; i >= 3; --i) {
    if (!(mask & (1u << i))) return static_cast<char>('A' + i);
  }
  return 0;
}

TEST(Win32Drives, TheSystemDriveIsFixedWithRoomLeft) {
  Win32Drives drives;
  auto letters = drives.Letters();
  ASSERT_TRUE(letters) << letters.error().What();
  EXPECT_TRUE(*letters & (1u << ('C' - 'A')));
  EXPECT_EQ(*letters >> 26, 0u);
  EXPECT_EQ(drives.TypeOf("C:\\"), DriveType::Fixed);
  EXPECT_EQ(drives.TypeOf("c:/"), DriveType::Fixed);
  auto free = drives.FreeBytes("C:\\");
  ASSERT_TRUE(free) << free.error().What();
  EXPECT_GT(*free, 0u);
  ULARGE_INTEGER caller{}, total{}, all{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &caller, &total, &all));
  // Other programs write meanwhile, so the two readings agree only within a margin.
  constexpr uint64_t kMargin = uint64_t{256} << 20;
  EXPECT_GE(*free + kMargin, caller.QuadPart) << "all free bytes, not only the caller's share";
  EXPECT_LE(*free, total.QuadPart);
}

TEST(Win32Drives, LettersTheSystemLacksAndTextsThatNameNoRoot) {
  Win32Drives drives;
  auto letters = drives.Letters();
  ASSERT_TRUE(letters);
  char free = unmappedLetter(*letters);
  ASSERT_NE(free, 0);
  std::string root{free, ':', '\\'};
  EXPECT_EQ(drives.TypeOf(root), DriveType::NoRoot) << root;
  auto none = drives.FreeBytes(root);
  ASSERT_FALSE(none) << root;
  EXPECT_TRUE(none.error().IsNotFound()) << none.error().What();
  // The empty text would be the current folder's drive to the system.
  for (std::string text : {"", "C:", "C", "C:\\Windows", "1:\\", "\\\\server\\share\\"}) {
    EXPECT_EQ(drives.TypeOf(text), DriveType::Unknown) << text;
    auto got = drives.FreeBytes(text);
    ASSERT_FALSE(got) << text;
    EXPECT_FALSE(got.error().IsNotFound()) << text;
  }
}

}  // namespace drives_test
