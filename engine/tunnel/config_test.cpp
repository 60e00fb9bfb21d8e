#include "engine/tunnel/config.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "engine/tunnel/profile_edit.h"

namespace engine::tunnel {
namespace config_test {

constexpr const char* kPackets = "VPN profile: packet size must be between 1280 and 1500";
constexpr const char* kNoAddress = "VPN profile: no address for this device";
constexpr const char* kEndpoint = "VPN profile: server address must be a number address and port";
constexpr const char* kSecret = "c2VjcmV0LXByaXZhdGUta2V5LTMyLWJ5dGVzLWxvbmc=";

// A profile with the given JSON members after the usual ones (a later key wins).
std::string profile(std::string_view extra = "") {
  std::string text = std::string(R"({"privateKey":")") + kSecret +
                     R"(","addresses":["10.8.0.2/32"],"dns":["10.8.0.1"],"serverPublicKey":"c2VydmVy",)"
                     R"("endpoint":"203.0.113.5:51820","keepalive":25)";
  if (!extra.empty()) text += std::string(",") + std::string(extra);
  return text + "}";
}

TEST(ParseConfig, RefusalsInTheirOrder) {
  struct Case {
    std::string text;
    const char* want;  // nullptr: accepted
    int64_t mtu = 0;
  } cases[] = {
      {profile(), nullptr, 1280},
      {profile(R"("mtu":0)"), nullptr, 1280},
      {profile(R"("mtu":1280)"), nullptr, 1280},
      {profile(R"("mtu":1500)"), nullptr, 1500},
      {profile(R"("mtu":1279)"), kPackets},
      {profile(R"("mtu":1501)"), kPackets},
      {profile(R"("mtu":-1)"), kPackets},
      {profile(R"("addresses":null)"), kNoAddress},
      {profile(R"("addresses":[])"), kNoAddress},
      {R"({"endpoint":"203.0.113.5:51820"})", kNoAddress},
      // Checked in order: the address before the endpoint, the packet size before both.
      {profile(R"("addresses":[],"endpoint":"vpn.example.com:51820")"), kNoAddress},
      {profile(R"("addresses":[],"endpoint":"nowhere","mtu":9000)"), kPackets},
      {profile(R"("endpoint":"vpn.example.com:51820")"), kEndpoint},
      {profile(R"("endpoint":"203.0.113.5")"), kEndpoint},
      {profile(R"("endpoint":"")"), kEndpoint},
      {profile(R"("endpoint":"[2001:db8::5]:51820")"), nullptr, 1280},
      {"null", kNoAddress},
      // Damaged keys and name servers are the tunnel's business, not the check's.
      {profile(R"("privateKey":"not base64","dns":["no address"])"), nullptr, 1280},
      // Keys of other readers change nothing.
      {profile(R"("name":"Office","endpoints":["198.51.100.1:51820"],"admin":true,"rotated":1.7e9,"otherKey":"x")"),
       nullptr, 1280},
      {profile(R"("MTU":1400,"Endpoint":"203.0.113.9:1")"), nullptr, 1400},
  };
  for (const auto& c : cases) {
    auto got = ParseConfig(c.text);
    if (c.want != nullptr) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().What(), c.want) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text << ": " << got.error().What();
    EXPECT_EQ(got->MTU, c.mtu) << c.text;
  }
}

TEST(ParseConfig, DecodesEveryField) {
  auto c = ParseConfig(profile(R"("presharedKey":"cHNr","mtu":1420,"webPort":443)"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->PrivateKey, kSecret);
  EXPECT_EQ(c->Addresses, (std::vector<std::string>{"10.8.0.2/32"}));
  EXPECT_EQ(c->DNS, (std::vector<std::string>{"10.8.0.1"}));
  EXPECT_EQ(c->MTU, 1420);
  EXPECT_EQ(c->PublicKey, "c2VydmVy");
  EXPECT_EQ(c->PresharedKey, "cHNr");
  EXPECT_EQ(c->Endpoint, "203.0.113.5:51820");
  EXPECT_EQ(c->Keepalive, 25);
  EXPECT_EQ(c->WebPort, 443);
}

TEST(ParseConfig, UnreadableTextsAreDescribedWithoutQuotingThem) {
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {std::string(R"({"privateKey":")") + kSecret + R"(", oops})", "VPN profile is not valid: not JSON text"},
      {std::string("\"") + kSecret + "\"", "VPN profile is not valid: not a JSON object"},
      {"[1,2]", "VPN profile is not valid: not a JSON object"},
      {"", "VPN profile is not valid: not JSON text"},
      {profile(R"("mtu":"1420")"), "VPN profile is not valid: mtu has the wrong kind of value"},
      {profile(R"("presharedKey":12)"), "VPN profile is not valid: presharedKey has the wrong kind of value"},
      {profile(R"("addresses":"10.8.0.2")"), "VPN profile is not valid: addresses has the wrong kind of value"},
      {profile(R"("MTU":1e30)"), "VPN profile is not valid: mtu has the wrong kind of value"},
  };
  for (const auto& c : cases) {
    auto got = ParseConfig(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().What(), c.want) << c.text;
    EXPECT_EQ(got.error().What().find("c2VjcmV0"), std::string::npos);
  }
}

TEST(KeyHex, ThirtyTwoBytesOfStandardBase64) {
  const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  const std::string hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  struct Case {
    std::string key;
    bool ok;
  } cases[] = {
      {key, true},
      {" \t" + key + "\r\n", true},
      {key.substr(0, key.size() - 1), false},                       // no padding
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", false},      // 31 bytes
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gIQ==", false},  // 34 bytes
      {"", false},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-_", false},  // URL alphabet
  };
  for (const auto& c : cases) {
    auto got = KeyHex("server key", c.key);
    if (c.ok) {
      ASSERT_TRUE(got) << c.key;
      EXPECT_EQ(*got, hex);
    } else {
      ASSERT_FALSE(got) << c.key;
      EXPECT_EQ(got.error().What(), "VPN profile: server key is not a valid key");
    }
  }
}

TEST(Addrs, AddressesInOrderAndTheFirstBadOneQuoted) {
  auto got = Addrs({"10.8.0.2/24", "fd00::2", "fd00::3/64", "10.8.0.9"});
  ASSERT_TRUE(got);
  std::vector<std::string> texts;
  for (const auto& a : *got) texts.push_back(a.ToString());
  EXPECT_EQ(texts, (std::vector<std::string>{"10.8.0.2", "fd00::2", "fd00::3", "10.8.0.9"}));

  struct Case {
    std::vector<std::string> entries;
    const char* want;
  } cases[] = {
      {{"10.8.0.2", "10.8.0.256"}, R"(VPN profile: "10.8.0.256" is not an address)"},
      {{"10.8.0.2/33"}, R"(VPN profile: "10.8.0.2/33" is not an address)"},
      {{"a\"b\\c\n"}, R"(VPN profile: "a\"b\\c\n" is not an address)"},
      {{"x", "y"}, R"(VPN profile: "x" is not an address)"},
  };
  for (const auto& c : cases) {
    auto bad = Addrs(c.entries);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().What(), c.want);
  }
}

TEST(WebServer, EndpointAddressWithTheWebPort) {
  struct Case {
    const char* endpoint;
    int64_t port;
    const char* want;
  } cases[] = {
      {"203.0.113.5:51820", 443, "203.0.113.5:443"},
      {"[2001:db8::5]:51820", 8443, "[2001:db8::5]:8443"},
      {"203.0.113.5:51820", 65535, "203.0.113.5:65535"},
      {"203.0.113.5:51820", 0, ""},
      {"203.0.113.5:51820", 70000, ""},
      {"203.0.113.5:51820", -443, ""},
      {"vpn.example.com:51820", 443, ""},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.Endpoint = c.endpoint;
    cfg.WebPort = c.port;
    EXPECT_EQ(cfg.WebServer(), c.want) << c.endpoint << " " << c.port;
  }
}

TEST(Config, WebPortIsLeftOutWhenZero) {
  Config c;
  c.Addresses = {"10.8.0.2"};
  std::string text = base::json::Encode(c);
  EXPECT_EQ(text.find("webPort"), std::string::npos);
  c.WebPort = 443;
  EXPECT_NE(base::json::Encode(c).find(R"("webPort":443)"), std::string::npos);
}

TEST(EditProfile, KeysNoReaderKnowsSurvive) {
  const std::string saved =
      profile(R"("name":"Office","endpoints":["198.51.100.1:51820","203.0.113.5:51820"],"admin":true,)"
              R"("rotated":1765000000,"future":{"nested":[1,2.5,"x"]})");
  std::string edited = EditProfile(saved, [](base::json::Value& p) {
    p["presharedKey"] = "bmV3";
    return true;
  });
  auto back = base::json::Parse(edited);
  ASSERT_TRUE(back) << edited;
  auto before = *base::json::Parse(saved);
  for (const auto& [key, value] : before.items()) EXPECT_EQ((*back)[key], value) << key;
  EXPECT_EQ((*back)["presharedKey"], "bmV3");
  // Keys come out sorted, whole numbers without a fraction.
  EXPECT_TRUE(edited.starts_with(R"({"addresses":)")) << edited;
  EXPECT_NE(edited.find(R"("rotated":1765000000)"), std::string::npos) << edited;

  auto cfg = ParseConfig(edited);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->PresharedKey, "bmV3");
  EXPECT_EQ(cfg->Endpoint, "203.0.113.5:51820");

  // A second edit keeps the first one's result and the unknown keys alike.
  std::string again = EditProfile(edited, [](base::json::Value& p) {
    p.erase("admin");
    return true;
  });
  auto twice = *base::json::Parse(again);
  EXPECT_EQ(twice["future"], before["future"]);
  EXPECT_EQ(twice["presharedKey"], "bmV3");
  EXPECT_FALSE(twice.contains("admin"));
}

TEST(EditProfile, NoChangeOrNoObjectGivesNothing) {
  auto touch = [](base::json::Value& p) {
    p["x"] = 1;
    return true;
  };
  EXPECT_EQ(EditProfile(profile(), [](base::json::Value&) { return false; }), "");
  EXPECT_EQ(EditProfile("null", touch), "");
  EXPECT_EQ(EditProfile("[]", touch), "");
  EXPECT_EQ(EditProfile("{broken", touch), "");
  // An edit that meets a value of another kind changes nothing.
  EXPECT_EQ(EditProfile(profile(),
                        [](base::json::Value& p) {
                          p["x"] = p["endpoint"].get<int>();
                          return true;
                        }),
            "");
}

}  // namespace config_test
}  // namespace engine::tunnel
