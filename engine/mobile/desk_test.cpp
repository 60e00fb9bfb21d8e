#include "engine/mobile/desk.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "engine/mobile/answers.h"
#include "engine/mobile/testing_service.h"
#include "platform/tcp_stream.h"

namespace engine::mobile {
namespace desk_test {

using testing::HeaderOf;
using testing::Reply;
using testing::Service;
using testing::Target;

const base::SystemClock systemClock;

Desk deskFor(const Service& service) {
  auto desk = Desk::Make(service.Address(), platform::TcpDialer(systemClock), systemClock);
  EXPECT_TRUE(desk.has_value());
  return std::move(*desk);
}

TEST(Desk, TakesOnlyNumericAddressAndPort) {
  auto dial = platform::TcpDialer(systemClock);
  EXPECT_TRUE(Desk::Make("10.8.0.1:8443", dial, systemClock));
  EXPECT_TRUE(Desk::Make("[fd00::1]:8443", dial, systemClock));
  for (const char* bad : {"", "10.8.0.1", "admin.example:8443", "fd00::1:8443", "http://10.8.0.1:8443"})
    EXPECT_FALSE(Desk::Make(bad, dial, systemClock)) << bad;
}

TEST(DeskAsk, AnswersByteExact) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::string reply;
    std::string want;
  };
  const Case cases[] = {
      {"ok", "GET", "/usage", Reply(200, R"({"month":"2026-12"})"),
       R"({"body":"{\"month\":\"2026-12\"}","code":200,"ok":true})"},
      {"refusal keeps code and body", "POST", "/report", Reply(403, R"({"Error":"removed"})"),
       R"({"body":"{\"Error\":\"removed\"}","code":403,"ok":false})"},
      {"not found", "GET", "/profile", Reply(404, "gone"), R"({"body":"gone","code":404,"ok":false})"},
      {"redirect is the answer", "GET", "/usage", Reply(302, "", "Location: http://127.0.0.1:1/elsewhere\r\n"),
       R"({"body":"","code":302,"ok":false})"},
      {"no answer read", "GET", "/usage", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", std::string(kAskFailed)},
      {"not http", "GET", "/usage", "garbage\r\n\r\n", std::string(kAskFailed)},
  };
  for (const Case& c : cases) {
    Service service;
    service.On(c.path, c.reply);
    EXPECT_EQ(deskFor(service).Ask(c.method, c.path, "{}"), c.want) << c.name;
  }
}

TEST(DeskAsk, PostCarriesJsonAndGetCarriesNothing) {
  Service service;
  service.On("/order", Reply(200, "{}"));
  service.On("/usage", Reply(200, "{}"));
  Desk desk = deskFor(service);
  desk.Ask("POST", "/order", R"({"order":"half"})");
  desk.Ask("GET", "/usage", R"({"ignored":true})");
  auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("POST /order HTTP/1.1\r\n"));
  EXPECT_EQ(HeaderOf(requests[0], "Content-Type"), "application/json");
  EXPECT_TRUE(requests[0].ends_with("\r\n\r\n{\"order\":\"half\"}"));
  EXPECT_TRUE(requests[1].starts_with("GET /usage HTTP/1.1\r\n"));
  EXPECT_EQ(HeaderOf(requests[1], "Content-Type"), "");
  EXPECT_TRUE(requests[1].ends_with("\r\n\r\n"));
}

TEST(DeskAsk, RefusedRequestsSendNothing) {
  Service service;
  service.On("/usage", Reply(200, "{}"));
  Desk desk = deskFor(service);
  for (auto [method, path] : {std::pair{"get", "/usage"}, {"PUT", "/usage"}, {"GET", "usage"}, {"POST", ""}})
    EXPECT_EQ(desk.Ask(method, path, ""), kAskFailed) << method << " " << path;
  EXPECT_EQ(service.Connections(), 0);
}

TEST(DeskAsk, RedirectIsNotFollowed) {
  Service elsewhere;
  elsewhere.On("/usage", Reply(200, "followed"));
  Service service;
  service.On("/usage", Reply(301, "", "Location: " + elsewhere.Url("/usage") + "\r\n"));
  EXPECT_EQ(deskFor(service).Ask("GET", "/usage", ""), R"({"body":"","code":301,"ok":false})");
  EXPECT_EQ(elsewhere.Connections(), 0);
}

TEST(DeskAsk, NoServiceIsTheStartingAnswer) {
  std::string address;
  {
    Service gone;
    address = gone.Address();
  }
  auto desk = Desk::Make(address, platform::TcpDialer(systemClock), systemClock);
  ASSERT_TRUE(desk);
  EXPECT_EQ(desk->Ask("GET", "/usage", ""), kAskFailed);
}

TEST(DeskAsk, BodyIsCutAtOneMebibyte) {
  Service service;
  std::string big(2 << 20, 'a');
  big[(1 << 20) - 1] = 'z';
  service.On("/usage", Reply(200, big));
  std::string want = R"({"body":")" + std::string((1 << 20) - 1, 'a') + R"(z","code":200,"ok":true})";
  EXPECT_EQ(deskFor(service).Ask("GET", "/usage", ""), want);
}

// A service for the speed test whose download and upload answers the test chooses.
struct SpeedService {
  explicit SpeedService(std::string downBody, int upStatus = 200) {
    service.On("/health", Reply(200, "ok"));
    service.On("/speed/down?bytes=786432", Reply(200, downBody));
    service.On("/speed/up", Reply(upStatus, ""));
  }
  Service service;
};

TEST(DeskSpeedTest, AllThreeStepsSucceed) {
  SpeedService s(std::string(786432, 'd'));
  std::string got = deskFor(s.service).SpeedTest();
  EXPECT_TRUE(std::regex_match(got, std::regex(R"(\{"ok":true,"ms":\d+,"down_kbit":[1-9]\d*,"up_kbit":[1-9]\d*,)"
                                               R"("bytes":1049176\})")))
      << got;
  auto requests = s.service.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Target(requests[0]), "/health");
  EXPECT_EQ(Target(requests[1]), "/speed/down?bytes=786432");
  EXPECT_TRUE(requests[2].starts_with("POST /speed/up HTTP/1.1\r\n"));
  EXPECT_EQ(HeaderOf(requests[2], "Content-Type"), "application/octet-stream");
  EXPECT_EQ(HeaderOf(requests[2], "Content-Length"), "262144");
  EXPECT_EQ(requests[2].size() - requests[2].find("\r\n\r\n") - 4, 262144u);
}

TEST(DeskSpeedTest, ShortDownloadStops) {
  SpeedService s(std::string(1000, 'd'));
  std::string got = deskFor(s.service).SpeedTest();
  EXPECT_TRUE(std::regex_match(got, std::regex(R"(\{"ok":false,"ms":\d+,"down_kbit":0,"up_kbit":0,"bytes":1600\})")))
      << got;
  EXPECT_EQ(s.service.Requests().size(), 2u);
}

TEST(DeskSpeedTest, RefusedUploadCountsItsBytes) {
  SpeedService s(std::string(786432, 'd'), 500);
  std::string got = deskFor(s.service).SpeedTest();
  EXPECT_TRUE(
      std::regex_match(got, std::regex(R"(\{"ok":false,"ms":\d+,"down_kbit":[1-9]\d*,"up_kbit":0,"bytes":1049176\})")))
      << got;
}

TEST(DeskSpeedTest, NoServiceIsAllZero) {
  std::string address;
  {
    Service gone;
    address = gone.Address();
  }
  auto desk = Desk::Make(address, platform::TcpDialer(systemClock), systemClock);
  ASSERT_TRUE(desk);
  EXPECT_EQ(desk->SpeedTest(), R"({"ok":false,"ms":0,"down_kbit":0,"up_kbit":0,"bytes":0})");
}

}  // namespace desk_test
}  // namespace engine::mobile
