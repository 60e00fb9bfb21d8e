#include <gtest/gtest.h>

#include "windows/secure/probe.h"

namespace windows::secure {
namespace probe_test {

TEST(SecureParse, PutsBareItemsIntoLists) {
  struct Case {
    std::string_view name;
    std::string text;
    size_t fw;
    bool adminsKnown;
    size_t admins, apps;
  } cases[] = {
      {"lists", R"({"fw":[{"n":"Domain","on":true},{"n":"Public","on":false}],"admins":["a","b"],"apps":["x"]})", 2,
       true, 2, 1},
      {"bare items", R"({"fw":{"n":"Domain","on":true},"admins":"Administrator","apps":"AnyDesk"})", 1, true, 1, 1},
      {"keys in other case", R"({"FW":{"n":"Domain"},"Admins":"a","APPS":"x"})", 1, true, 1, 1},
      {"nulls", R"({"fw":null,"admins":null,"apps":null})", 0, false, 0, 0},
      {"empty admins", R"({"admins":[]})", 0, true, 0, 0},
      {"byte-order mark", "\xEF\xBB\xBF {\"admins\":\"a\"}\r\n", 0, true, 1, 0},
  };
  for (const Case& c : cases) {
    auto probe = Parse(c.text);
    ASSERT_TRUE(probe) << c.name << ": " << probe.error().What();
    EXPECT_EQ(probe->FW.size(), c.fw) << c.name;
    EXPECT_EQ(probe->Admins.Made(), c.adminsKnown) << c.name;
    EXPECT_EQ(probe->Admins.size(), c.admins) << c.name;
    EXPECT_EQ(probe->Apps.size(), c.apps) << c.name;
  }
}

TEST(SecureParse, ReadsNullsAsUnknown) {
  auto probe = Parse(R"({"av":null,"cfa":1,"uac":null,"autorun":255,"rdp":null,"bl":"On","sb":"True"})");
  ASSERT_TRUE(probe) << probe.error().What();
  EXPECT_FALSE(probe->AV);
  EXPECT_EQ(probe->CFA, 1);
  EXPECT_FALSE(probe->UAC);
  EXPECT_EQ(probe->AutoRun, 255);
  EXPECT_FALSE(probe->RDP);
  auto av = Parse(R"({"av":{"on":true,"rt":false,"age":3,"mode":"Normal"}})");
  ASSERT_TRUE(av && av->AV);
  EXPECT_EQ(av->AV->On, true);
  EXPECT_EQ(av->AV->Age, 3);
}

TEST(SecureParse, AnswersTheReadersError) {
  for (std::string_view text : {"", "not json", "[1]", R"({"uac":"yes"})"}) {
    auto probe = Parse(text);
    ASSERT_FALSE(probe) << text;
    EXPECT_FALSE(probe.error().What().empty());
  }
}

}  // namespace probe_test
}  // namespace windows::secure
