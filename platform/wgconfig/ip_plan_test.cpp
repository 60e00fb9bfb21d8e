#include "platform/wgconfig/ip_plan.h"

#include <gtest/gtest.h>

namespace platform::wgconfig {
namespace ip_plan_test {

std::vector<Prefix> prefixes(std::initializer_list<const char*> texts) {
  std::vector<Prefix> out;
  for (auto t : texts) out.push_back(*ParsePrefix(t));
  return out;
}

TEST(PlanAddresses, OnlyWhatDiffersIsTouched) {
  struct Case {
    std::vector<Prefix> have, want, remove, add;
  } cases[] = {
      {{}, prefixes({"10.8.0.2/32", "fd00::2/128"}), {}, prefixes({"10.8.0.2/32", "fd00::2/128"})},
      {prefixes({"10.8.0.2/32"}), prefixes({"10.8.0.2/32"}), {}, {}},
      {prefixes({"10.8.0.2/32", "192.168.7.1/24"}), prefixes({"10.8.0.2/32"}), prefixes({"192.168.7.1/24"}), {}},
      {prefixes({"10.8.0.2/24"}), prefixes({"10.8.0.2/32"}), prefixes({"10.8.0.2/24"}), prefixes({"10.8.0.2/32"})},
      {prefixes({"fd00::2/64"}), {}, prefixes({"fd00::2/64"}), {}},
      {{}, prefixes({"10.8.0.2/32", "10.8.0.2/32"}), {}, prefixes({"10.8.0.2/32"})},
  };
  for (const auto& c : cases) {
    auto got = PlanAddresses(c.have, c.want);
    EXPECT_EQ(got.remove, c.remove);
    EXPECT_EQ(got.add, c.add);
  }
}

TEST(NameServerList, OneFamilyJoinedByCommas) {
  auto v4a = *ParseAddress("10.8.0.1"), v4b = *ParseAddress("1.1.1.1"), v6 = *ParseAddress("fd00::1");
  EXPECT_EQ(*NameServerList(IpFamily::V4, {v4a, v4b}), "10.8.0.1,1.1.1.1");
  EXPECT_EQ(*NameServerList(IpFamily::V6, {v6}), "fd00::1");
  EXPECT_EQ(*NameServerList(IpFamily::V4, {}), "");
  EXPECT_FALSE(NameServerList(IpFamily::V4, {v4a, v6}));
  EXPECT_FALSE(NameServerList(IpFamily::V6, {v4a}));
}

}  // namespace ip_plan_test
}  // namespace platform::wgconfig
