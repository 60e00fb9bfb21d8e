#include "windows/clean/fingerprint.h"

#include <gtest/gtest.h>

#include "platform/test_pc.h"

namespace windows::clean {
namespace fingerprint_test {

// Bytes that are not all alike, longer than three of the fingerprint's 64 KiB read blocks.
std::string sample() {
  std::string s(200003, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return s;
}

TEST(Fingerprint, AFileReadInBlocksHasTheFingerprintOfItsBytes) {
  platform::testing::TestPc t;
  const std::string bytes = sample();
  t.Write("C:\\f.bin", bytes);
  EXPECT_EQ(*Fingerprint(t.Disk(), "C:\\f.bin"), FingerprintOf(bytes));
  EXPECT_EQ(*Fingerprint(t.Disk(), "C:\\f.bin", 4096), FingerprintOf(bytes.substr(0, 4096)));
  EXPECT_EQ(*Fingerprint(t.Disk(), "C:\\f.bin", 65536 + 100), FingerprintOf(bytes.substr(0, 65636)));
  EXPECT_EQ(*Fingerprint(t.Disk(), "C:\\f.bin", bytes.size() + 1), FingerprintOf(bytes));
  EXPECT_FALSE(Fingerprint(t.Disk(), "C:\\missing").has_value());
}

TEST(Fingerprint, OneChangedByteAnywhereChangesIt) {
  const std::string bytes = sample();
  const uint64_t whole = FingerprintOf(bytes);
  // The first and last byte of a stripe, of a read block and of the whole.
  for (size_t at : {size_t{0}, size_t{31}, size_t{32}, size_t{4095}, size_t{65535}, size_t{65536}, size_t{200000},
                    bytes.size() - 1}) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    EXPECT_NE(FingerprintOf(changed), whole) << "byte " << at;
  }
}

TEST(Fingerprint, TheLengthCountsEvenInZeros) {
  struct Case {
    std::string a, b;
  };
  const Case cases[] = {
      {"", std::string(1, '\0')},
      {std::string(32, '\0'), std::string(64, '\0')},
      {std::string(31, '\0'), std::string(33, '\0')},
      {"abc", std::string("abc\0", 4)},
  };
  for (const auto& c : cases) EXPECT_NE(FingerprintOf(c.a), FingerprintOf(c.b)) << c.a.size() << " and " << c.b.size();
}

}  // namespace fingerprint_test
}  // namespace windows::clean
