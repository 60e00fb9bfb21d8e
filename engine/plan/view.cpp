#include "engine/plan/view.h"

#include <limits>

#include "base/json.h"
#include "base/time.h"
#include "engine/plan/format.h"

namespace engine::plan {
namespace {

struct Device {
  int64_t used = 0;
  int64_t limit = 0;
  std::string state;
  std::string order;
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("used", &Device::used), Field("limit", &Device::limit), Field("state", &Device::state),
                      Field("order", &Device::order)};
  }
};

struct Answer {
  std::string month;
  int64_t resets = 0;
  std::string mode;
  bool helped = false;
  int64_t slowAhead = 0;
  int64_t halfAhead = 0;
  base::List<Device> devices;
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("month", &Answer::month),         Field("resets", &Answer::resets),
                      Field("mode", &Answer::mode),           Field("helped", &Answer::helped),
                      Field("slowAhead", &Answer::slowAhead), Field("halfAhead", &Answer::halfAhead),
                      Field("devices", &Answer::devices)};
  }
};

// The words that differ between a plan that stops the VPN and one that slows it.
struct Words {
  const char* verb;
  const char* coming;
  const char* tail;
};

Words wordsFor(std::string_view mode) {
  if (mode == "stop") return {"passes nothing", "pauses", " With the VPN switched off, the internet works as usual."};
  return {"is slower", "gets slower", " Messages and light pages still work."};
}

// "1 Feb": the UTC day the next month starts.
std::string dayText(int64_t unixSeconds) {
  base::Civil c = base::Time::FromUnix(unixSeconds).ToCivil();
  return std::to_string(c.day) + " " + std::string(base::MonthShort(c.month));
}

std::string fill(const char* fmt, std::initializer_list<std::string_view> parts) {
  std::string out;
  auto next = parts.begin();
  for (const char* p = fmt; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's' && next != parts.end()) {
      out += *next++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// kbit/s to bytes per second, held at the largest count rather than overflowing.
int64_t kbitToBytes(int64_t kbit) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  return kbit > kMax / 125 ? kMax : kbit * 125;
}

void chooseLines(View& v, const Answer& a, const Device& d) {
  Words w = wordsFor(a.mode);
  std::string date = dayText(a.resets);
  std::string used = Pretty(d.used);
  std::string limit = Pretty(d.limit);
  if (d.state == "over") {
    if (d.limit > 0 && d.used >= d.limit) {
      v.Line = fill("This month's VPN data (%s) is used up. The VPN %s until %s.%s", {limit, w.verb, date, w.tail});
    } else {
      v.Line = fill("The server's VPN data for this month is used up, so the VPN %s for everyone until %s.%s",
                    {w.verb, date, w.tail});
    }
    v.Notice = v.Line;
  } else if (d.state == "near") {
    v.Line = fill("%s of %s used this month through the VPN. At %s the VPN %s until %s.",
                  {used, limit, limit, w.coming, date});
    v.Notice = fill("Most of this month's VPN data is used: %s of %s. At %s the VPN %s until %s.",
                    {used, limit, limit, w.coming, date});
  } else {
    v.State = "ok";
    if (d.limit <= 0) {
      v.Line = fill("%s used this month through the VPN. No monthly limit is set.", {used});
    } else {
      v.Line = fill("%s of %s used this month through the VPN. A new month starts on %s.", {used, limit, date});
    }
  }
}

void chooseOrder(View& v, const Answer& a, const Device& d) {
  bool known = d.order == "full" || d.order == "half" || d.order == "slow";
  if (!known || a.slowAhead <= 0 || a.slowAhead >= a.halfAhead) return;
  v.Order = d.order;
  v.SlowAhead = Rate(kbitToBytes(a.slowAhead));
  v.HalfAhead = Rate(kbitToBytes(a.halfAhead));
  if (d.order == "half") {
    v.OrderLine = fill("Half ahead: the VPN is held to %s each way.", {v.HalfAhead});
  } else if (d.order == "slow") {
    v.OrderLine = fill("Slow ahead: the VPN is held to %s each way.", {v.SlowAhead});
  } else {
    v.OrderLine = "Full ahead: the VPN runs at full speed, with no limit.";
  }
  if (d.state == "over" && a.mode != "stop") {
    v.OrderLine += " This month's VPN data is used up, so the VPN is slower than that until the new month.";
  }
}

}  // namespace

View Read(std::string_view answer) {
  auto a = base::json::Decode<Answer>(answer);
  if (!a || a->devices.size() != 1 || a->resets < 1) return {};
  const Device& d = a->devices[0];
  if (d.used < 0 || d.limit < 0) return {};

  View v;
  v.Known = true;
  v.Used = d.used;
  v.Limit = d.limit;
  v.State = d.state;
  v.Helped = a->helped;
  chooseLines(v, *a, d);
  if (!v.Notice.empty()) v.Said = a->month + " " + v.State;
  chooseOrder(v, *a, d);
  return v;
}

}  // namespace engine::plan
