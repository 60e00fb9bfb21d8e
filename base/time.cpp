#include "base/time.h"

#include <cstdio>
#include <algorithm>
#include <ctime>
#include <ostream>
#include <limits>
#include <thread>

namespace base {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
// Seconds from 0001-01-01 to 1970-01-01.
constexpr int64_t kUnixEpoch = 62'135'596'800;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The seconds a Time may hold, about 31 million years either side of year 1: far beyond any
// real instant, yet small enough that every civil-date step on them stays inside 64 bits.
constexpr int64_t kMaxSeconds = 1'000'000'000'000'000;

int64_t clampSeconds(__int128 s) {
  return s < -kMaxSeconds ? -kMaxSeconds : s > kMaxSeconds ? kMaxSeconds : static_cast<int64_t>(s);
}

std::string twoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// Reads exactly n digits at text[pos].
bool digits(std::string_view text, size_t pos, size_t n, int& out) {
  if (pos + n > text.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

int daysInMonth(int64_t y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

}  // namespace

Time Time::FromUnix(int64_t seconds, int32_t nanos, int offsetSeconds) {
  Time t;
  int64_t extra = floorDiv(nanos, kNanosPerSecond);
  t.secs_ = clampSeconds(static_cast<__int128>(seconds) + extra + kUnixEpoch);
  t.nanos_ = static_cast<int32_t>(nanos - extra * kNanosPerSecond);
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::FromUnixNanos(int64_t nanos) {
  return FromUnix(floorDiv(nanos, kNanosPerSecond),
                  static_cast<int32_t>(nanos - floorDiv(nanos, kNanosPerSecond) * kNanosPerSecond));
}

Time Time::FromCivil(int64_t year, int month, int day, int hour, int minute, int second, int nano, int offsetSeconds) {
  // Normalise the month first so that daysFromCivil sees 1..12.
  int64_t m0 = int64_t{month} - 1;
  // Years beyond what a Time holds saturate before the day count could overflow.
  constexpr int64_t kMaxYears = kMaxSeconds / (366 * kSecondsPerDay) + 1;
  year = std::clamp<int64_t>(year, -kMaxYears, kMaxYears) + floorDiv(m0, 12);
  m0 -= floorDiv(m0, 12) * 12;
  int64_t days = daysFromCivil(year, m0 + 1, 1) + (int64_t{day} - 1);
  __int128 local = static_cast<__int128>(days) * kSecondsPerDay + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  return FromUnix(clampSeconds(local - offsetSeconds), nano, offsetSeconds);
}

int64_t Time::Unix() const { return secs_ - kUnixEpoch; }

Time Time::In(int offsetSeconds) const {
  Time t = *this;
  t.offset_ = offsetSeconds;
  return t;
}

Civil Time::ToCivil() const {
  int64_t local = Unix() + offset_;
  int64_t days = floorDiv(local, kSecondsPerDay);
  int64_t secOfDay = local - days * kSecondsPerDay;
  Civil c;
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secOfDay / 3600);
  c.minute = static_cast<int>(secOfDay / 60 % 60);
  c.second = static_cast<int>(secOfDay % 60);
  c.nano = nanos_;
  // 1970-01-01 was a Thursday (4).
  c.weekday = static_cast<int>(((days % 7) + 7 + 3) % 7) + 1;
  return c;
}

Time Time::StartOfDay() const {
  Civil c = ToCivil();
  return FromCivil(c.year, c.month, c.day, 0, 0, 0, 0, offset_);
}

// In 128 bits: the seconds of the least Duration do not fit back into nanoseconds in 64.
Time Time::operator+(Duration d) const {
  __int128 total = static_cast<__int128>(d.count()) + nanos_;
  __int128 s = total / kNanosPerSecond, rest = total % kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --s;
  }
  Time t = *this;
  t.secs_ = clampSeconds(t.secs_ + s);
  t.nanos_ = static_cast<int32_t>(rest);
  return t;
}

Duration Time::operator-(Time other) const {
  // Instants more than about 292 years apart do not fit a Duration: the answer saturates.
  __int128 ns = (static_cast<__int128>(secs_) - other.secs_) * kNanosPerSecond + (nanos_ - other.nanos_);
  constexpr auto lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  return Duration(ns < lo ? lo : ns > hi ? hi : static_cast<int64_t>(ns));
}

std::string FormatRfc3339(Time t) {
  Civil c = t.ToCivil();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  std::string out = buf;
  if (c.nano != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", c.nano);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  int off = t.Offset();
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
  return out + buf;
}

std::string FormatRfc3339Utc(Time t) { return FormatRfc3339(t.Utc()); }

std::ostream& operator<<(std::ostream& out, const Time& t) { return out << FormatRfc3339(t); }

Result<Time> ParseRfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return Fail("time: not RFC 3339");
  }
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || se > 59) {
    return Fail("time: out of range");
  }
  size_t pos = 19;
  int nano = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n < 9) nano = nano * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return Fail("time: not RFC 3339");
    for (int i = n; i < 9; ++i) nano *= 10;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return Fail("time: bad zone offset");
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return Fail("time: missing zone");
  }
  if (pos != s.size()) return Fail("time: extra text after time");
  return Time::FromCivil(y, mo, d, h, mi, se, nano, offset);
}

std::string DayKey(Time t) {
  Civil c = t.ToCivil();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(c.year), c.month, c.day);
  return buf;
}

std::string HourMinute(Time t) {
  Civil c = t.ToCivil();
  return twoDigits(c.hour) + ":" + twoDigits(c.minute);
}

std::string_view WeekdayName(int weekday) {
  static constexpr std::string_view names[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                               "Friday", "Saturday", "Sunday"};
  if (weekday < 1 || weekday > 7) return "";
  return names[weekday - 1];
}

std::string_view MonthShort(int month) {
  static constexpr std::string_view names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return "";
  return names[month - 1];
}

std::string DateWords(Time t) {
  Civil c = t.ToCivil();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d %s %04lld", c.day, std::string(MonthShort(c.month)).c_str(),
                static_cast<long long>(c.year));
  return buf;
}

std::string WhenText(Time t, Time now) {
  t = t.In(now.Offset());
  Civil a = t.ToCivil();
  Civil b = now.ToCivil();
  int64_t days = daysFromCivil(a.year, a.month, a.day) - daysFromCivil(b.year, b.month, b.day);
  std::string clock = HourMinute(t);
  if (days == 1) return "tomorrow " + clock;
  if (days > 1) return std::string(WeekdayName(a.weekday)) + " " + clock;
  return clock;
}

void SystemClock::Sleep(Duration d) const {
  if (d > Duration(0)) std::this_thread::sleep_for(d);
}

Time SystemClock::Now() const {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  Time t = Time::FromUnixNanos(ns.count());
  std::time_t secs = static_cast<std::time_t>(t.Unix());
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &secs);
  std::tm utc{};
  gmtime_s(&utc, &secs);
  int offset = static_cast<int>(std::difftime(std::mktime(&local), std::mktime(&utc)));
#else
  localtime_r(&secs, &local);
  int offset = static_cast<int>(local.tm_gmtoff);
#endif
  return t.In(offset);
}

Time FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void FakeClock::Set(Time t) {
  std::lock_guard lock(mu_);
  now_ = t;
}

// Sleeping on a fake clock moves it on, so waits cost no real time in tests.
void FakeClock::Sleep(Duration d) const {
  std::lock_guard lock(mu_);
  if (d > Duration(0)) now_ += d;
}

void FakeClock::Advance(Duration d) {
  std::lock_guard lock(mu_);
  now_ += d;
}

}  // namespace base
