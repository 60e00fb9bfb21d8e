#include "windows/clean/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/test_pc.h"
#include "windows/clean/save.h"

namespace windows::clean {
namespace settings_test {

using Texts = std::vector<std::string>;

std::string site(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "s%03d.example.com", i);
  return buf;
}

TEST(Tidy, KeepTakesTheFirstHundredSitesThenSortsThem) {
  Settings s;
  for (int i = 149; i >= 0; --i) s.Keep.push_back(site(i));
  Texts want;
  for (int i = 50; i < 150; ++i) want.push_back(site(i));
  EXPECT_EQ(Texts(Tidy(s).Keep), want);
}

TEST(Tidy, KeepDropsWhatIsNoSiteAndRepeatsWithoutCountingThem) {
  Settings s;
  s.Keep = {"  HTTPS://WWW.Bank.example:443/login?x=1 ", "localhost", "", "www.", "bank.example", "news.site.org"};
  EXPECT_EQ(Texts(Tidy(s).Keep), (Texts{"bank.example", "news.site.org"}));

  Settings repeats;
  for (int i = 0; i < 150; ++i) repeats.Keep.push_back(i % 2 == 0 ? "same.example" : "not a site");
  repeats.Keep.push_back("last.example");
  EXPECT_EQ(Texts(Tidy(repeats).Keep), (Texts{"last.example", "same.example"}));
}

TEST(Tidy, PriceOutsideItsRangeOrNotANumberIsZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double price;
    double want;
  };
  for (auto c : std::initializer_list<Case>{
           {-5, 0},
           {2'000'000, 0},
           {nan, 0},
           {inf, 0},
           {-inf, 0},
           {-0.01, 0},
           {0, 0},
           {12.5, 12.5},
           {1'000'000, 1'000'000},
           {1'000'000.5, 0},
       }) {
    Settings s;
    s.Price = c.price;
    EXPECT_EQ(Tidy(s).Price, c.want) << c.price;
  }
}

TEST(Tidy, ScheduleIsDailyWeeklyOrNone) {
  for (auto [schedule, want] : std::initializer_list<std::pair<const char*, const char*>>{
           {"daily", "daily"}, {"weekly", "weekly"}, {"Daily", ""}, {" weekly", ""}, {"monthly", ""}, {"", ""}}) {
    Settings s;
    s.Schedule = schedule;
    EXPECT_EQ(Tidy(s).Schedule, want) << schedule;
  }
}

TEST(Tidy, ProtectedFoldersKeepTheUsersOrderAndDropThoseInsideAnEarlierOne) {
  struct Case {
    const char* name;
    Texts in;
    Texts want;
  };
  const Case cases[] = {
      {"a later parent is still taken", {"C:\\A\\B", "C:\\A"}, {"C:\\A\\B", "C:\\A"}},
      {"a later child is dropped", {"C:\\A", "C:\\A\\B"}, {"C:\\A"}},
      {"the same folder in another case is dropped",
       {"C:\\Data", "c:\\DATA\\", "C:\\Database"},
       {"C:\\Data", "C:\\Database"}},
      {"trimmed and cleaned",
       {"  C:\\x\\..\\Photos\\  ", "D:/Work//Files", "\tE:\\\n"},
       {"C:\\Photos", "D:\\Work\\Files", "E:\\"}},
      {"empty and relative entries are dropped", {"", "   ", "Pictures", "\\Users\\ann", "C:relative"}, {}},
      {"a drive root takes in everything after it", {"D:\\", "D:\\Work", "C:\\Work"}, {"D:\\", "C:\\Work"}},
  };
  for (const auto& c : cases) {
    Settings s;
    s.Protected = c.in;
    EXPECT_EQ(Texts(Tidy(s).Protected), c.want) << c.name;
  }
}

TEST(Tidy, AtMostTwentyProtectedFolders) {
  Settings s;
  s.Protected = {"relative", "C:\\F0"};  // dropped entries do not count
  for (int i = 1; i < 25; ++i) s.Protected.push_back("C:\\F" + std::to_string(i));
  Texts want;
  for (int i = 0; i < 20; ++i) want.push_back("C:\\F" + std::to_string(i));
  EXPECT_EQ(Texts(Tidy(s).Protected), want);
}

TEST(Tidy, ListsAreNeverNullAndAdvancedStays) {
  Settings s;
  s.Keep.Reset();
  s.Protected.Reset();
  s.Advanced = true;
  Settings tidy = Tidy(s);
  EXPECT_EQ(base::json::Encode(tidy), R"({"keep":[],"price":0,"advanced":true,"schedule":"","protected":[]})");
}

class SettingsFolder : public ::testing::Test {
 protected:
  platform::testing::TestPc t;
  const std::string folder = "C:\\Users\\ann\\AppData\\Local\\Corvane\\clean";
  std::string file() const { return folder + "\\settings.json"; }
};

TEST_F(SettingsFolder, AMissingFileGivesTheDefaults) {
  EXPECT_EQ(base::json::Encode(LoadSettings(t.Disk(), folder)),
            R"({"keep":[],"price":0,"advanced":false,"schedule":"","protected":[]})");
}

TEST_F(SettingsFolder, SavedSettingsAreTidiedWrittenIndentedAndReadBack) {
  Settings s;
  s.Keep = {"www.Mail.example", "bank.example", "bank.example"};
  s.Price = 7.5;
  s.Advanced = true;
  s.Schedule = "weekly";
  s.Protected = {"C:\\Users\\ann\\Pictures\\", "C:\\Users\\ann\\Pictures\\Family"};
  auto saved = SaveSettings(t.Disk(), folder, s);
  ASSERT_FALSE(saved.error) << saved.error->What();
  EXPECT_EQ(Texts(saved.settings.Keep), (Texts{"bank.example", "mail.example"}));
  EXPECT_EQ(Texts(saved.settings.Protected), Texts{"C:\\Users\\ann\\Pictures"});

  EXPECT_EQ(*Load(t.Disk(), folder, "settings.json"),
            "{\n \"keep\": [\n  \"bank.example\",\n  \"mail.example\"\n ],\n \"price\": 7.5,\n \"advanced\": true,\n"
            " \"schedule\": \"weekly\",\n \"protected\": [\n  \"C:\\\\Users\\\\ann\\\\Pictures\"\n ]\n}");
  EXPECT_EQ(base::json::Encode(LoadSettings(t.Disk(), folder)), base::json::Encode(saved.settings));
}

TEST_F(SettingsFolder, ReadingTidiesAndKeepsWhatADamagedFileGave) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {R"({"PRICE":3,"Schedule":"daily","other":[1]})",
       R"({"keep":[],"price":3,"advanced":false,"schedule":"daily","protected":[]})"},
      {R"({"price":-1,"keep":["WWW.A.example","a.example","x"],"schedule":"hourly","protected":["C:\\a\\","b"]})",
       R"({"keep":["a.example"],"price":0,"advanced":false,"schedule":"","protected":["C:\\a"]})"},
      // decoding stops at the bad list: what came before it stays, the list and what follows do not
      {R"({"price":12,"schedule":"weekly","keep":["a.example",5],"advanced":true})",
       R"({"keep":[],"price":12,"advanced":false,"schedule":"weekly","protected":[]})"},
      {R"({"advanced":true,"price":"12"})", R"({"keep":[],"price":0,"advanced":true,"schedule":"","protected":[]})"},
      {R"({"advanced":true,"keep":null,"protected":null,"price":4})",
       R"({"keep":[],"price":4,"advanced":true,"schedule":"","protected":[]})"},
      {R"({"price":3,"sched)", R"({"keep":[],"price":0,"advanced":false,"schedule":"","protected":[]})"},
      {"[1,2]", R"({"keep":[],"price":0,"advanced":false,"schedule":"","protected":[]})"},
  };
  for (const auto& c : cases) {
    t.Write(file(), c.text);
    EXPECT_EQ(base::json::Encode(LoadSettings(t.Disk(), folder)), c.want) << c.text;
  }
}

TEST_F(SettingsFolder, AFailedWriteIsReturnedWithTheTidiedSettingsAndKeepsTheOldFile) {
  Settings first;
  first.Schedule = "daily";
  ASSERT_FALSE(SaveSettings(t.Disk(), folder, first).error);
  t.Folder(file() + ".new");

  Settings next;
  next.Schedule = "weekly";
  next.Price = -3;
  auto saved = SaveSettings(t.Disk(), folder, next);
  EXPECT_TRUE(saved.error);
  EXPECT_EQ(saved.settings.Schedule, "weekly");
  EXPECT_EQ(saved.settings.Price, 0);
  EXPECT_EQ(LoadSettings(t.Disk(), folder).Schedule, "daily");
}

}  // namespace settings_test
}  // namespace windows::clean
