#include "windows/clean/history.h"

#include <gtest/gtest.h>

#include "platform/test_pc.h"
#include "windows/clean/save.h"

namespace windows::clean {
namespace history_test {

using Texts = std::vector<std::string>;

std::vector<Plan> allPlans() {
  Places places;
  places.Windows = "C:\\Windows";
  auto plans = UserPlans(places);
  auto system = SystemPlans(places);
  plans.insert(plans.end(), system.begin(), system.end());
  return plans;
}

// The result of one kind, named as the plans name it.
Item result(const std::vector<Plan>& plans, std::string_view id, int64_t bytes, int64_t files, int64_t rows = 0) {
  for (const auto& p : plans) {
    if (p.ID != id) continue;
    Item item = p;
    item.Bytes = bytes;
    item.Files = files;
    item.Rows = rows;
    return item;
  }
  ADD_FAILURE() << "no kind " << id;
  return {};
}

const Texts kBrowsers = {"chrome.exe", "msedge.exe",  "brave.exe",      "vivaldi.exe",
                         "opera.exe",  "firefox.exe", "thunderbird.exe"};

Texts plus(Texts a, const Texts& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Record, CountsTheKindsThatCleanedSomething) {
  const auto plans = allPlans();
  struct Case {
    const char* name;
    std::vector<Item> items;
    int64_t freed;
    Texts ids;
    int64_t cost;
    Texts programs;
  };
  const Case cases[] = {
      {"cookie rows alone count as cleaning", {result(plans, "traces", 4096, 0, 12)}, 4096, {"traces"}, 0, {}},
      {"caches and update leftovers",
       {result(plans, "cache", 700, 3), result(plans, "updates", 50, 1)},
       750,
       {"cache", "updates"},
       750,
       plus(kBrowsers, {"svchost.exe"})},
      {"the update-sharing cache adds no second svchost.exe",
       {result(plans, "cache", 700, 3), result(plans, "updates", 50, 1), result(plans, "dosvc", 9, 2)},
       759,
       {"cache", "updates", "dosvc"},
       759,
       plus(kBrowsers, {"svchost.exe"})},
      {"kinds in result order, programs in kind order",
       {result(plans, "updates", 50, 1), result(plans, "temp", 20, 4), result(plans, "cache", 700, 3)},
       770,
       {"updates", "temp", "cache"},
       750,
       plus(kBrowsers, {"svchost.exe"})},
      {"kinds that cleaned nothing are left out, cost and programs too",
       {result(plans, "cache", 0, 0), result(plans, "temp", 20, 4), result(plans, "updates", 0, 0)},
       20,
       {"temp"},
       0,
       {}},
      {"a free kind costs nothing",
       {result(plans, "dumps", 300, 1), result(plans, "olddl", 5, 1)},
       305,
       {"dumps", "olddl"},
       5,
       {}},
      {"nothing cleaned", {}, 0, {}, 0, {}},
  };
  for (const auto& c : cases) {
    Entry e = Record(plans, c.items, base::Time::FromUnix(1'700'000'000), false, "");
    EXPECT_EQ(e.Freed, c.freed) << c.name;
    EXPECT_EQ(Texts(e.IDs), c.ids) << c.name;
    Texts names;
    for (const auto& id : c.ids) names.push_back(result(plans, id, 0, 0).Name);
    EXPECT_EQ(Texts(e.Kinds), names) << c.name;
    EXPECT_EQ(e.Cost, c.cost) << c.name;
    EXPECT_EQ(Texts(e.Programs), c.programs) << c.name;
  }
}

TEST(Record, WritesItsTimeAndWordsAndEmptyListsAsLists) {
  const auto plans = allPlans();
  Entry quiet = Record(plans, {}, base::Time::FromCivil(2026, 3, 1, 10, 0, 0, 0, 3600), false, "");
  EXPECT_EQ(quiet.When, base::Time::FromCivil(2026, 3, 1, 9, 0, 0).Unix());
  EXPECT_EQ(base::json::Encode(quiet),
            R"({"when":)" + std::to_string(quiet.When) + R"(,"freed":0,"kinds":[],"ids":[],"cost":0})");

  Entry full = Record(plans, {result(plans, "cache", 10, 1)}, base::Time::FromUnix(5), true, "Freed 10 bytes.");
  EXPECT_EQ(base::json::Encode(full),
            R"({"when":5,"freed":10,"kinds":["Browser caches"],"ids":["cache"],"cost":10,"programs":["chrome.exe",)"
            R"("msedge.exe","brave.exe","vivaldi.exe","opera.exe","firefox.exe","thunderbird.exe"],)"
            R"("scheduled":true,"words":"Freed 10 bytes."})");
}

class HistoryFolder : public ::testing::Test {
 protected:
  Entry at(int64_t when, std::string words = "") {
    Entry e;
    e.When = when;
    e.Words = std::move(words);
    return e;
  }
  Texts words() {
    Texts out;
    for (const auto& e : History(t.Disk(), folder)) out.push_back(e.Words);
    return out;
  }

  platform::testing::TestPc t;
  const std::string folder = "C:\\Users\\ann\\AppData\\Local\\Corvane\\clean";
};

TEST_F(HistoryFolder, KeepsTheNewestFiftyNewestFirst) {
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(Remember(t.Disk(), folder, at(1000 + i, std::to_string(i))));
  ASSERT_EQ(History(t.Disk(), folder).size(), 50u);
  EXPECT_EQ(History(t.Disk(), folder).back().When, 1000);

  ASSERT_TRUE(Remember(t.Disk(), folder, at(2000, "51st")));
  auto entries = History(t.Disk(), folder);
  ASSERT_EQ(entries.size(), 50u);
  EXPECT_EQ(entries.front().Words, "51st");
  EXPECT_EQ(entries[1].When, 1049);
  EXPECT_EQ(entries.back().When, 1001);  // the oldest went
}

TEST_F(HistoryFolder, OrdersByTimeAndKeepsTheNewerArrivalFirstAmongEqualTimes) {
  ASSERT_TRUE(Remember(t.Disk(), folder, at(500, "first at 500")));
  ASSERT_TRUE(Remember(t.Disk(), folder, at(900, "at 900")));
  ASSERT_TRUE(Remember(t.Disk(), folder, at(100, "clock went back")));
  ASSERT_TRUE(Remember(t.Disk(), folder, at(500, "second at 500")));
  EXPECT_EQ(words(), (Texts{"at 900", "second at 500", "first at 500", "clock went back"}));

  // Enough equal times that an unstable sort would show.
  Texts want = {"at 900"};
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(Remember(t.Disk(), folder, at(500, "more " + std::to_string(i))));
    want.insert(want.begin() + 1, "more " + std::to_string(i));
  }
  want.push_back("second at 500");
  want.push_back("first at 500");
  want.push_back("clock went back");
  EXPECT_EQ(words(), want);
}

TEST_F(HistoryFolder, ReadsTheFileNewestFirstInFileOrderAmongEqualTimes) {
  t.Write(folder + "\\history.json",
          R"([{"when":1,"words":"a"},{"WHEN":3,"words":"b","unknown":7},{"when":1,"words":"c","kinds":null}])");
  EXPECT_EQ(words(), (Texts{"b", "a", "c"}));
  // A null list read from the file is written back as an empty one.
  ASSERT_TRUE(Remember(t.Disk(), folder, at(0, "d")));
  auto text = Load(t.Disk(), folder, "history.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("null"), std::string::npos) << *text;
}

TEST_F(HistoryFolder, AMissingOrDamagedFileIsAnEmptyHistoryAndIsReplaced) {
  EXPECT_TRUE(History(t.Disk(), folder).empty());
  for (const char* damaged :
       {"", "not json", "null", R"({"when":1})", R"([{"when":"noon"}])", R"([{"when":1},)", R"([1,2])"}) {
    t.Write(folder + "\\history.json", damaged);
    EXPECT_TRUE(History(t.Disk(), folder).empty()) << damaged;
    ASSERT_TRUE(Remember(t.Disk(), folder, at(42, "new")));
    EXPECT_EQ(words(), Texts{"new"}) << damaged;
  }
}

TEST_F(HistoryFolder, AFailedWriteIsReturnedAndKeepsTheOldHistory) {
  ASSERT_TRUE(Remember(t.Disk(), folder, at(1, "kept")));
  t.Folder(folder + "\\history.json.new");
  EXPECT_FALSE(Remember(t.Disk(), folder, at(2, "lost")));
  EXPECT_EQ(words(), Texts{"kept"});
}

}  // namespace history_test
}  // namespace windows::clean
