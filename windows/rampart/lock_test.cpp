#include "windows/rampart/lock.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/encoding.h"

namespace windows::rampart {
namespace lock_test {

using base::seconds;

// Hands out the given salt for every request, so hashes can be checked against known values.
RandomSource fixedSalt(std::string salt) {
  return [salt](size_t size) -> base::Result<std::string> { return salt.substr(0, size); };
}

base::Time start() { return base::Time::FromUnix(1'800'000'000); }

// The work factor of the tests that check behaviour rather than the hash itself.
constexpr uint32_t kQuickRounds = 1000;

TEST(NewLock, TakesFourToTwelveAsciiDigitsOnly) {
  struct Case {
    std::string pin;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{
           {"1234", true},
           {"123456789012", true},
           {"123", false},
           {"1234567890123", false},
           {"12a4", false},
           {"12 34", false},
           {"", false},
           {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4", false},                  // Arabic-Indic digits
           {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94", false},  // full-width digits
       }) {
    auto lock = NewLock(c.pin, fixedSalt("0123456789abcdef"), kQuickRounds);
    EXPECT_EQ(lock.has_value(), c.ok) << c.pin;
    if (!lock) {
      EXPECT_EQ(lock.error().What(), "use 4 to 12 digits") << c.pin;
    }
    if (lock) {
      EXPECT_TRUE(lock->IsSet());
    }
  }
}

TEST(NewLock, HashesWithPbkdf2HmacSha256AtSixHundredThousandRounds) {
  auto lock = NewLock("2468", fixedSalt("0123456789abcdef"));
  ASSERT_TRUE(lock) << lock.error().What();
  // Known answer computed outside this code.
  EXPECT_EQ(base::Base64Encode(lock->hash.bytes), "jRW/IIgiWEW5ZN0bVNAW8jW0Cex3frr3tfoN/bwRN+A=");
  EXPECT_EQ(lock->salt.bytes, "0123456789abcdef");
  EXPECT_TRUE(lock->auth.empty());
  EXPECT_TRUE(lock->recHash.bytes.empty());
  EXPECT_TRUE(lock->CheckPIN("2468", start()));
  // A lock read back from its file hashes at the full figure too.
  auto back = ParseLock(lock->JSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rounds, kHashRounds);
}

TEST(NewLock, PassesOnAFailingRandomSourceWithoutThePin) {
  auto failing = [](size_t) -> base::Result<std::string> { return base::Fail("no entropy"); };
  auto lock = NewLock("97531", failing);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().What(), "random: no entropy");
}

TEST(Lock, WrongTriesWaitThirtySecondsDoublingUpToAnHour) {
  base::FakeClock clock(start());
  auto made = NewLock("2468", fixedSalt("0123456789abcdef"), kQuickRounds);
  ASSERT_TRUE(made);
  Lock lock = *made;

  EXPECT_TRUE(lock.CheckPIN("2468", clock.Now()));
  EXPECT_FALSE(lock.CheckPIN("2469", clock.Now()));  // a hashed wrong PIN counts like any other
  EXPECT_EQ(lock.fails, 1);
  EXPECT_EQ(lock.WaitLeft(clock.Now()), 0);

  // The wait each further wrong try leaves, tries 2 to 14. A PIN longer than 12 bytes is
  // wrong without hashing, which keeps this table quick.
  const std::vector<int64_t> waits = {0, 0, 0, 30, 60, 120, 240, 480, 960, 1920, 3600, 3600, 3600};
  for (size_t i = 0; i < waits.size(); ++i) {
    int before = lock.fails;
    EXPECT_FALSE(lock.CheckPIN("1234567890123", clock.Now()));
    EXPECT_EQ(lock.fails, before + 1);
    EXPECT_EQ(lock.WaitLeft(clock.Now()), waits[i]) << "try " << i + 2;
    EXPECT_EQ(lock.wait - clock.Now(), seconds(waits[i])) << "try " << i + 2;
    clock.Advance(seconds(waits[i]));
  }
  EXPECT_TRUE(lock.CheckPIN("2468", clock.Now()));
  EXPECT_EQ(lock.fails, 0);
  EXPECT_TRUE(lock.wait.IsZero());
}

TEST(Lock, ATryDuringAWaitIsRefusedAndNotCounted) {
  base::FakeClock clock(start());
  auto made = NewLock("2468", fixedSalt("0123456789abcdef"), kQuickRounds);
  ASSERT_TRUE(made);
  Lock lock = *made;
  for (int i = 0; i < 5; ++i) lock.CheckPIN("1234567890123", clock.Now());
  ASSERT_EQ(lock.fails, 5);
  ASSERT_EQ(lock.WaitLeft(clock.Now()), 30);
  base::Time until = lock.wait;

  clock.Advance(std::chrono::milliseconds(29'500));
  EXPECT_EQ(lock.WaitLeft(clock.Now()), 1);  // half a second left rounds up
  EXPECT_FALSE(lock.CheckPIN("2468", clock.Now()));
  EXPECT_FALSE(lock.CheckRecovery("ABCD-EFGH-JKLM-NPQR", clock.Now()));
  EXPECT_FALSE(lock.CheckCode("123456", clock.Now()));
  EXPECT_EQ(lock.fails, 5);
  EXPECT_EQ(lock.wait, until);

  clock.Advance(std::chrono::milliseconds(500));
  EXPECT_EQ(lock.WaitLeft(clock.Now()), 0);
  EXPECT_TRUE(lock.CheckPIN("2468", clock.Now()));
  EXPECT_EQ(lock.fails, 0);
}

TEST(Lock, CountsSaturateOnAHugeSavedCount) {
  Lock lock;
  lock.fails = std::numeric_limits<int>::max();
  EXPECT_FALSE(lock.CheckPIN("1234567890123", start()));
  EXPECT_EQ(lock.fails, std::numeric_limits<int>::max());
  EXPECT_EQ(lock.WaitLeft(start()), 3600);
}

TEST(Lock, AStoredHashOfAnotherLengthNeverMatches) {
  auto made = NewLock("2468", fixedSalt("0123456789abcdef"), kQuickRounds);
  ASSERT_TRUE(made);
  Lock cut = *made;
  cut.hash.bytes.pop_back();
  EXPECT_FALSE(cut.CheckPIN("2468", start()));
  EXPECT_EQ(cut.fails, 1);

  // The closed lock the service makes of an unreadable file.
  Lock closed;
  closed.salt.bytes = std::string(1, '\0');
  closed.hash.bytes = std::string(1, '\0');
  EXPECT_TRUE(closed.IsSet());
  EXPECT_FALSE(closed.CheckPIN("0000", start()));
}

TEST(LockJson, WritesBase64BytesAndAlwaysTheWait) {
  Lock lock;
  lock.salt.bytes = "0123456789abcdef";
  lock.hash.bytes = std::string(32, '\xff');
  EXPECT_EQ(lock.JSON(), R"({"salt":"MDEyMzQ1Njc4OWFiY2RlZg==","hash":"//////////////////////////////////////////8=",)"
                         R"("wait":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(Lock().JSON(), R"({"wait":"0001-01-01T00:00:00Z"})");
}

TEST(LockJson, ReadsBackWhatItWrote) {
  Lock lock;
  lock.salt.bytes = "0123456789abcdef";
  lock.hash.bytes = std::string(32, '\x01');
  lock.auth = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  lock.authStep = 60'000'000;
  lock.fails = 6;
  lock.wait = base::Time::FromUnix(1'800'000'120);
  lock.recSalt.bytes = "fedcba9876543210";
  lock.recHash.bytes = std::string(32, '\x02');
  auto back = ParseLock(lock.JSON());
  ASSERT_TRUE(back) << back.error().What();
  EXPECT_EQ(back->JSON(), lock.JSON());
  EXPECT_EQ(back->recHash, lock.recHash);
  EXPECT_EQ(back->wait, lock.wait);
  EXPECT_EQ(back->authStep, 60'000'000);
}

TEST(LockJson, ErrorsNeverQuoteTheText) {
  const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  struct Case {
    std::string text;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"auth":")" + secret, "lock: not valid json"},
           {R"({"auth":")" + secret + R"(", "salt":"not base64!"})", "lock: json: salt: base64: bad length"},
           {R"({"auth":")" + secret + R"(", "fails":"many"})", "lock: json: fails: want a whole number, got text"},
       }) {
    auto lock = ParseLock(c.text);
    ASSERT_FALSE(lock) << c.text;
    EXPECT_EQ(lock.error().What(), c.want);
    EXPECT_EQ(lock.error().What().find("GEZD"), std::string::npos);
  }
}

}  // namespace lock_test
}  // namespace windows::rampart
