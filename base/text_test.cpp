#include "base/text.h"

#include <gtest/gtest.h>

namespace base {
namespace text_test {

TEST(Text, Quote) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"games", R"("games")"},     {"a\"b\\c", R"("a\"b\\c")"},           {"tab\tnl\n\x01", R"("tab\tnl\n\x01")"},
      {"Ünïcödé", R"("Ünïcödé")"}, {std::string("\xff", 1), R"("\xff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want);
}

TEST(Text, CharCountCountsCharactersNotBytes) {
  EXPECT_EQ(CharCount(""), 0u);
  EXPECT_EQ(CharCount("abc"), 3u);
  EXPECT_EQ(CharCount("éèê"), 3u);
  EXPECT_EQ(CharCount("\xF0\x9F\x98\x80"), 1u);
  EXPECT_EQ(CharCount(std::string("a\xff\xfe", 3)), 3u);
}

TEST(Text, TrimAndLower) {
  EXPECT_EQ(TrimSpace("  Study\t\n"), "Study");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(AsciiLower("WWW.Example.COM"), "www.example.com");
  EXPECT_EQ(AsciiUpper("e:\\dir-\xC3\xA9"), "E:\\DIR-\xC3\xA9");
}

TEST(Text, ByteOrderMarkIsDroppedOnlyAtTheStart) {
  EXPECT_EQ(WithoutByteOrderMark("\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(WithoutByteOrderMark("{}\xEF\xBB\xBF"), "{}\xEF\xBB\xBF");
  EXPECT_EQ(WithoutByteOrderMark("\xEF\xBB"), "\xEF\xBB");
}

}  // namespace text_test
}  // namespace base
