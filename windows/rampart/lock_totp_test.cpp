#include <gtest/gtest.h>

#include <vector>

#include "base/encoding.h"
#include "windows/rampart/lock.h"

namespace windows::rampart {
namespace lock_totp_test {

// The RFC 6238 SHA-1 test secret, "12345678901234567890", in base32.
constexpr std::string_view kSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// RFC 6238 appendix B's time of 1111111109 s falls in step 37037036, code 07081804.
constexpr int64_t kStep = 37037036;

base::Time at(int64_t unix) { return base::Time::FromUnix(unix); }

TEST(Totp, MatchesRfc6238TestVectorsCutToSixDigits) {
  struct Case {
    int64_t unix;
    std::string code;  // the RFC's eight digits less the first two
  };
  for (const auto& c : std::vector<Case>{
           {59, "287082"},
           {1111111109, "081804"},
           {1111111111, "050471"},
           {1234567890, "005924"},
           {2000000000, "279037"},
           {20000000000, "353130"},
       }) {
    EXPECT_EQ(TotpCode("12345678901234567890", c.unix / 30), c.code) << c.unix;
  }
}

TEST(Totp, NewAuthKeyIsTwentyRandomBytesInBase32) {
  std::string a = NewAuthKey().value();
  std::string b = NewAuthKey().value();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << a;
  auto raw = base::Base32Decode(a);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 20u);
  EXPECT_NE(a, b);
}

TEST(Totp, NewAuthKeyPassesOnAFailingRandomSource) {
  auto failing = [](size_t) -> base::Result<std::string> { return base::Fail("no entropy"); };
  auto key = NewAuthKey(failing);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().What(), "no entropy");
}

TEST(Totp, AuthSpacedGroupsByFour) {
  EXPECT_EQ(AuthSpaced(kSecret), "GEZD GNBV GY3T QOJQ GEZD GNBV GY3T QOJQ");
  EXPECT_EQ(AuthSpaced("ABCDEFGHIJ"), "ABCD EFGH IJ");
  EXPECT_EQ(AuthSpaced(""), "");
}

Lock linked(int64_t step) {
  Lock lock;
  lock.auth = std::string(kSecret);
  lock.authStep = step;
  return lock;
}

// Now is 1111111109 s (step kStep); the code of every step around it.
std::string codeOf(int64_t step) { return TotpCode("12345678901234567890", step); }

TEST(Totp, ACodeOfThePreviousCurrentOrNextStepIsAcceptedOnce) {
  for (int64_t step : {kStep - 1, kStep, kStep + 1}) {
    Lock lock = linked(kStep - 10);
    EXPECT_TRUE(lock.CheckCode(codeOf(step), at(1111111109))) << step;
    EXPECT_EQ(lock.authStep, step);
    EXPECT_EQ(lock.fails, 0);
    // The same code again is a replay: refused and counted.
    EXPECT_FALSE(lock.CheckCode(codeOf(step), at(1111111109))) << step;
    EXPECT_EQ(lock.fails, 1);
    EXPECT_EQ(lock.authStep, step);
  }
}

TEST(Totp, CodesOutsideTheWindowOrBehindTheLastStepAreWrong) {
  struct Case {
    std::string name;
    int64_t last;
    std::string code;
  };
  for (const auto& c : std::vector<Case>{
           {"two steps back", 0, codeOf(kStep - 2)},
           {"two steps ahead", 0, codeOf(kStep + 2)},
           {"older than the last accepted", kStep, codeOf(kStep - 1)},
           {"five digits", 0, codeOf(kStep).substr(1)},
           {"seven digits", 0, codeOf(kStep) + "1"},
           {"no digits", 0, "abcdef"},
       }) {
    Lock lock = linked(c.last);
    EXPECT_FALSE(lock.CheckCode(c.code, at(1111111109))) << c.name;
    EXPECT_EQ(lock.fails, 1) << c.name;
    EXPECT_EQ(lock.authStep, c.last) << c.name;
  }
}

TEST(Totp, ACodeTypedAsTwoGroupsOfThreeReadsAsItsSixDigits) {
  Lock lock = linked(0);
  EXPECT_TRUE(lock.CheckCode("081 804", at(1111111109)));
  EXPECT_EQ(lock.authStep, kStep);
}

TEST(Totp, CheckCodeWithoutALinkedSecretCountsNothing) {
  Lock lock;
  EXPECT_FALSE(lock.CheckCode("081804", at(1111111109)));
  EXPECT_EQ(lock.fails, 0);
  EXPECT_TRUE(lock.wait.IsZero());
}

TEST(Totp, CheckCodeDuringAWaitIsRefusedUncounted) {
  Lock lock = linked(0);
  lock.fails = 5;
  lock.wait = at(1111111109 + 10);
  EXPECT_FALSE(lock.CheckCode("081804", at(1111111109)));
  EXPECT_EQ(lock.fails, 5);
  EXPECT_EQ(lock.authStep, 0);
}

TEST(Totp, LinkAuthLinksOnlyOnAMatchingCode) {
  struct Case {
    std::string name;
    std::string secret;
    std::string code;
    bool links;
  };
  for (const auto& c : std::vector<Case>{
           {"current code", std::string(kSecret), "081804", true},
           {"spaced small letters", "gezd gnbv gy3t qojq gezd gnbv gy3t qojq", "081804", true},
           {"code of another secret", "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP", "081804", false},
           {"not base32", "GEZD1NBV", "081804", false},
           {"empty secret", "", "081804", false},
           {"padded secret", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ====", "081804", false},
       }) {
    Lock lock;
    lock.fails = 2;
    lock.wait = at(1111111109 + 60);  // LinkAuth does not look at the wait
    EXPECT_EQ(lock.LinkAuth(c.secret, c.code, at(1111111109)), c.links) << c.name;
    EXPECT_EQ(lock.auth, c.links ? c.secret : "") << c.name;
    EXPECT_EQ(lock.authStep, c.links ? kStep : 0) << c.name;
    EXPECT_EQ(lock.fails, 2) << c.name;
  }
}

TEST(Totp, ALinkingCodeCannotBeUsedAgainToOpen) {
  Lock lock;
  ASSERT_TRUE(lock.LinkAuth(kSecret, "081804", at(1111111109)));
  EXPECT_FALSE(lock.CheckCode("081804", at(1111111109 + 5)));
  EXPECT_EQ(lock.fails, 1);
  EXPECT_TRUE(lock.CheckCode(codeOf(kStep + 1), at(1111111109 + 5)));
}

}  // namespace lock_totp_test
}  // namespace windows::rampart
