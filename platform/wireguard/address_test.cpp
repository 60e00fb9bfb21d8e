#include "platform/wireguard/address.h"

#include <gtest/gtest.h>

#include "platform/wireguard/allowed_ips.h"
#include "platform/wireguard/uapi.h"

namespace platform::wireguard {
namespace {

TEST(Address, EndpointsAreNumeric) {
  struct Case {
    std::string_view text;
    std::string_view back;  // empty: refused
  } cases[] = {
      {"203.0.113.5:51820", "203.0.113.5:51820"},
      {"[2001:db8::1]:443", "[2001:db8::1]:443"},
      {"[::1]:0", "[::1]:0"},
      {"vpn.example.com:51820", ""},
      {"203.0.113.5", ""},
      {"203.0.113.5:65536", ""},
      {"2001:db8::1:51820", ""},
      {"[203.0.113.5]:1", ""},
      {"[::1]51820", ""},
  };
  for (const auto& c : cases) {
    auto ep = ParseEndpoint(c.text);
    if (c.back.empty()) {
      EXPECT_FALSE(ep) << c.text;
    } else {
      ASSERT_TRUE(ep) << c.text;
      EXPECT_EQ(ep->ToString(), c.back);
    }
  }
}

TEST(Address, PrefixesAndLongestMatch) {
  EXPECT_EQ(ParsePrefix("10.1.2.3/8")->ToString(), "10.0.0.0/8");
  EXPECT_EQ(ParsePrefix("10.1.2.3")->ToString(), "10.1.2.3/32");
  EXPECT_EQ(ParsePrefix("2001:db8::ff/120")->ToString(), "2001:db8::/120");
  EXPECT_FALSE(ParsePrefix("10.0.0.0/33"));
  EXPECT_FALSE(ParsePrefix("::/129"));

  AllowedIps table;
  table.Insert(*ParsePrefix("0.0.0.0/0"), 1);
  table.Insert(*ParsePrefix("10.0.0.0/8"), 2);
  table.Insert(*ParsePrefix("::/0"), 1);
  struct Case {
    std::string_view address;
    std::optional<uint64_t> peer;
  } cases[] = {{"10.9.9.9", 2}, {"192.0.2.1", 1}, {"2001:db8::1", 1}};
  for (const auto& c : cases) EXPECT_EQ(table.Lookup(*ParseAddress(c.address)), c.peer) << c.address;
  // A range has one owner.
  table.Insert(*ParsePrefix("10.0.0.0/8"), 3);
  EXPECT_EQ(table.Lookup(*ParseAddress("10.1.1.1")), 3u);
  EXPECT_TRUE(table.Of(2).empty());
  table.RemovePeer(1);
  EXPECT_EQ(table.Lookup(*ParseAddress("192.0.2.1")), std::nullopt);
}

TEST(Uapi, ReadsTheSetForm) {
  std::string key(64, 'a');
  auto change = ParseSet("private_key=" + key + "\nreplace_peers=true\npublic_key=" + std::string(64, 'b') +
                         "\nprotocol_version=1\nendpoint=[::1]:5\nreplace_allowed_ips=true\nallowed_ip=0.0.0.0/0\n"
                         "allowed_ip=::/0\npersistent_keepalive_interval=25\npublic_key=" +
                         std::string(64, 'c') + "\nremove=true\n\n");
  ASSERT_TRUE(change);
  EXPECT_EQ(KeyHex(*change->privateKey), key);
  EXPECT_TRUE(change->replacePeers);
  ASSERT_EQ(change->peers.size(), 2u);
  EXPECT_EQ(change->peers[0].endpoint, "[::1]:5");
  EXPECT_EQ(change->peers[0].allowedIps.size(), 2u);
  EXPECT_EQ(change->peers[0].persistentKeepalive, 25);
  EXPECT_TRUE(change->peers[0].replaceAllowedIps);
  EXPECT_TRUE(change->peers[1].remove);
  EXPECT_FALSE(ParseSet("preshared_key=" + key + "\n"));  // a peer key before any peer
  EXPECT_FALSE(ParseSet("public_key=" + key + "\nprotocol_version=2\n"));
}

}  // namespace
}  // namespace platform::wireguard
