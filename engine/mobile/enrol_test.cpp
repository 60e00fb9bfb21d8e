#include "engine/mobile/enrol.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "engine/mobile/testing_tunnel_service.h"

namespace engine::mobile {
namespace enrol_test {

using testing::Reply;

std::string b64(const base::X25519Key& k) { return base::Base64Encode(base::AsView(k)); }

std::string linkFor(const base::json::Value& invite) {
  return "corvane://enrol#" + base::Base64UrlEncode(base::json::Write(invite));
}

// A WireGuard server with the admin service behind it, and an invite whose temporary key it
// knows. Every enrolment here goes through a real tunnel to it.
class Enrol : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Allow(b64(base::X25519PublicFromPrivate(inviteKey)), "10.9.0.2/32");
    server.service().On("/enrol/done", Reply(200, ""));
  }

  base::json::Value invite() const {
    return {{"privateKey", b64(inviteKey)},
            {"addresses", {"10.9.0.2/32"}},
            {"serverPublicKey", server.PublicKey()},
            {"endpoint", server.Endpoint()},
            {"expires", clock.Now().Unix() + 3600}};
  }
  std::string link() const { return linkFor(invite()); }
  std::string profileAnswer() const {
    return R"({"serverPublicKey":")" + server.PublicKey() + R"(","addresses":["10.9.0.7/32"],"dns":["10.8.0.1"],)" +
           R"("endpoint":")" + server.Endpoint() + R"(","name":"Front desk","presharedKey":")" +
           base::Base64Encode(std::string(32, 'p')) + R"("})";
  }
  std::vector<std::string> requests() { return server.service().Requests(); }

  base::SystemClock clock;
  testing::TunnelService server{clock};
  base::X25519Key inviteKey = base::X25519GeneratePrivate().value();
  std::string deviceKey = NewDeviceKey().value();
};

TEST_F(Enrol, AGoodInviteEnrolsAndTheConfirmReachesTheService) {
  server.service().On("/enrol", Reply(200, profileAnswer()));
  auto e = StartEnrol(link(), deviceKey, "Front desk", "windows", clock);
  ASSERT_TRUE(e) << e.error().What();

  auto profile = base::json::Parse((*e)->Profile()).value();
  EXPECT_EQ(profile["privateKey"], deviceKey);
  EXPECT_EQ(profile["name"], "Front desk") << "keys no reader knows are kept";
  EXPECT_EQ((*e)->Profile(), base::json::Write(profile)) << "written with its keys sorted";
  EXPECT_TRUE(tunnel::ParseConfig((*e)->Profile()));

  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].starts_with("POST /enrol HTTP/1.1\r\n")) << sent[0];
  EXPECT_EQ(testing::HeaderOf(sent[0], "Content-Type"), "application/json");
  auto key = base::ToBytes<32>(base::Base64Decode(deviceKey).value()).value();
  EXPECT_EQ(sent[0].substr(sent[0].find("\r\n\r\n") + 4), R"({"kind":"windows","name":"Front desk","publicKey":")" +
                                                              b64(base::X25519PublicFromPrivate(key)) + R"("})");

  (*e)->Confirm();
  sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].starts_with("POST /enrol/done HTTP/1.1\r\n")) << sent[1];
  EXPECT_EQ(sent[1].substr(sent[1].find("\r\n\r\n") + 4), "{}");
  (*e)->Confirm();  // closed already: nothing more is sent
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(Enrol, InvitesThatAreFineAsPasted) {
  server.service().On("/enrol", Reply(200, profileAnswer()));
  auto never = invite();
  never["expires"] = 0;
  auto withRelay = invite();
  withRelay["webPort"] = 9;  // a relay that is not there: UDP works, so it is never needed
  struct Case {
    const char* name;
    std::string link;
  } cases[] = {
      {"a line break after it", link() + "\r\n"},
      {"blanks and padding", "  " + link() + "==  "},
      {"expires 0 never expires", linkFor(never)},
      {"with a web relay port", linkFor(withRelay)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckInvite(c.link, clock.Now()), "") << c.name;
    auto e = StartEnrol(c.link, deviceKey, "Front desk", "windows", clock);
    EXPECT_TRUE(e) << c.name << ": " << e.error().What();
  }
}

TEST_F(Enrol, RefusalsBeforeTheTunnelSayWhyAndSendNothing) {
  const std::string notInvite = "This is not a Corvane invite.";
  auto without = [&](const char* key) {
    auto v = invite();
    v.erase(key);
    return linkFor(v);
  };
  auto with = [&](const char* key, base::json::Value value) {
    auto v = invite();
    v[key] = std::move(value);
    return linkFor(v);
  };
  struct Case {
    const char* name;
    std::string link;
    std::string deviceKey;  // empty: the good one
    std::string want;
  } cases[] = {
      {"empty", "", "", notInvite},
      {"another scheme", "https://example.com/enrol#abc", "", notInvite},
      {"not base64", "corvane://enrol#***", "", notInvite},
      {"not an object", "corvane://enrol#" + base::Base64UrlEncode("[1]"), "", notInvite},
      {"no private key", without("privateKey"), "", notInvite},
      {"no endpoint", without("endpoint"), "", notInvite},
      {"no address", with("addresses", base::json::Value::array()), "", notInvite},
      {"a field of the wrong kind", with("expires", "soon"), "", notInvite},
      {"a service by host name", with("service", "admin.example:8443"), "", notInvite},
      {"an endpoint by host name", with("endpoint", "vpn.example:51820"), "", notInvite},
      {"expired this second", with("expires", clock.Now().Unix()), "",
       "This invite has expired. Ask the admin for a new one."},
      {"a device key of 31 bytes", link(), base::Base64Encode(std::string(31, 'k')),
       "The device key is damaged. Start enrolment again."},
      {"a device key that is no base64", link(), "not a key", "The device key is damaged. Start enrolment again."},
      {"a temporary key that cannot start the tunnel", with("privateKey", "bad"), "",
       "Cannot reach the server. Nothing was saved. Try again while the invite is valid."},
  };
  for (const auto& c : cases) {
    auto e = StartEnrol(c.link, c.deviceKey.empty() ? deviceKey : c.deviceKey, "Front desk", "windows", clock);
    ASSERT_FALSE(e) << c.name;
    EXPECT_EQ(e.error().What(), c.want) << c.name;
    // The invite checks alone pass the endpoint, the keys and the device key; the tunnel's
    // own profile check and start refuse them.
    bool laterStep = c.want.starts_with("The device key") || c.want.starts_with("Cannot") ||
                     std::string_view(c.name).starts_with("an endpoint");
    if (!laterStep) {
      EXPECT_EQ(CheckInvite(c.link, clock.Now()), c.want) << c.name;
    }
  }
  EXPECT_EQ(server.Arrived(), 0) << "a refused invite sent something to the server";
  EXPECT_TRUE(requests().empty());
}

TEST_F(Enrol, RefusalsOfTheServiceAreItsSentenceOrOurs) {
  const std::string notFinished = "The server could not finish enrolment. Try again.";
  auto noKey = base::json::Parse(profileAnswer()).value();
  noKey.erase("serverPublicKey");
  auto nullKey = base::json::Parse(profileAnswer()).value();
  nullKey["serverPublicKey"] = nullptr;
  auto noAddress = base::json::Parse(profileAnswer()).value();
  noAddress.erase("addresses");
  struct Case {
    const char* name;
    std::string reply;  // empty: the connection closes without an answer
    std::string want;
  } cases[] = {
      {"used", Reply(410, "{}"), "This invite was already used. Ask the admin for a new one."},
      {"the service's own sentence", Reply(403, R"({"error":"This PC was removed by the admin."})"),
       "This PC was removed by the admin."},
      {"a failure without a sentence", Reply(500, "oops"), notFinished},
      {"a profile without the server's key", Reply(200, base::json::Write(noKey)), notFinished},
      {"a profile whose server key is null", Reply(200, base::json::Write(nullKey)), notFinished},
      {"a profile that fails the check", Reply(200, base::json::Write(noAddress)), notFinished},
      {"an answer that is no JSON", Reply(200, "<html>"), notFinished},
      {"no answer at all", "", "Cannot reach the server. Nothing was saved. Try again while the invite is valid."},
  };
  for (const auto& c : cases) {
    server.service().On("/enrol", c.reply);
    auto e = StartEnrol(link(), deviceKey, "Front desk", "windows", clock);
    ASSERT_FALSE(e) << c.name;
    EXPECT_EQ(e.error().What(), c.want) << c.name;
  }
  for (const auto& r : requests()) EXPECT_FALSE(r.starts_with("POST /enrol/done")) << "confirmed a refusal";
}

TEST_F(Enrol, WithoutAConfirmTheServiceIsNotToldAndTheProfileStands) {
  server.service().On("/enrol", Reply(200, profileAnswer()));
  server.service().On("/enrol/done", Reply(500, "down"));
  auto e = StartEnrol(link(), deviceKey, "Front desk", "windows", clock);
  ASSERT_TRUE(e) << e.error().What();
  const std::string profile = (*e)->Profile();
  // Saving failed: the enrolment is closed without a word to the service.
  (*e)->Close();
  (*e)->Close();
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ((*e)->Profile(), profile);

  // A confirm that the service fails changes nothing here either.
  auto again = StartEnrol(link(), deviceKey, "Front desk", "windows", clock);
  ASSERT_TRUE(again) << again.error().What();
  (*again)->Confirm();
  EXPECT_EQ(requests().size(), 3u);
  EXPECT_EQ((*again)->Profile(), profile);
}

TEST(EnrolService, TheInviteNamesWhereTheServiceIs) {
  base::SystemClock clock;
  testing::TunnelService server{clock, "10.8.0.5:9000"};
  auto key = base::X25519GeneratePrivate().value();
  server.Allow(b64(base::X25519PublicFromPrivate(key)), "10.9.0.2/32");
  server.service().On("/enrol", Reply(410, ""));
  base::json::Value v = {{"privateKey", b64(key)},
                         {"addresses", {"10.9.0.2/32"}},
                         {"serverPublicKey", server.PublicKey()},
                         {"endpoint", server.Endpoint()},
                         {"service", "10.8.0.5:9000"}};
  auto e = StartEnrol(linkFor(v), NewDeviceKey().value(), "PC", "windows", clock);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().What(), "This invite was already used. Ask the admin for a new one.");
  EXPECT_EQ(server.service().Requests().size(), 1u);
}

TEST(EnrolService, TimeLimitAllowsTheRelayToTakeOver) {
  EXPECT_EQ(EnrolTimeLimit(false), base::seconds(20));
  EXPECT_EQ(EnrolTimeLimit(true), base::seconds(75));
}

TEST(NewDeviceKey, FreshThirtyTwoBytesInStandardBase64) {
  auto a = NewDeviceKey(), b = NewDeviceKey();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 44u);
  EXPECT_EQ(base::Base64Decode(*a).value().size(), 32u);
  EXPECT_NE(*a, *b);
}

}  // namespace enrol_test
}  // namespace engine::mobile
