#include <gtest/gtest.h>

#include <vector>

#include "windows/rampart/lock.h"

namespace windows::rampart {
namespace lock_recovery_test {

// A lock hashing at a low work factor: these tests check the codes, not the hash.
Lock quickLock() {
  Lock lock;
  lock.rounds = 1000;
  return lock;
}

base::Time start() { return base::Time::FromUnix(1'800'000'000); }

// Gives out the listed byte strings one call after another; a missing one fails.
RandomSource scripted(std::vector<std::string> answers) {
  auto next = std::make_shared<size_t>(0);
  return [answers, next](size_t size) -> base::Result<std::string> {
    if (*next >= answers.size()) return base::Fail("no entropy");
    std::string out = answers[(*next)++];
    out.resize(size, '\0');
    return out;
  };
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(Recovery, PicksEachCharacterByTheLowFiveBitsOfOneByte) {
  struct Case {
    std::string random;
    std::string code;
  };
  for (const auto& c : std::vector<Case>{
           // Indices 0 to 15 and 16 to 31, each byte with other high bits set.
           {bytes({0x00, 0x21, 0x42, 0x63, 0x84, 0xa5, 0xc6, 0xe7, 0x08, 0x29, 0x4a, 0x6b, 0x8c, 0xad, 0xce, 0xef}),
            "ABCD-EFGH-JKLM-NPQR"},
           {bytes({0x10, 0x31, 0x52, 0x73, 0x94, 0xb5, 0xd6, 0xf7, 0x18, 0x39, 0x5a, 0x7b, 0x9c, 0xbd, 0xde, 0xff}),
            "STUV-WXYZ-2345-6789"},
       }) {
    Lock lock = quickLock();
    auto code = lock.NewRecovery(scripted({c.random, "0123456789abcdef"}));
    ASSERT_TRUE(code) << code.error().What();
    EXPECT_EQ(*code, c.code);
    EXPECT_EQ(lock.recSalt.bytes, "0123456789abcdef");
    EXPECT_EQ(lock.recHash.bytes.size(), 32u);
  }
}

TEST(Recovery, AFailingRandomSourceChangesNothing) {
  for (size_t good : {0, 1}) {  // fails for the code's bytes, then for the salt
    Lock lock = quickLock();
    lock.recSalt.bytes = "old salt";
    lock.recHash.bytes = "old hash";
    std::vector<std::string> answers(good, std::string(16, 'x'));
    auto code = lock.NewRecovery(scripted(answers));
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().What(), "random: no entropy");
    EXPECT_EQ(lock.recSalt.bytes, "old salt");
    EXPECT_EQ(lock.recHash.bytes, "old hash");
  }
}

TEST(Recovery, CleanKeepsOnlyTheAlphabetInCapitals) {
  struct Case {
    std::string typed;
    std::string clean;
  };
  for (const auto& c : std::vector<Case>{
           {"ABCD-EFGH-JKLM-NPQR", "ABCDEFGHJKLMNPQR"},
           {" abcd efgh\tjklm npqr ", "ABCDEFGHJKLMNPQR"},
           {"I O i o 0 1 -_.", ""},
           {"st\xc3\xa9uv", "STUV"},  // an accented letter is not in the alphabet
           {"z9y8", "Z9Y8"},
       }) {
    EXPECT_EQ(CleanRecovery(c.typed), c.clean) << c.typed;
  }
}

TEST(Recovery, CheckTakesTheCodeAsPeopleTypeIt) {
  Lock lock = quickLock();
  auto code =
      lock.NewRecovery(scripted({bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), "0123456789abcdef"}));
  ASSERT_TRUE(code);
  ASSERT_EQ(*code, "ABCD-EFGH-JKLM-NPQR");
  struct Case {
    std::string typed;
    bool right;
  };
  for (const auto& c : std::vector<Case>{
           {"abcd-efgh-jklm-npqr", true},
           {"ABCD EFGH JKLM NPQR", true},
           {"ABCDEFGHJKLMNPQR", true},
           {"ABCD-EFGH-JKLM-NPQ", false},    // a character missing: wrong without hashing
           {"ABCD-EFGH-JKLM-NPQRS", false},  // one too many
       }) {
    int before = lock.fails;
    EXPECT_EQ(lock.CheckRecovery(c.typed, start()), c.right) << c.typed;
    EXPECT_EQ(lock.fails, c.right ? 0 : before + 1) << c.typed;
  }
}

TEST(Recovery, ACheckWithoutARecoveryHashIsAWrongTry) {
  Lock lock = quickLock();
  EXPECT_FALSE(lock.CheckRecovery("ABCD-EFGH-JKLM-NPQR", start()));
  EXPECT_EQ(lock.fails, 1);
}

}  // namespace lock_recovery_test
}  // namespace windows::rampart
