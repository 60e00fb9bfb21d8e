#include "platform/wireguard/allowed_ips.h"

#include <gtest/gtest.h>

namespace platform::wireguard {
namespace allowed_ips_test {

using base::ParseAddress;
using base::ParsePrefix;

TEST(AllowedIps, LongestMatchAndOneOwner) {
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
  // Ranges are kept without their host bits.
  table.Insert(*ParsePrefix("10.1.2.3/16"), 3);
  EXPECT_EQ(table.Of(3).back().ToString(), "10.1.0.0/16");
  table.RemovePeer(1);
  EXPECT_EQ(table.Lookup(*ParseAddress("192.0.2.1")), std::nullopt);
}

}  // namespace allowed_ips_test
}  // namespace platform::wireguard
