#include <gtest/gtest.h>

#include <vector>

#include "windows/rampart/filter.h"

namespace windows::rampart {
namespace {

TEST(Prefix, ReadsAndWritesTheLocalNetworks) {
  struct Case {
    std::string text;
    std::string shown;
  };
  for (const auto& c : std::vector<Case>{
           {"10.0.0.0/8", "10.0.0.0/8"},
           {"239.255.255.250/32", "239.255.255.250/32"},
           {"10.8.0.2", "10.8.0.2/32"},
           {"fe80::/10", "fe80::/10"},
           {"FC00::/7", "fc00::/7"},
           {"ff02::/16", "ff02::/16"},
           {"fd00:0:0:0:0:0:0:2", "fd00::2/128"},
           {"2001:db8:0:0:1:0:0:1/64", "2001:db8::1:0:0:1/64"},
           {"::", "::/128"},
           {"::ffff:10.0.0.1", "::ffff:a00:1/128"},
           {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7/128"},
       }) {
    auto p = ParsePrefix(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->ToString(), c.shown) << c.text;
    EXPECT_EQ(ParsePrefix(p->ToString()), p) << c.text;
  }
}

TEST(Prefix, TakesOnlyNumericAddresses) {
  for (std::string_view text :
       {"", "10.0.0", "10.0.0.0.1", "256.0.0.1", "01.2.3.4", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/08", "fe80::/129",
        "1::2::3", "1:2:3:4:5:6:7:8:9", "12345::", "fe80::%eth0", "example.com", "1:2:3:4:5:6:7::8"}) {
    EXPECT_FALSE(ParsePrefix(text)) << text;
  }
}

}  // namespace
}  // namespace windows::rampart
