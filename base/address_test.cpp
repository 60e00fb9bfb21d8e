#include "base/address.h"

#include <gtest/gtest.h>

namespace base {
namespace address_test {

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
      {"1.2.3.4 ", nullptr},
      {"10.0.0.1/32", nullptr},
      {"", nullptr},
      {"vpn.example.com", nullptr},
      {"::", "::"},
      {"::1", "::1"},
      {"fd00::2", "fd00::2"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:0:8", "1:2:3:4:5:6:0:8"},
      {"fe80::", "fe80::"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1:2:3:4:5:6:7::8", nullptr},
      {"1::2::3", nullptr},
      {"12345::1", nullptr},
      {"12345::", nullptr},
      {"fd00::g", nullptr},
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
    EXPECT_EQ(got->IsV4(), std::string_view(c.text).find(':') == std::string_view::npos) << c.text;
    EXPECT_EQ(ParseAddress(got->ToString()), got) << c.text;
  }
}

TEST(Address, FromBytes) {
  const uint8_t four[] = {10, 8, 0, 2};
  EXPECT_EQ(Address::FromBytes(four), Address::V4(10, 8, 0, 2));
  std::array<uint8_t, 16> sixteen{0xfd};
  sixteen[15] = 2;
  EXPECT_EQ(Address::FromBytes(sixteen).ToString(), "fd00::2");
  EXPECT_FALSE(Address::FromBytes(std::span<const uint8_t>(four, 3)).Valid());
  EXPECT_EQ(Address().ToString(), "");
}

TEST(Address, AddrPort) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"203.0.113.5:51820", "203.0.113.5:51820"},
      {"10.8.0.1:443", "10.8.0.1:443"},
      {"[2001:db8::5]:443", "[2001:db8::5]:443"},
      {"[fd00::1]:65535", "[fd00::1]:65535"},
      {"[::ffff:1.2.3.4]:1", "[::ffff:1.2.3.4]:1"},
      {"127.0.0.1:0", "127.0.0.1:0"},
      {"[::1]:0", "[::1]:0"},
      {"1.2.3.4:65535", "1.2.3.4:65535"},
      {"1.2.3.4:65536", nullptr},
      {"1.2.3.4:", nullptr},
      {"1.2.3.4", nullptr},
      {"1.2.3.4:+80", nullptr},
      {"10.8.0.1:080000", nullptr},
      {"[1.2.3.4]:80", nullptr},
      {"2001:db8::5:443", nullptr},
      {"vpn.example.com:51820", nullptr},
      {"[2001:db8::5:443", nullptr},
      {"[::1]51820", nullptr},
      {"", nullptr},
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

TEST(Address, PrefixReadsAndWrites) {
  struct Case {
    const char* text;
    const char* shown;   // nullptr: refused
    const char* masked;  // the range with its host bits cleared
  } cases[] = {
      {"10.0.0.0/8", "10.0.0.0/8", "10.0.0.0/8"},
      {"10.8.0.2/24", "10.8.0.2/24", "10.8.0.0/24"},
      {"10.1.2.3/8", "10.1.2.3/8", "10.0.0.0/8"},
      {"239.255.255.250/32", "239.255.255.250/32", "239.255.255.250/32"},
      {"10.8.0.2", "10.8.0.2/32", "10.8.0.2/32"},
      {"0.0.0.0/0", "0.0.0.0/0", "0.0.0.0/0"},
      {"fe80::/10", "fe80::/10", "fe80::/10"},
      {"FC00::/7", "fc00::/7", "fc00::/7"},
      {"ff02::/16", "ff02::/16", "ff02::/16"},
      {"fd00::2/128", "fd00::2/128", "fd00::2/128"},
      {"fd00:0:0:0:0:0:0:2", "fd00::2/128", "fd00::2/128"},
      {"2001:db8:0:0:1:0:0:1/64", "2001:db8::1:0:0:1/64", "2001:db8::/64"},
      {"2001:db8::ff/120", "2001:db8::ff/120", "2001:db8::/120"},
      {"::", "::/128", "::/128"},
      {"::/0", "::/0", "::/0"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1/128", "::ffff:10.0.0.1/128"},
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7/128", "1:0:2:3:4:5:6:7/128"},
      {"", nullptr, nullptr},
      {"10.0.0", nullptr, nullptr},
      {"10.0.0.0.1", nullptr, nullptr},
      {"256.0.0.1", nullptr, nullptr},
      {"01.2.3.4", nullptr, nullptr},
      {"10.0.0.0/33", nullptr, nullptr},
      {"10.0.0.0/", nullptr, nullptr},
      {"10.0.0.0/08", nullptr, nullptr},
      {"fe80::/129", nullptr, nullptr},
      {"1::2::3", nullptr, nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr, nullptr},
      {"12345::", nullptr, nullptr},
      {"fe80::%eth0", nullptr, nullptr},
      {"example.com", nullptr, nullptr},
      {"1:2:3:4:5:6:7::8", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto p = ParsePrefix(c.text);
    if (c.shown == nullptr) {
      EXPECT_FALSE(p) << c.text;
      continue;
    }
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->ToString(), c.shown) << c.text;
    EXPECT_EQ(ParsePrefix(p->ToString()), p) << c.text;
    EXPECT_EQ(p->Masked().ToString(), c.masked) << c.text;
  }
}

TEST(Address, PrefixContains) {
  struct Case {
    const char* prefix;
    const char* address;
    bool in;
  } cases[] = {
      {"10.0.0.0/8", "10.9.9.9", true}, {"10.0.0.0/8", "11.0.0.0", false},   {"10.8.0.2/24", "10.8.0.200", true},
      {"0.0.0.0/0", "192.0.2.1", true}, {"0.0.0.0/0", "2001:db8::1", false}, {"::/0", "2001:db8::1", true},
      {"::/0", "192.0.2.1", false},     {"fe80::/10", "febf::1", true},      {"fe80::/10", "fec0::1", false},
      {"10.8.0.2", "10.8.0.2", true},   {"10.8.0.2", "10.8.0.3", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParsePrefix(c.prefix)->Contains(*ParseAddress(c.address)), c.in) << c.prefix << " " << c.address;
  }
  EXPECT_FALSE(ParsePrefix("0.0.0.0/0")->Contains(Address()));
}

}  // namespace address_test
}  // namespace base
