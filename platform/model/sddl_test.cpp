#include "platform/model/sddl.h"

#include <gtest/gtest.h>

namespace platform::model {
namespace sddl_test {

constexpr std::string_view kPipe = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)";

TEST(Sddl, ReadsOwnerListFlagsAndEntries) {
  auto d = ParseSddl("O:SYG:BAD:PAI(A;OICI;FA;;;SY)(D;;FW;;;S-1-5-21-0-0-0-1000)");
  ASSERT_TRUE(d.has_value()) << d.error().What();
  EXPECT_EQ(d->owner, "SY");
  EXPECT_TRUE(d->Protected());
  ASSERT_EQ(d->aces.size(), 2u);
  EXPECT_EQ(d->aces[1].account, "S-1-5-21-0-0-0-1000");
  EXPECT_FALSE(d->aces[1].allow);
  EXPECT_EQ(DaclText(*d), "D:PAI(A;OICI;FA;;;SY)(D;;FW;;;S-1-5-21-0-0-0-1000)");
  for (std::string_view bad : {"", "X:SY", "D:P(A;;GA;;SY)", "D:P(Q;;GA;;;SY)", "D:P(A;;ZZ;;;SY)", "D:P(A;;GA;;;SY",
                               "O:sy", "D:P(A;;GA;;;SY)D:P"}) {
    EXPECT_FALSE(ParseSddl(bad).has_value()) << bad;
  }
}

TEST(Sddl, GrantsByAccountsAndGroupsWithDeniesFirstInOrder) {
  auto pipe = *ParseSddl(kPipe);
  struct Case {
    std::vector<std::string> holds;
    bool admitted;
  } cases[] = {
      {{"SY"}, true},
      {{"S-1-5-21-0-0-0-7", "BA"}, true},
      {{"S-1-5-21-0-0-0-1000", "IU", "WD"}, true},
      {{"S-1-5-21-0-0-0-1001", "WD", "AU"}, false},
      {{"NS", "WD"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Grants(pipe, c.holds, kRightRead | kRightWrite), c.admitted) << c.holds[0];
  auto denied = *ParseSddl("D:(D;;GW;;;IU)(A;;GA;;;WD)");
  EXPECT_FALSE(Grants(denied, {"IU", "WD"}, kRightRead | kRightWrite));
  EXPECT_TRUE(Grants(denied, {"IU", "WD"}, kRightRead));
}

TEST(Sddl, ModesStandForWhatOthersAreGiven) {
  EXPECT_EQ(ModeFor(*ParseSddl("D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"), true), 0700u);
  EXPECT_EQ(ModeFor(*ParseSddl(kPipe), false), 0666u);
  EXPECT_EQ(ModeFor(*ParseSddl("D:(A;;FR;;;WD)"), true), 0755u);
}

}  // namespace sddl_test
}  // namespace platform::model
