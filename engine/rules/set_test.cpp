#include <gtest/gtest.h>

#include "engine/rules/set.h"

#include "base/json.h"

namespace engine::rules {
namespace set_test {

TEST(Set, WrittenAndReadBackByteIdentical) {
  const std::string text =
      R"({"version":1,"groups":{"banking":{"wifi":true,"route":"direct"},"games":{"wifi":false,"mobile":false},)"
      R"("other":{}},"apps":{"win:a\u0026b.exe":{"group":"games","wifi":true,"onlyInUse":false}},)"
      R"("newAppAllowed":true,"atSea":{"allowGroups":["banking"],"allowApps":null},)"
      R"("quiet":{"on":true,"windows":[{"from":1320,"to":360,"days":[1,2]}],"groups":["games"],"apps":null,)"
      R"("keep":["win:teams.exe"],"limitMin":60,"self":true,"name":"Night","sites":["netflix"]},)"
      R"("study":{"on":false,"windows":null,"all":true,"groups":[],"apps":[]},"family":{"safeSearch":true}})";
  auto set = base::json::Decode<Set>(text);
  ASSERT_TRUE(set) << set.error().What();
  EXPECT_EQ(base::json::Encode(*set), text);
  auto again = base::json::Decode<Set>(base::json::Encode(*set, base::json::Style::Indented));
  ASSERT_TRUE(again);
  EXPECT_EQ(base::json::Encode(*again), text);
}

TEST(Set, FreshSetWritesNeverMadeListsAsNull) {
  Set s;
  s.version = 1;
  EXPECT_EQ(
      base::json::Encode(s),
      R"({"version":1,"groups":null,"apps":null,"newAppAllowed":false,"atSea":{"allowGroups":null,"allowApps":null}})");
}

TEST(FillGroups, OlderSetGainsNewerGroups) {
  auto s = base::json::Decode<Set>(
      R"({"version":1,"groups":{"system":{"wifi":true},"social":{},"banking":{},"trading":{},"games":{},)"
      R"("other":{"wifi":true,"route":"direct"}},"atSea":{"allowGroups":["banking","other"]},)"
      R"("quiet":{"on":true,"groups":["games"]},"study":{"on":true,"groups":["other","video"]}})");
  ASSERT_TRUE(s);
  s->FillGroups();
  for (const char* g : {"shopping", "video", "work", "travel", "browsers"}) {
    ASSERT_TRUE(s->groups.contains(g)) << g;
    EXPECT_EQ(s->groups[g].wifi, true) << g;
    EXPECT_EQ(s->groups[g].route, "direct") << g;
  }
  EXPECT_EQ(s->atSea.allowGroups,
            (std::vector<std::string>{"banking", "other", "shopping", "video", "work", "travel", "browsers"}));
  EXPECT_EQ(s->quiet->groups, std::vector<std::string>{"games"});
  EXPECT_EQ(s->study->groups, (std::vector<std::string>{"other", "video", "shopping", "work", "travel", "browsers"}));
}

TEST(FillGroups, NothingWithoutOtherOrWhenComplete) {
  Set s;
  s.groups = {{"games", Policy{}}};
  s.FillGroups();
  EXPECT_EQ(s.groups.size(), 1u);

  Set full;
  for (auto g : {"system", "social", "banking", "trading", "shopping", "video", "work", "travel", "browsers", "games",
                 "other"}) {
    full.groups[g] = Policy{};
  }
  full.groups["video"].wifi = false;
  full.atSea.allowGroups = {"other"};
  full.FillGroups();
  EXPECT_EQ(full.groups["video"].wifi, false);
  EXPECT_EQ(full.atSea.allowGroups, std::vector<std::string>{"other"});
}

}  // namespace set_test
}  // namespace engine::rules
