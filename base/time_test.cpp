#include "base/time.h"

#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace time_test {

TEST(Time, ZeroTimeIsYearOne) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(FormatRfc3339(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.Unix(), -62135596800);
  EXPECT_EQ(Time::FromCivil(1, 1, 1, 0, 0, 0), zero);
  EXPECT_LT(zero, Time::FromUnix(0));
}

TEST(Time, CivilRoundTrip) {
  struct Case {
    int64_t unix;
    int offset;
    Civil want;
  } cases[] = {
      {0, 0, {1970, 1, 1, 0, 0, 0, 0, 4}},
      {951782400, 0, {2000, 2, 29, 0, 0, 0, 0, 2}},
      {1781481600, 3600, {2026, 6, 15, 1, 0, 0, 0, 1}},
      {-1, 0, {1969, 12, 31, 23, 59, 59, 0, 3}},
      {1766361600, -5 * 3600, {2025, 12, 21, 19, 0, 0, 0, 7}},
  };
  for (const auto& c : cases) {
    Civil got = Time::FromUnix(c.unix, 0, c.offset).ToCivil();
    EXPECT_EQ(got.year, c.want.year) << c.unix;
    EXPECT_EQ(got.month, c.want.month) << c.unix;
    EXPECT_EQ(got.day, c.want.day) << c.unix;
    EXPECT_EQ(got.hour, c.want.hour) << c.unix;
    EXPECT_EQ(got.weekday, c.want.weekday) << c.unix;
    EXPECT_EQ(Time::FromCivil(got.year, got.month, got.day, got.hour, got.minute, got.second, 0, c.offset).Unix(),
              c.unix);
  }
}

TEST(Time, Rfc3339) {
  Time t = Time::FromUnix(1765787400, 250'000'000, 3600);
  EXPECT_EQ(FormatRfc3339(t), "2025-12-15T09:30:00.25+01:00");
  EXPECT_EQ(FormatRfc3339Utc(t), "2025-12-15T08:30:00.25Z");
  auto back = ParseRfc3339("2025-12-15T09:30:00.25+01:00");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
  EXPECT_EQ(back->Offset(), 3600);
  EXPECT_EQ(*ParseRfc3339("0001-01-01T00:00:00Z"), Time());
  for (const char* bad : {"", "2025-12-15", "2025-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "2025-12-15T09:30:00",
                          "2025-12-15T09:30:00.Z", "2025-12-15T09:30:00Zjunk", "2025-12-15T24:00:00Z"}) {
    EXPECT_FALSE(ParseRfc3339(bad)) << bad;
  }
}

TEST(Time, DayKeyUsesOwnZone) {
  Time t = Time::FromCivil(2026, 3, 1, 23, 30, 0, 0, 0);
  EXPECT_EQ(DayKey(t), "2026-03-01");
  EXPECT_EQ(DayKey(t.In(3600)), "2026-03-02");
}

TEST(Time, DateWordsInOwnZone) {
  struct Case {
    Time t;
    const char* want;
  } cases[] = {
      {Time::FromCivil(2026, 3, 7, 12, 0, 0), "7 Mar 2026"},
      {Time::FromCivil(2026, 12, 31, 23, 30, 0, 0, 0).In(3600), "1 Jan 2027"},
      {Time::FromCivil(987, 5, 20, 0, 0, 0), "20 May 0987"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateWords(c.t), c.want);
  EXPECT_EQ(MonthShort(0), "");
  EXPECT_EQ(MonthShort(13), "");
}

TEST(Time, WhenText) {
  Time now = Time::FromCivil(2026, 12, 14, 22, 0, 0, 0, 3600);  // a Monday
  struct Case {
    Time t;
    const char* want;
  } cases[] = {
      {Time::FromCivil(2026, 12, 14, 23, 5, 0, 0, 3600), "23:05"},
      {Time::FromCivil(2026, 12, 15, 6, 0, 0, 0, 3600), "tomorrow 06:00"},
      {Time::FromCivil(2026, 12, 16, 7, 9, 0, 0, 3600), "Wednesday 07:09"},
      // The same instant written in UTC is still shown in the zone of now.
      {Time::FromCivil(2026, 12, 14, 23, 30, 0, 0, 0), "tomorrow 00:30"},
  };
  for (const auto& c : cases) EXPECT_EQ(WhenText(c.t, now), c.want);
}

TEST(Time, ArithmeticAcrossSeconds) {
  Time t = Time::FromUnix(10, 900'000'000);
  EXPECT_EQ((t + milliseconds(200)).Unix(), 11);
  EXPECT_EQ((t + milliseconds(200)).Nanos(), 100'000'000);
  EXPECT_EQ((t - seconds(11)).Unix(), -1);
  EXPECT_EQ((t - seconds(11)).Nanos(), 900'000'000);
  EXPECT_EQ((t + hours(1)) - t, hours(1));
  EXPECT_EQ(Time::FromCivil(2026, 1, 32, 0, 0, 0), Time::FromCivil(2026, 2, 1, 0, 0, 0));
  EXPECT_EQ(Time::FromCivil(2026, 13, 1, 0, 0, 0), Time::FromCivil(2027, 1, 1, 0, 0, 0));
}

TEST(Time, DifferenceSaturatesInsteadOfOverflowing) {
  Time now = Time::FromUnix(1765787400);
  EXPECT_EQ(now - Time(), Duration::max());
  EXPECT_EQ(Time() - now, Duration::min());
  EXPECT_EQ(Time::FromUnix(0) - Time::FromUnix(-100), seconds(100));
}

// Times read from outside (a request, a file, a peer) may sit at the ends of 64 bits: making
// them, moving them and showing them must neither overflow nor lose their order.
TEST(Time, ExtremeTimesSaturateInsteadOfOverflowing) {
  constexpr int64_t hi = std::numeric_limits<int64_t>::max(), lo = std::numeric_limits<int64_t>::min();
  const Time now = Time::FromUnix(1765787400);
  const Time late = Time::FromUnix(hi, 999'999'999, 3600), early = Time::FromUnix(lo, -999'999'999, -3600);
  struct Case {
    const char* name;
    Time t;
  };
  const Case cases[] = {
      {"latest", late},
      {"earliest", early},
      {"latest moved on", late + Duration::max()},
      {"earliest moved back", early - Duration::max()},
      {"earliest moved back by the least duration", early + Duration::min()},
      {"huge year", Time::FromCivil(hi, 12, 31, 23, 59, 59)},
      {"huge negative year", Time::FromCivil(lo, 1, 1, 0, 0, 0)},
      {"huge month", Time::FromCivil(2026, std::numeric_limits<int>::max(), 1, 0, 0, 0)},
      {"latest in another zone", late.In(-43200)},
  };
  for (const auto& c : cases) {
    Civil civil = c.t.ToCivil();
    EXPECT_GE(civil.month, 1) << c.name;
    EXPECT_FALSE(FormatRfc3339(c.t).empty()) << c.name;
    EXPECT_FALSE(DayKey(c.t.StartOfDay()).empty()) << c.name;
    (void)(c.t - now);
    (void)(now - c.t);
  }
  EXPECT_GT(late, now);
  EXPECT_LT(early, now);
  EXPECT_EQ(late + hours(1), late + hours(2)) << "saturated at the end";
  EXPECT_EQ(late - early, Duration::max());
  EXPECT_EQ(early - late, Duration::min());
  EXPECT_EQ(Time::FromUnix(hi) - Time::FromUnix(lo), Duration::max());
}

TEST(FakeClock, StandsStillUntilMoved) {
  FakeClock clock(Time::FromUnix(100));
  EXPECT_EQ(clock.Now().Unix(), 100);
  clock.Advance(seconds(5));
  EXPECT_EQ(clock.Now().Unix(), 105);
}

}  // namespace time_test
}  // namespace base
