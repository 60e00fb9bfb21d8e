// The fleet link through the real network client: a PC enrolled from an invite over a real
// WireGuard tunnel, then a sync over a short-lived tunnel to the same admin service, which
// answers with rules signed by the admin's key.

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "engine/mobile/testing_admin.h"
#include "engine/mobile/testing_tunnel_service.h"
#include "platform/http/test_https_client.h"
#include "platform/tcp_stream.h"
#include "windows/core/core.h"
#include "windows/core/net.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace fleet_net_test {

const base::SystemClock systemClock;

std::string b64(std::string_view bytes) { return base::Base64Encode(bytes); }

TEST(FleetNet, EnrolFromAnInviteThenSyncTakesTheAdminsSignedRules) {
  engine::mobile::testing::TunnelService server{systemClock};
  auto inviteKey = base::X25519GeneratePrivate().value();
  server.Allow(b64(base::AsView(base::X25519PublicFromPrivate(inviteKey))), "10.9.0.2/32");
  rampart::Book model = rampart::NewBook();
  model.rules.newAppAllowed = true;
  std::string rules = R"({"version":3,"rules":)" + base::json::Encode(model.rules) + "}";
  engine::mobile::testing::AdminStandIn admin(
      server.service(), {.profile = R"({"serverPublicKey":")" + server.PublicKey() +
                                    R"(","addresses":["10.9.0.7/32"],"dns":["10.8.0.1"],"endpoint":")" +
                                    server.Endpoint() + R"(","name":"Front desk"})",
                         .allow = [&](const std::string& key, const std::string& address,
                                      const std::string& preshared) { server.Allow(key, address, preshared); },
                         .rules = [&] { return rules; },
                         .heard = {}});

  testing::TestHost t;
  Host h = t.Make();
  h.Ask = std::make_shared<Net>(systemClock, platform::TcpDialer(systemClock),
                                std::make_shared<platform::http::testing::SystemHttpsClient>(systemClock));
  auto core = Core::New(std::move(h));
  ASSERT_FALSE(core->book().rules.newAppAllowed);

  Request enrol;
  enrol.Op = "enrol";
  enrol.Text = admin.Invite({{"privateKey", b64(base::AsView(inviteKey))},
                             {"addresses", {"10.9.0.2/32"}},
                             {"serverPublicKey", server.PublicKey()},
                             {"endpoint", server.Endpoint()}});
  enrol.Name = "Front desk";
  core::Reply added = core->Handle(enrol);
  ASSERT_TRUE(added.OK) << added.Words;
  EXPECT_EQ(added.Words, "This PC is added as Front desk. Turn the VPN on when you want to use it.");
  EXPECT_EQ(core->book().fleetPin, admin.PublicKey());
  ASSERT_TRUE(t.files->Get("profile.sealed").has_value());

  Request sync;
  sync.Op = "sync";
  core::Reply synced = core->Handle(sync);
  EXPECT_TRUE(synced.OK) << synced.Words;
  EXPECT_EQ(synced.Words, "New rules from the admin are in use.");
  ASSERT_TRUE(synced.State.has_value());
  EXPECT_EQ(synced.State->Profile, 3);
  EXPECT_NE(synced.State->Synced, 0);
  EXPECT_TRUE(core->book().rules.newAppAllowed) << "the admin's rules are in use";

  std::vector<std::string> paths;
  for (const std::string& r : server.service().Requests()) paths.push_back(r.substr(0, r.find(" HTTP/")));
  EXPECT_EQ(paths, (std::vector<std::string>{"POST /enrol", "POST /enrol/done", "POST /report", "GET /usage",
                                             "GET /profile"}));
}

}  // namespace fleet_net_test
}  // namespace windows::core
