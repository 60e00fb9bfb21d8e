#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

using Duration = std::chrono::nanoseconds;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// A calendar date and time of day as seen in some zone.
struct Civil {
  int64_t year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nano = 0;
  int weekday = 1;  // 1 Monday .. 7 Sunday
};

// An instant with the fixed zone offset it is shown in. Seconds are counted from
// 0001-01-01T00:00:00Z, so the zero time (year 1) needs no special case. Making and moving a
// time saturates about 31 million years either side instead of overflowing, so a time read
// from outside can do no harm in arithmetic. Comparison and arithmetic look at the instant
// only, never at the zone.
class Time {
 public:
  Time() = default;  // the zero time, 0001-01-01T00:00:00Z

  static Time FromUnix(int64_t seconds, int32_t nanos = 0, int offsetSeconds = 0);
  static Time FromUnixNanos(int64_t nanos);
  // The given local date and time in the zone offsetSeconds east of UTC. Out-of-range
  // fields are normalised (day 32 of January is 1 February).
  static Time FromCivil(int64_t year, int month, int day, int hour, int minute, int second, int nano = 0,
                        int offsetSeconds = 0);

  bool IsZero() const { return secs_ == 0 && nanos_ == 0; }
  int64_t Unix() const;
  int32_t Nanos() const { return nanos_; }
  int Offset() const { return offset_; }

  // The same instant shown in another zone.
  Time In(int offsetSeconds) const;
  Time Utc() const { return In(0); }
  Civil ToCivil() const;
  // 00:00 of this time's date in its own zone.
  Time StartOfDay() const;

  Time operator+(Duration d) const;
  Time operator-(Duration d) const { return *this + (-d); }
  Time& operator+=(Duration d) { return *this = *this + d; }
  // Saturates at the ends of Duration (about 292 years either way).
  Duration operator-(Time other) const;
  bool operator==(const Time& o) const { return secs_ == o.secs_ && nanos_ == o.nanos_; }
  auto operator<=>(const Time& o) const {
    if (auto c = secs_ <=> o.secs_; c != 0) return c;
    return nanos_ <=> o.nanos_;
  }

 private:
  int64_t secs_ = 0;    // since 0001-01-01T00:00:00Z
  int32_t nanos_ = 0;   // 0..999999999
  int32_t offset_ = 0;  // seconds east of UTC, for display only
};

// RFC 3339 with the time's own offset and fractional seconds without trailing zeros,
// as "2026-12-15T08:30:00.25+01:00" or "...Z" for UTC.
std::string FormatRfc3339(Time t);
// The same, always in UTC.
std::string FormatRfc3339Utc(Time t);
// RFC 3339 as above, for a failing comparison in a test.
std::ostream& operator<<(std::ostream& out, const Time& t);
Result<Time> ParseRfc3339(std::string_view text);

// The local date of t as "YYYY-MM-DD".
std::string DayKey(Time t);
// "HH:MM" on a 24-hour clock, in t's own zone.
std::string HourMinute(Time t);
// When t is shown to the user relative to now (both in the same zone): "HH:MM" today,
// "tomorrow HH:MM" the next day, or the weekday name and a blank before it for later days.
std::string WhenText(Time t, Time now);
// "Monday" .. "Sunday" for 1 .. 7.
std::string_view WeekdayName(int weekday);
// "Jan" .. "Dec" for 1 .. 12; empty for any other number.
std::string_view MonthShort(int month);
// t's date in its own zone as "7 Mar 2026": the day without a leading zero, the month's short
// name and the year.
std::string DateWords(Time t);

// Where time comes from. Nothing reads the system clock except through a Clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
  // Waits for the span (a fake clock moves on by it instead).
  virtual void Sleep(Duration d) const = 0;
};

// The machine's clock in the machine's local zone.
class SystemClock final : public Clock {
 public:
  Time Now() const override;
  void Sleep(Duration d) const override;
};

// A clock for tests: it stands still until told otherwise.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Time start = Time::FromCivil(2026, 1, 5, 12, 0, 0)) : now_(start) {}
  Time Now() const override;
  void Sleep(Duration d) const override;
  void Set(Time t);
  void Advance(Duration d);

 private:
  mutable std::mutex mu_;
  mutable Time now_;
};

}  // namespace base
