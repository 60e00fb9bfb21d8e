#include "platform/win32/file_paths.h"

#include <gtest/gtest.h>

namespace file_paths_test {

using platform::win32::MapPath;

TEST(MapPath, GivesTheFormsTheSystemTakesAsTheyAre) {
  struct Case {
    std::string path;
    std::wstring full;
    std::wstring native;
    std::wstring root;
    size_t elements;
  } cases[] = {
      {"C:\\Users\\ann\\a.txt", L"\\\\?\\C:\\Users\\ann\\a.txt", L"\\??\\C:\\Users\\ann\\a.txt", L"\\\\?\\C:\\", 3},
      {"c:/x//y/./z/../w", L"\\\\?\\c:\\x\\y\\w", L"\\??\\c:\\x\\y\\w", L"\\\\?\\c:\\", 3},
      {"C:\\..\\..\\Windows", L"\\\\?\\C:\\Windows", L"\\??\\C:\\Windows", L"\\\\?\\C:\\", 1},  // no way above the root
      {"C:\\", L"\\\\?\\C:\\", L"\\??\\C:\\", L"\\\\?\\C:\\", 0},
      {"\\\\srv\\share\\d\\f", L"\\\\?\\UNC\\srv\\share\\d\\f", L"\\??\\UNC\\srv\\share\\d\\f",
       L"\\\\?\\UNC\\srv\\share\\", 2},
      {"C:\\Ærø\\日本", L"\\\\?\\C:\\\u00c6r\u00f8\\\u65e5\u672c", L"\\??\\C:\\\u00c6r\u00f8\\\u65e5\u672c",
       L"\\\\?\\C:\\", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto p = MapPath(c.path);
    ASSERT_TRUE(p) << p.error().What();
    EXPECT_TRUE(p->full == c.full);
    EXPECT_TRUE(p->native == c.native);
    EXPECT_TRUE(p->root == c.root);
    EXPECT_EQ(p->elements.size(), c.elements);
  }
  EXPECT_TRUE(MapPath("C:\\a\\b")->elements.back() == L"b");
}

TEST(MapPath, RefusesWhatIsNoFullPathOrNamesAStream) {
  for (std::string bad :
       {"", "Users\\ann", "C:x", "\\x", "C:\\a:stream", "C:\\a*b", "C:\\a?", "C:\\a\x01", "C:\\\xff"}) {
    EXPECT_FALSE(MapPath(bad)) << bad;
  }
}

}  // namespace file_paths_test
