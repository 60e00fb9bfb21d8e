#include "windows/svc/pwned_range.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/http/curl_client.h"
#include "platform/http/tls_loopback_server.h"
#include "windows/core/core.h"
#include "windows/core/pwned.h"
#include "windows/core/testing/test_host.h"

namespace windows::svc {
namespace pwned_range_test {

using platform::http::testing::TlsLoopbackServer;
using Send = std::function<bool(std::string_view)>;

const base::SystemClock systemClock;

TlsLoopbackServer::Handler answer(std::string bytes) {
  return [bytes = std::move(bytes)](const std::string&, const Send& send, std::stop_token) { send(bytes); };
}

std::string ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// The request's head without the line endings' CR, for comparing.
std::vector<std::string> headLines(const std::string& request) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < request.size()) {
    size_t end = request.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    lines.push_back(request.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The check end to end: the core hashes, only the prefix travels over HTTPS with padding
// asked for, and the padded answer is searched here.
TEST(PwnedRange, OnlyThePrefixLeavesAndPaddingIsAskedFor) {
  const std::string password = "password";
  TlsLoopbackServer server(
      answer(ok("003D68EB55068C33ACE09247EE4C639306B:3\r\n"
                "1e4c9b93f3f0682250b6cf8331b7ee68fd8:9659365\r\n"
                "01330C689E5D64F660D6947A93AD634EF8F:0\r\n")));
  core::testing::TestHost t;
  core::Host h = t.Make();
  BindPwnedRange(h, std::make_shared<platform::http::CurlClient>(systemClock, server.Authority()),
                 std::make_shared<base::SystemClock>(), server.Base());
  auto c = core::Core::New(std::move(h));
  core::Request request;
  request.Op = "pwCheck";
  request.Text = password;
  core::Reply r = c->Handle(request);
  EXPECT_TRUE(r.OK) << r.Words;
  EXPECT_EQ(r.Pwned, 9659365);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::string> lines = headLines(requests[0]);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "GET /range/5BAA6 HTTP/1.1");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Add-Padding: true"), lines.end()) << requests[0];
  EXPECT_NE(std::find(lines.begin(), lines.end(), "User-Agent: Corvane"), lines.end()) << requests[0];
  const std::string suffix = core::PwnedPrefix(password).suffix;
  for (std::string_view secret :
       {std::string_view(password), std::string_view(suffix), std::string_view(suffix).substr(0, 8)}) {
    EXPECT_EQ(requests[0].find(secret), std::string::npos) << secret;
  }
}

TEST(PwnedRange, APrefixThatIsNotARangeMakesNoRequest) {
  TlsLoopbackServer server(answer(ok("")));
  platform::http::CurlClient client(systemClock, server.Authority());
  for (std::string_view prefix : {"5baa6", "5BAA61", "5BAA", "5BAG6", "", "5BA/6", "../x"}) {
    auto r = PwnedRange(client, systemClock, server.Base(), prefix);
    ASSERT_FALSE(r.has_value()) << prefix;
    EXPECT_EQ(r.error().What(), "not a range") << prefix;
  }
  EXPECT_EQ(server.Connections(), 0);
}

TEST(PwnedRange, AnswersButAWholeSuccessAreErrors) {
  struct Case {
    std::string name;
    std::string answer;
    std::string body;   // when it succeeds
    std::string error;  // empty: it succeeds
  } cases[] = {
      {"a whole answer", ok("ABC:1\r\n"), "ABC:1\r\n", ""},
      {"exactly at the cap", ok(std::string(kRangeCap, 'a')), std::string(kRangeCap, 'a'), ""},
      {"past the cap", ok(std::string(kRangeCap + 1, 'a')), "", "range answer longer than 1048576 bytes"},
      {"a refusal", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy", "", "503 Service Unavailable"},
      {"a refusal without a reason", "HTTP/1.1 429\r\nContent-Length: 0\r\n\r\n", "", "429"},
      {"a redirect", "HTTP/1.1 301 Moved Permanently\r\nLocation: https://example.org/\r\nContent-Length: 0\r\n\r\n",
       "", "301 Moved Permanently"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsLoopbackServer server(answer(c.answer));
    platform::http::CurlClient client(systemClock, server.Authority());
    auto r = PwnedRange(client, systemClock, server.Base(), "ABCDE");
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().What();
      EXPECT_EQ(*r, c.body);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().What(), c.error);
    }
  }
}

// A clock at which the first reading is the start and every later one is 29.8 seconds on, so
// the 30-second limit set at the start has 200 ms left when the client starts.
class LateClock final : public base::Clock {
 public:
  base::Time Now() const override { return readings_++ == 0 ? start_ : start_ + base::milliseconds(29800); }
  void Sleep(base::Duration) const override {}

 private:
  base::Time start_ = base::Time::FromCivil(2026, 1, 5, 12, 0, 0);
  mutable std::atomic<int> readings_ = 0;
};

TEST(PwnedRange, TheWholeExchangeEndsAtThirtySeconds) {
  TlsLoopbackServer server([](const std::string&, const Send& send, std::stop_token stop) {
    send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nABC");
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  LateClock clock;
  platform::http::CurlClient client(clock, server.Authority());
  auto r = PwnedRange(client, clock, server.Base(), "ABCDE");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().IsTimeout()) << r.error().What();
}

TEST(PwnedRange, TheHookNeedsAClientAndAService) {
  auto client = std::make_shared<platform::http::CurlClient>(systemClock);
  auto clock = std::make_shared<base::SystemClock>();
  struct Case {
    std::string name;
    bool client;
    std::string base;
  } cases[] = {
      {"both", true, "https://range.example"}, {"no service", true, ""}, {"no client", false, "https://range.example"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::Host h;
    BindPwnedRange(h, c.client ? client : nullptr, clock, c.base);
    EXPECT_EQ(static_cast<bool>(h.PwnedRange), c.client && !c.base.empty());
  }
}

}  // namespace pwned_range_test
}  // namespace windows::svc
