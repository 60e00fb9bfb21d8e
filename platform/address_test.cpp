#include "platform/address.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Address, ParseAndWrite) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: not an address
  } cases[] = {
      {"10.8.0.2", "10.8.0.2"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"256.1.1.1", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"01.2.3.4", nullptr},
      {"1.2.3.-4", nullptr},
      {"1..3.4", nullptr},
      {"", nullptr},
      {"vpn.example.com", nullptr},
      {"::", "::"},
      {"::1", "::1"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:0:8", "1:2:3:4:5:6:0:8"},
      {"fe80::", "fe80::"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1:2:3:4:5:6:7::8", nullptr},
      {"1::2::3", nullptr},
      {"12345::1", nullptr},
      {"1:", nullptr},
      {":1", nullptr},
      {"fe80::1%eth0", nullptr},
      {"::ffff:300.0.0.1", nullptr},
      {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ParseAddress(c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->ToString(), c.want) << c.text;
  }
}

TEST(Address, AddrPort) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"203.0.113.5:51820", "203.0.113.5:51820"},
      {"[2001:db8::5]:443", "[2001:db8::5]:443"},
      {"[::ffff:1.2.3.4]:1", "[::ffff:1.2.3.4]:1"},
      {"127.0.0.1:0", "127.0.0.1:0"},
      {"1.2.3.4:65535", "1.2.3.4:65535"},
      {"1.2.3.4:65536", nullptr},
      {"1.2.3.4:", nullptr},
      {"1.2.3.4", nullptr},
      {"1.2.3.4:+80", nullptr},
      {"[1.2.3.4]:80", nullptr},
      {"2001:db8::5:443", nullptr},
      {"vpn.example.com:51820", nullptr},
      {"[2001:db8::5:443", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ParseAddrPort(c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->ToString(), c.want) << c.text;
  }
}

TEST(Address, Prefix) {
  auto p = ParsePrefix("10.8.0.2/24");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->address.ToString(), "10.8.0.2");
  EXPECT_EQ(p->bits, 24);
  EXPECT_TRUE(ParsePrefix("fd00::2/128"));
  EXPECT_FALSE(ParsePrefix("10.8.0.2/33"));
  EXPECT_FALSE(ParsePrefix("fd00::2/129"));
  EXPECT_FALSE(ParsePrefix("10.8.0.2/"));
  EXPECT_FALSE(ParsePrefix("10.8.0.2"));
  EXPECT_FALSE(ParsePrefix("10.8.0.2/08"));
}

}  // namespace
}  // namespace platform
