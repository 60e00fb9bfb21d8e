#include "platform/win32/security.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/win32/scratch_folder.h"

namespace security_test {

using platform::win32::Win32Security;
using platform::win32::testing::ScratchFolder;

constexpr char kDataFolder[] = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The access list part of the text, without the auto-inherited flag, which the system may
// add when it sets a list.
std::string listOf(const std::string& sddl) {
  std::string list = sddl.substr(std::min(sddl.find("D:"), sddl.size()));
  size_t ai = list.find("AI");
  if (ai != std::string::npos && ai < list.find('(')) list.erase(ai, 2);
  return list;
}

TEST(WinSecurityAccessLists, AnAccessListSetIsReadBack) {
  ScratchFolder s;
  Win32Security security;
  s.MakeFolders("Corvane");
  s.Write("Corvane\\f", "x");
  struct Case {
    std::string path;
    std::string set;
  } cases[] = {
      {"Corvane", kDataFolder},
      {"Corvane\\f", "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;IU)"},
      {"Corvane\\f", "D:P(A;;FA;;;SY)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.set);
    auto set = security.Set(s.Path(c.path), c.set);
    ASSERT_TRUE(set) << set.error().What();
    auto got = security.Get(s.Path(c.path));
    ASSERT_TRUE(got) << got.error().What();
    ASSERT_TRUE(got->starts_with("O:")) << *got;
    EXPECT_EQ(listOf(*got), listOf(c.set));
  }
}

TEST(Win32Security, TheOwnerOfWhatThisProcessMadeIsItsAccount) {
  ScratchFolder s;
  Win32Security security;
  s.MakeFolders("Corvane");
  auto mine = security.Owner(s.Path("Corvane"));
  ASSERT_TRUE(mine) << mine.error().What();
  EXPECT_TRUE(*mine == "SY" || *mine == "BA" || mine->starts_with("S-1-5-")) << *mine;
  auto whole = security.Get(s.Path("Corvane"));
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->starts_with("O:")) << *whole;
  EXPECT_NE(whole->find("D:"), std::string::npos) << *whole;
}

// Naming the administrators or the system account as owner takes an elevated run.
TEST(WinSecurityAccessLists, TheOwnerIsTakenAsTheTextSays) {
  ScratchFolder s;
  Win32Security security;
  s.MakeFolders("Corvane");
  auto set = security.Set(s.Path("Corvane"), "O:BA" + std::string(kDataFolder));
  ASSERT_TRUE(set) << set.error().What();
  EXPECT_EQ(*security.Owner(s.Path("Corvane")), "BA");
  EXPECT_TRUE(security.Get(s.Path("Corvane"))->starts_with("O:BAD:"));
  // The owner alone leaves the list as it was.
  ASSERT_TRUE(security.Set(s.Path("Corvane"), "O:SY"));
  EXPECT_EQ(*security.Owner(s.Path("Corvane")), "SY");
  EXPECT_EQ(listOf(*security.Get(s.Path("Corvane"))), listOf(kDataFolder));
}

TEST(Win32Security, RefusesTextThatIsNotSddlAndChangesNothing) {
  ScratchFolder s;
  Win32Security security;
  s.MakeFolders("Corvane");
  auto before = security.Get(s.Path("Corvane"));
  ASSERT_TRUE(before);
  for (std::string bad : {"not sddl", "D:P(A;;FA;;;SY", "D:P(X;;FA;;;SY)", "(A;;FA;;;SY)", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(security.Set(s.Path("Corvane"), bad));
    EXPECT_EQ(*security.Get(s.Path("Corvane")), *before);
  }
}

TEST(Win32Security, AMissingPathIsNotFound) {
  ScratchFolder s;
  Win32Security security;
  EXPECT_TRUE(security.Owner(s.Path("missing")).error().IsNotFound());
  EXPECT_TRUE(security.Get(s.Path("missing\\below")).error().IsNotFound());
  EXPECT_TRUE(security.Set(s.Path("missing"), kDataFolder).error().IsNotFound());
  EXPECT_FALSE(security.Get("not\\a\\full\\path"));
}

TEST(WinSecurityLinks, ALinkIsRefusedAndWhatItLeadsToKeepsItsList) {
  ScratchFolder s;
  Win32Security security;
  s.MakeFolders("elsewhere");
  ASSERT_TRUE(s.Junction("link", s.Path("elsewhere"))) << "no junction made: error " << GetLastError();
  auto before = security.Get(s.Path("elsewhere"));
  ASSERT_TRUE(before);
  for (auto refused : {security.Owner(s.Path("link")), security.Get(s.Path("link"))}) {
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().IsWrongType()) << refused.error().What();
  }
  auto set = security.Set(s.Path("link"), "D:P(A;;FA;;;WD)");
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().IsWrongType());
  EXPECT_EQ(*security.Get(s.Path("elsewhere")), *before);
}

}  // namespace security_test
