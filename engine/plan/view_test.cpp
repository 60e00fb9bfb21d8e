#include "engine/plan/view.h"

#include <gtest/gtest.h>

#include "base/json.h"

// The cases below name only the answer fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace engine::plan {
namespace view_test {

constexpr int64_t kGiB = int64_t{1} << 30;
constexpr int64_t kFeb1 = 1769904000;  // 2026-02-01 00:00 UTC

struct Answer {
  std::string month = "January 2026";
  int64_t resets = kFeb1;
  std::string mode = "slow";
  bool helped = false;
  int64_t slowAhead = 0;
  int64_t halfAhead = 0;
  int64_t used = 0;
  int64_t limit = 0;
  std::string state = "ok";
  std::string order;

  std::string Text() const {
    base::json::Value device{{"used", used}, {"limit", limit}, {"state", state}, {"order", order}};
    base::json::Value v{{"month", month},
                        {"resets", resets},
                        {"mode", mode},
                        {"helped", helped},
                        {"slowAhead", slowAhead},
                        {"halfAhead", halfAhead},
                        {"devices", base::json::Value::array({device})}};
    return base::json::Write(v);
  }
};

TEST(Read, UnusableAnswersGiveTheEmptyView) {
  Answer ok;
  ok.used = 5;
  ASSERT_TRUE(Read(ok.Text()).Known);

  Answer zeroReset = ok, negUsed = ok, negLimit = ok;
  zeroReset.resets = 0;
  negUsed.used = -1;
  negLimit.limit = -1;
  const std::string cases[] = {
      "",
      "not json",
      "null",
      "[]",
      R"({"resets":1769904000,"devices":[]})",
      R"({"resets":1769904000})",
      R"({"resets":1769904000,"devices":[{"used":1},{"used":2}]})",
      R"({"resets":1769904000,"devices":[{"used":"many"}]})",
      R"({"resets":1.5,"devices":[{"used":1}]})",
      zeroReset.Text(),
      negUsed.Text(),
      negLimit.Text(),
  };
  for (const auto& text : cases) {
    View v = Read(text);
    EXPECT_EQ(v, View{}) << text;
    EXPECT_EQ(base::json::Encode(v),
              R"({"known":false,"used":0,"limit":0,"state":"","line":"","notice":"","said":"","helped":false,)"
              R"("order":"","slowAhead":"","halfAhead":"","orderLine":""})")
        << text;
  }
}

TEST(Read, Sentences) {
  struct Case {
    const char* name;
    Answer a;
    const char* state;
    const char* line;
    const char* notice;
    const char* said;
  } cases[] = {
      {"near, slowed",
       {.mode = "slow", .used = 15 * kGiB, .limit = 20 * kGiB, .state = "near"},
       "near",
       "15 GB of 20 GB used this month through the VPN. At 20 GB the VPN gets slower until 1 Feb.",
       "Most of this month's VPN data is used: 15 GB of 20 GB. At 20 GB the VPN gets slower until 1 Feb.",
       "January 2026 near"},
      {"near, stopped",
       {.mode = "stop", .used = 15 * kGiB, .limit = 20 * kGiB, .state = "near"},
       "near",
       "15 GB of 20 GB used this month through the VPN. At 20 GB the VPN pauses until 1 Feb.",
       "Most of this month's VPN data is used: 15 GB of 20 GB. At 20 GB the VPN pauses until 1 Feb.",
       "January 2026 near"},
      {"over the device's limit, stopped",
       {.mode = "stop", .used = 21 * kGiB, .limit = 20 * kGiB, .state = "over"},
       "over",
       "This month's VPN data (20 GB) is used up. The VPN passes nothing until 1 Feb. With the VPN switched off, "
       "the internet works as usual.",
       "This month's VPN data (20 GB) is used up. The VPN passes nothing until 1 Feb. With the VPN switched off, "
       "the internet works as usual.",
       "January 2026 over"},
      {"exactly at the limit",
       {.mode = "slow", .used = 20 * kGiB, .limit = 20 * kGiB, .state = "over"},
       "over",
       "This month's VPN data (20 GB) is used up. The VPN is slower until 1 Feb. Messages and light pages still "
       "work.",
       "This month's VPN data (20 GB) is used up. The VPN is slower until 1 Feb. Messages and light pages still "
       "work.",
       "January 2026 over"},
      {"over below the limit: the server's own allowance",
       {.mode = "slow", .used = 2 * kGiB, .limit = 20 * kGiB, .state = "over"},
       "over",
       "The server's VPN data for this month is used up, so the VPN is slower for everyone until 1 Feb. Messages "
       "and light pages still work.",
       "The server's VPN data for this month is used up, so the VPN is slower for everyone until 1 Feb. Messages "
       "and light pages still work.",
       "January 2026 over"},
      {"over without a limit",
       {.mode = "stop", .used = 2 * kGiB, .limit = 0, .state = "over"},
       "over",
       "The server's VPN data for this month is used up, so the VPN passes nothing for everyone until 1 Feb. With "
       "the VPN switched off, the internet works as usual.",
       "The server's VPN data for this month is used up, so the VPN passes nothing for everyone until 1 Feb. With "
       "the VPN switched off, the internet works as usual.",
       "January 2026 over"},
      {"ok without a limit",
       {.used = 1536, .limit = 0, .state = "ok"},
       "ok",
       "1.5 KB used this month through the VPN. No monthly limit is set.",
       "",
       ""},
      {"a state the server invented",
       {.used = 10189, .limit = 0, .state = "weird"},
       "ok",
       "10 KB used this month through the VPN. No monthly limit is set.",
       "",
       ""},
      {"ok with a limit, month ending on the 31st",
       {.resets = 1767139200, .used = 1023, .limit = kGiB, .state = "ok"},  // 2025-12-31 00:00 UTC
       "ok",
       "1023 B of 1 GB used this month through the VPN. A new month starts on 31 Dec.",
       "",
       ""},
  };
  for (const auto& c : cases) {
    View v = Read(c.a.Text());
    ASSERT_TRUE(v.Known) << c.name;
    EXPECT_EQ(v.Used, c.a.used) << c.name;
    EXPECT_EQ(v.Limit, c.a.limit) << c.name;
    EXPECT_EQ(v.State, c.state) << c.name;
    EXPECT_EQ(v.Line, c.line) << c.name;
    EXPECT_EQ(v.Notice, c.notice) << c.name;
    EXPECT_EQ(v.Said, c.said) << c.name;
  }
}

TEST(Read, SpeedOrders) {
  struct Case {
    const char* name;
    Answer a;
    const char* order;
    const char* slow;
    const char* half;
    const char* line;
  } cases[] = {
      {"half",
       {.slowAhead = 256, .halfAhead = 1024, .order = "half"},
       "half",
       "256 kbit/s",
       "1.0 Mbit/s",
       "Half ahead: the VPN is held to 1.0 Mbit/s each way."},
      {"slow",
       {.slowAhead = 256, .halfAhead = 1024, .order = "slow"},
       "slow",
       "256 kbit/s",
       "1.0 Mbit/s",
       "Slow ahead: the VPN is held to 256 kbit/s each way."},
      {"full",
       {.slowAhead = 256, .halfAhead = 1024, .order = "full"},
       "full",
       "256 kbit/s",
       "1.0 Mbit/s",
       "Full ahead: the VPN runs at full speed, with no limit."},
      {"over and slowed",
       {.mode = "slow", .slowAhead = 256, .halfAhead = 1024, .used = 30, .limit = 20, .state = "over", .order = "half"},
       "half",
       "256 kbit/s",
       "1.0 Mbit/s",
       "Half ahead: the VPN is held to 1.0 Mbit/s each way. This month's VPN data is used up, so the VPN is slower "
       "than that until the new month."},
      {"over and stopped",
       {.mode = "stop", .slowAhead = 256, .halfAhead = 1024, .used = 30, .limit = 20, .state = "over", .order = "slow"},
       "slow",
       "256 kbit/s",
       "1.0 Mbit/s",
       "Slow ahead: the VPN is held to 256 kbit/s each way."},
      {"slow equal to half", {.slowAhead = 512, .halfAhead = 512, .order = "half"}, "", "", "", ""},
      {"no slow limit", {.slowAhead = 0, .halfAhead = 512, .order = "half"}, "", "", "", ""},
      {"unknown order", {.slowAhead = 256, .halfAhead = 1024, .order = "ahead"}, "", "", "", ""},
      {"huge limits",
       {.slowAhead = 1, .halfAhead = INT64_MAX, .order = "full"},
       "full",
       "1 kbit/s",
       "73786976294838.2 Mbit/s",
       "Full ahead: the VPN runs at full speed, with no limit."},
  };
  for (const auto& c : cases) {
    View v = Read(c.a.Text());
    ASSERT_TRUE(v.Known) << c.name;
    EXPECT_EQ(v.Order, c.order) << c.name;
    EXPECT_EQ(v.SlowAhead, c.slow) << c.name;
    EXPECT_EQ(v.HalfAhead, c.half) << c.name;
    EXPECT_EQ(v.OrderLine, c.line) << c.name;
  }
}

TEST(Read, KeysWithoutRegardToCaseAndHelpedPassedOn) {
  View v = Read(R"({"RESETS":1769904000,"Helped":true,"devices":[{"USED":2048,"State":"ok"}]})");
  ASSERT_TRUE(v.Known);
  EXPECT_TRUE(v.Helped);
  EXPECT_EQ(v.Line, "2 KB used this month through the VPN. No monthly limit is set.");
}

}  // namespace view_test
}  // namespace engine::plan
