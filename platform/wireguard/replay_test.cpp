#include "platform/wireguard/replay.h"

#include <gtest/gtest.h>

#include "platform/wireguard/tai64n.h"

namespace platform::wireguard {
namespace replay_test {

constexpr uint64_t kLimit = ~uint64_t{0} - (uint64_t{1} << 13);
constexpr uint64_t W = ReplayWindow::kWindowSize;

TEST(ReplayWindow, AcceptsEachCounterOnceInsideTheWindow) {
  // Steps applied in order to one window, with the expected answer for each.
  struct Step {
    uint64_t counter;
    bool accepted;
  } steps[] = {
      {0, true},         {0, false},         {1, true},          {1, false},          {9, true},
      {8, true},         {9, false},         {W + 9, true},  // 9 is now exactly W behind
      {9, false},        {10, true},         {8, false},         {W + 8, true},       {W + 9, false},
      {3 * W, true},     {2 * W, true},      {2 * W - 1, false}, {4 * W + 5, true},   {3 * W, false},
      {4 * W + 4, true}, {kLimit - 1, true}, {kLimit, false},    {kLimit - 1, false}, {kLimit - 2, true},
  };
  ReplayWindow w;
  for (const auto& s : steps) EXPECT_EQ(w.Accept(s.counter, kLimit), s.accepted) << s.counter;
}

TEST(ReplayWindow, LateCountersAcrossBlockWrapAround) {
  ReplayWindow w;
  // Counters arrive out of order across many blocks; each is taken once.
  for (uint64_t c = 0; c < 3 * W; c += 2) ASSERT_TRUE(w.Accept(c, kLimit)) << c;
  for (uint64_t c = 2 * W + 1; c < 3 * W; c += 2) ASSERT_TRUE(w.Accept(c, kLimit)) << c;
  for (uint64_t c = 2 * W; c < 3 * W; ++c) ASSERT_FALSE(w.Accept(c, kLimit)) << c;
  w.Reset();
  EXPECT_TRUE(w.Accept(0, kLimit));
}

TEST(Tai64n, BigEndianFromTheTaiBaseWithWhitenedNanoseconds) {
  auto t = Tai64n(base::Time::FromUnix(0x01020304, 0x3abcdef0));
  Timestamp want = {0x40, 0, 0, 0, 0x01, 0x02, 0x03, 0x0e, 0x3a, 0, 0, 0};
  EXPECT_EQ(t, want);
  EXPECT_TRUE(After(Tai64n(base::Time::FromUnix(100, 0)), Tai64n(base::Time::FromUnix(99, 999000000))));
  // Stamps within one whitening step are equal, so a quick resend is not "newer".
  EXPECT_FALSE(After(Tai64n(base::Time::FromUnix(100, 1000)), Tai64n(base::Time::FromUnix(100, 0))));
}

}  // namespace replay_test
}  // namespace platform::wireguard
