#include "windows/core/net.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "engine/mobile/enrol.h"
#include "engine/mobile/testing_service.h"
#include "engine/mobile/testing_tunnel_service.h"
#include "platform/http/test_https_client.h"
#include "platform/tcp_stream.h"

namespace windows::core {
namespace net_test {

using engine::mobile::testing::Reply;
using engine::mobile::testing::Service;

const base::SystemClock systemClock;

Net net() {
  return Net(systemClock, platform::TcpDialer(systemClock),
             std::make_shared<platform::http::testing::SystemHttpsClient>(systemClock));
}

TEST(Net, AnAddressThatIsNotNumericIsNeverDialled) {
  Service service;
  service.On("/health", Reply(200, "fine"));
  service.On("/updates/manifest?for=windows", Reply(200, "{}"));
  const std::string port = service.Address().substr(service.Address().find(':'));
  Net n = net();
  for (const std::string& address :
       std::vector<std::string>{"", "localhost" + port, "127.0.0.1", "http://" + service.Address()}) {
    EXPECT_EQ(n.Ask(address, "GET", "/health", ""), R"({"ok":false,"code":0,"body":""})") << address;
    EXPECT_EQ(n.CheckUpdate(address, "key", 1), R"({"state":"offline"})") << address;
    EXPECT_EQ(n.DownloadUpdate(address, "key", "/nonexistent/setup.exe", 1), "stopped") << address;
    EXPECT_EQ(n.SpeedTest(address), R"({"ok":false})") << address;
  }
  EXPECT_EQ(service.Connections(), 0);
}

TEST(Net, AsksTheServiceAtANumericAddress) {
  Service service;
  service.On("/usage", Reply(200, R"({"month":"2026-12"})"));
  Net n = net();
  EXPECT_EQ(n.Ask(service.Address(), "GET", "/usage", ""),
            R"({"body":"{\"month\":\"2026-12\"}","code":200,"ok":true})");
  // The engine's own rules stand: only GET and POST, and a path from the root.
  EXPECT_EQ(n.Ask(service.Address(), "get", "/usage", ""), R"({"body":"","code":0,"ok":false})");
  EXPECT_EQ(service.Connections(), 1);
}

TEST(Net, UnusableSitesAndProfilesGiveTheFailedForms) {
  Net n = net();
  for (const char* site : {"", "http://example.com/", "https://user@example.com/", "https://example.com/?a=1"}) {
    EXPECT_EQ(n.SiteCheck(site, "key", 1), R"({"state":"offline"})") << site;
    EXPECT_EQ(n.SiteDownload(site, "key", "/nonexistent/setup.exe", 1), "stopped") << site;
  }
  EXPECT_EQ(n.AskOnce("{not a profile", "GET", "/usage", ""), R"({"ok":false,"code":0,"body":""})");
}

TEST(Net, VerifyAndKeys) {
  Net n = net();
  auto key = n.NewDeviceKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(base::Base64Decode(*key).value().size(), 32u);
  EXPECT_FALSE(n.Verify(base::Base64Encode(std::string(31, 'k')), "text", base::Base64Encode(std::string(64, 's'))));
  EXPECT_EQ(n.CheckInvite("not an invite"), "This is not a Corvane invite.");
}

// An enrolment through a real tunnel: confirming with true tells the service, with false
// only closes the tunnel; a second call closes nothing more.
TEST(Net, EnrolAndItsConfirm) {
  engine::mobile::testing::TunnelService server{systemClock};
  auto inviteKey = base::X25519GeneratePrivate().value();
  server.Allow(base::Base64Encode(base::AsView(base::X25519PublicFromPrivate(inviteKey))), "10.9.0.2/32");
  server.service().On("/enrol", Reply(200, R"({"serverPublicKey":")" + server.PublicKey() +
                                               R"(","addresses":["10.9.0.7/32"],"endpoint":")" + server.Endpoint() +
                                               R"(","name":"Front desk"})"));
  server.service().On("/enrol/done", Reply(200, ""));
  base::json::Value invite = {{"privateKey", base::Base64Encode(base::AsView(inviteKey))},
                              {"addresses", {"10.9.0.2/32"}},
                              {"serverPublicKey", server.PublicKey()},
                              {"endpoint", server.Endpoint()}};
  const std::string link = "corvane://enrol#" + base::Base64UrlEncode(base::json::Write(invite));
  Net n = net();

  auto kept = n.Enrol(link, *n.NewDeviceKey(), "Front desk");
  ASSERT_TRUE(kept) << kept.error().What();
  EXPECT_TRUE(engine::tunnel::ParseConfig(kept->Profile));
  kept->Confirm(true);
  kept->Confirm(true);
  auto requests = server.service().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].starts_with("POST /enrol/done ")) << requests[1];

  auto dropped = n.Enrol(link, *n.NewDeviceKey(), "Front desk");
  ASSERT_TRUE(dropped) << dropped.error().What();
  dropped->Confirm(false);
  EXPECT_EQ(server.service().Requests().size(), 3u) << "a profile that was not stored is not confirmed";

  server.service().On("/enrol", Reply(410, ""));
  auto refused = n.Enrol(link, *n.NewDeviceKey(), "Front desk");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(), "This invite was already used. Ask the admin for a new one.");
}

}  // namespace net_test
}  // namespace windows::core
