#include "engine/mobile/verify.h"

#include <string>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/encoding.h"

namespace engine::mobile {
namespace verify_test {

TEST(VerifyText, OnlyTheExactTextUnderTheKeyPasses) {
  auto pair = base::Ed25519Generate().value();
  auto other = base::Ed25519Generate().value();
  const std::string text = R"({"rules":"quiet 22:00"})";
  std::string sig = base::Base64Encode(base::AsView(*base::Ed25519Sign(pair.privateKey, text)));
  std::string key = base::Base64Encode(base::AsView(pair.publicKey));
  std::string rawKey(base::AsView(pair.publicKey));
  std::string rawSig(base::AsView(*base::Ed25519Sign(pair.privateKey, text)));

  struct Case {
    const char* name;
    std::string key, text, sig;
    bool want;
  };
  const Case cases[] = {
      {"good", key, text, sig, true},
      {"text changed by one byte", key, text + " ", sig, false},
      {"other key", base::Base64Encode(base::AsView(other.publicKey)), text, sig, false},
      {"key of 31 bytes", base::Base64Encode(rawKey.substr(0, 31)), text, sig, false},
      {"key of 33 bytes", base::Base64Encode(rawKey + "x"), text, sig, false},
      {"signature of 63 bytes", key, text, base::Base64Encode(rawSig.substr(0, 63)), false},
      {"signature without padding", key, text, sig.substr(0, sig.size() - 2), false},
      {"key in url-safe base64", base::Base64UrlEncode(rawKey), text, sig, false},
      {"empty signature", key, text, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(VerifyText(c.key, c.text, c.sig), c.want) << c.name;
}

}  // namespace verify_test
}  // namespace engine::mobile
