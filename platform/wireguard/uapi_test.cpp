#include "platform/wireguard/uapi.h"

#include <gtest/gtest.h>

namespace platform::wireguard {
namespace uapi_test {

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
  EXPECT_FALSE(ParseSet("public_key=" + key + "\nallowed_ip=10.0.0.0/33\n"));
  EXPECT_FALSE(ParseSet("public_key=" + key + "\nallowed_ip=::/129\n"));
}

}  // namespace uapi_test
}  // namespace platform::wireguard
