#include "base/encoding.h"

#include <gtest/gtest.h>

namespace base {
namespace encoding_test {

// RFC 4648 section 10.
struct Vector {
  std::string_view bytes;
  std::string_view base64;
  std::string_view base32;
  std::string_view hex;
};
constexpr Vector kRfc4648[] = {
    {"", "", "", ""},
    {"f", "Zg==", "MY======", "66"},
    {"fo", "Zm8=", "MZXQ====", "666f"},
    {"foo", "Zm9v", "MZXW6===", "666f6f"},
    {"foob", "Zm9vYg==", "MZXW6YQ=", "666f6f62"},
    {"fooba", "Zm9vYmE=", "MZXW6YTB", "666f6f6261"},
    {"foobar", "Zm9vYmFy", "MZXW6YTBOI======", "666f6f626172"},
};

std::string withoutPadding(std::string_view s) {
  std::string out(s);
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

TEST(Encoding, Rfc4648Vectors) {
  for (const auto& v : kRfc4648) {
    SCOPED_TRACE(std::string(v.bytes));
    EXPECT_EQ(HexEncode(v.bytes), v.hex);
    EXPECT_EQ(HexDecode(v.hex).value(), v.bytes);
    EXPECT_EQ(Base64Encode(v.bytes), v.base64);
    EXPECT_EQ(Base64Decode(v.base64).value(), v.bytes);
    EXPECT_EQ(Base64UrlEncode(v.bytes), withoutPadding(v.base64));
    EXPECT_EQ(Base64UrlDecode(withoutPadding(v.base64)).value(), v.bytes);
    EXPECT_EQ(Base64UrlDecode(v.base64).value(), v.bytes);
    EXPECT_EQ(Base32Encode(v.bytes), v.base32);
    EXPECT_EQ(Base32Encode(v.bytes, false), withoutPadding(v.base32));
    EXPECT_EQ(Base32Decode(v.base32).value(), v.bytes);
    EXPECT_EQ(Base32Decode(withoutPadding(v.base32)).value(), v.bytes);
  }
}

TEST(Encoding, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t n = 0; n <= all.size(); n += 37) {
    std::string bytes = all.substr(0, n) + all.substr(256 - n % 11);
    EXPECT_EQ(HexDecode(HexEncode(bytes)).value(), bytes);
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)).value(), bytes);
    EXPECT_EQ(Base64UrlDecode(Base64UrlEncode(bytes)).value(), bytes);
    EXPECT_EQ(Base32Decode(Base32Encode(bytes)).value(), bytes);
    EXPECT_EQ(Base32Decode(Base32Encode(bytes, false)).value(), bytes);
  }
}

TEST(Encoding, AlphabetsDiffer) {
  std::string bytes = "\xfb\xff\xbf";
  EXPECT_EQ(Base64Encode(bytes), "+/+/");
  EXPECT_EQ(Base64UrlEncode(bytes), "-_-_");
  EXPECT_FALSE(Base64Decode("-_-_").has_value());
  EXPECT_FALSE(Base64UrlDecode("+/+/").has_value());
  EXPECT_EQ(HexEncode("\xAB\xCD"), "abcd");
  EXPECT_EQ(HexDecode("ABcd").value(), "\xAB\xCD");
}

TEST(Encoding, Base32ReadsWhatAuthenticatorAppsShow) {
  struct Case {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"mzxw6ytboi", "foobar"},
      {"MZXW 6YTB OI", "foobar"},
      {"mzxw 6ytb oi======", "foobar"},
      {" MZXW6YTBOI\n", "foobar"},
      {"JBSW Y3DP EHPK 3PXP", "Hello!\xde\xad\xbe\xef"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base32Decode(c.text).value(), c.want) << c.text;
}

TEST(Encoding, RejectsMalformedText) {
  struct Case {
    Result<std::string> got;
    std::string_view error;
  } cases[] = {
      {HexDecode("abc"), "hex: odd length"},
      {HexDecode("zz"), "hex: invalid character"},
      {Base64Decode("Zm9"), "base64: bad length"},
      {Base64Decode("Zg="), "base64: bad length"},
      {Base64Decode("Z==="), "base64: bad padding"},
      {Base64Decode("Zm9v\n"), "base64: bad length"},
      {Base64Decode("Zm 9"), "base64: invalid character"},
      {Base64Decode("Zg==Zg=="), "base64: invalid character"},
      {Base64UrlDecode("Z"), "base64: bad length"},
      {Base64UrlDecode("Zg="), "base64: bad padding"},
      {Base32Decode("MZXW6YT1"), "base32: invalid character"},
      {Base32Decode("M"), "base32: bad length"},
      {Base32Decode("MZX"), "base32: bad length"},
      {Base32Decode("MY==MY=="), "base32: data after padding"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.error;
    EXPECT_EQ(c.got.error().What(), c.error);
  }
}

TEST(Encoding, Utf16LittleEndian) {
  struct Case {
    std::string_view utf8;
    std::string_view utf16Hex;
  } cases[] = {
      {"", ""},
      {"A~", "41007e00"},
      {"\xc3\xa9", "e900"},              // U+00E9, two bytes
      {"\xe2\x82\xac", "ac20"},          // U+20AC, three bytes
      {"\xef\xbf\xbf", "ffff"},          // U+FFFF, the last single unit
      {"\xf0\x90\x80\x80", "00d800dc"},  // U+10000, the first pair
      {"\xf0\x9f\x98\x80", "3dd800de"},  // U+1F600
      {"\xf4\x8f\xbf\xbf", "ffdbffdf"},  // U+10FFFF
      {std::string_view("a\0b", 3), "610000006200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(HexEncode(c.utf8));
    EXPECT_EQ(HexEncode(Utf16LeFromUtf8(c.utf8).value()), c.utf16Hex);
  }
}

TEST(Encoding, Utf16RefusesInvalidUtf8) {
  for (std::string_view bad : {"\x80", "a\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xe2\x82",
                               "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "ok\xff"}) {
    SCOPED_TRACE(HexEncode(bad));
    EXPECT_FALSE(Utf16LeFromUtf8(bad).has_value());
  }
}

TEST(Utf16, ReadsBackWhatItWritesAndRefusesBrokenUnits) {
  std::string text = "C:\\Users\\J\xC3\xBCrgen \xF0\x9F\x98\x80";
  auto wide = Utf16LeFromUtf8(text);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->size(), 2u * (16 + 2));  // the emoji takes a surrogate pair
  EXPECT_EQ(*Utf8FromUtf16Le(*wide), text);
  EXPECT_FALSE(Utf8FromUtf16Le(std::string("\x41", 1)).has_value());
  EXPECT_FALSE(Utf8FromUtf16Le(std::string("\x00\xDC\x41\x00", 4)).has_value());
  EXPECT_FALSE(Utf8FromUtf16Le(std::string("\x00\xD8\x41\x00", 4)).has_value());
  EXPECT_FALSE(Utf8FromUtf16Le(std::string("\x00\xD8", 2)).has_value());
  EXPECT_FALSE(Utf8FromUtf16Le(std::string("\x00\x00", 2)).has_value());
  EXPECT_FALSE(Utf16LeFromUtf8("\xFF").has_value());
}

}  // namespace encoding_test
}  // namespace base
