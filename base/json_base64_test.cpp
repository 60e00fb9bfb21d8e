/*
 * Checks that a Base64 member is written as padded standard base64 text, with an empty salt still
 * written as "" because only spare is Omit::Empty. It also checks that the text reads back to the
 * same bytes, with field keys matched regardless of case. Unpadded text, the URL-safe alphabet or
 * a non-string value is refused with an error that names the field.
 */
#include <gtest/gtest.h>

#include "base/json.h"

namespace base::json {
namespace json_base64_test {

struct Keys {
  Base64 salt;
  Base64 spare;
  static constexpr auto JsonFields() {
    // salt has no Omit, so it appears in every case below, while spare stays empty there and never
    // appears in the expected text.
    return std::tuple{Field("salt", &Keys::salt), Field("spare", &Keys::spare, Omit::Empty)};
  }
};

TEST(JsonBase64, WritesPaddedStandardBase64AndLeavesOutEmpty) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"", R"({"salt":""})"},
           {"f", R"({"salt":"Zg=="})"},
           {"fo", R"({"salt":"Zm8="})"},
           {std::string("\xfb\xff\x00", 3), R"({"salt":"+/8A"})"},
       }) {
    Keys k;
    k.salt.bytes = c.bytes;
    EXPECT_EQ(Encode(k), c.want);
  }
}

TEST(JsonBase64, ReadsBackTheBytes) {
  auto k = Decode<Keys>(R"({"SALT":"+/8A","spare":"Zm8="})");
  ASSERT_TRUE(k) << k.error().What();
  EXPECT_EQ(k->salt.bytes, std::string("\xfb\xff\x00", 3));
  EXPECT_EQ(k->spare.bytes, "fo");
}

TEST(JsonBase64, RefusesUnpaddedUrlSafeAndNonText) {
  // Each text puts its fault in salt, so every refusal must carry the "salt: " path after the
  // "json: " prefix.
  for (std::string_view text : {R"({"salt":"Zg"})", R"({"salt":"-_8A"})", R"({"salt":12})"}) {
    auto k = Decode<Keys>(text);
    EXPECT_FALSE(k) << text;
    if (!k) {
      EXPECT_TRUE(k.error().What().starts_with("json: salt: ")) << k.error().What();
    }
  }
}

}  // namespace json_base64_test
}  // namespace base::json
