#include "windows/clean/clean.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/test_pc.h"

namespace windows::clean {
namespace clean_test {

struct Step {
  std::string text;
  int64_t done;
  int64_t total;
  bool operator==(const Step&) const = default;
};

class Hooks : public ::testing::Test {
 protected:
  Hooks() {
    places.disk = &t.Disk();
    places.Windows = "C:\\Windows";
    places.progress = [this](std::string_view text, int64_t done, int64_t total) {
      steps.push_back({std::string(text), done, total});
    };
    places.restorePoint = [this] {
      calls.push_back("restore");
      return point;
    };
    places.sage = [this](const std::vector<std::string>& cats) -> base::Result<> {
      calls.push_back("sage " + std::to_string(cats.size()));
      if (!sageOk) return base::Fail("disk cleanup failed");
      return {};
    };
    places.components = [this]() -> base::Result<> {
      calls.push_back("components");
      freeBytes += 5000;
      return {};
    };
    places.free = [this] { return freeBytes; };
  }

  platform::testing::TestPc t;
  Places places;
  std::vector<Step> steps;
  std::vector<std::string> calls;
  std::string point = "made";
  bool sageOk = true;
  int64_t freeBytes = 1000;
  base::Time now = base::Time::FromCivil(2026, 3, 1, 12, 0, 0);
};

TEST_F(Hooks, AWindowsRunGoesInItsFixedOrder) {
  auto answer =
      clean::Run(SystemPlans(places), {"components", "wtemp", "dumps", "updates", "nope", "dumps"}, now, places, false);
  EXPECT_EQ(steps, (std::vector<Step>{{"Asking Windows for a restore point", 0, 4},
                                      {"Windows update leftovers", 0, 4},
                                      {"Windows crash records", 1, 4},
                                      {"Windows' own files (Disk Cleanup)", 3, 4},
                                      {"Old Windows update parts", 3, 4}}));
  EXPECT_EQ(calls, (std::vector<std::string>{"restore", "sage 1", "components"}));
  ASSERT_EQ(answer.items.size(), 4u);
  EXPECT_EQ(answer.items[0].ID, "updates");
  EXPECT_EQ(answer.items[3].ID, "components");
  EXPECT_EQ(answer.items[3].Bytes, 5000);
  EXPECT_EQ(answer.items[3].Files, 1);
  EXPECT_EQ(answer.notes, "Windows made a restore point first.");
}

TEST_F(Hooks, FailuresBecomeNotes) {
  point = "off";
  sageOk = false;
  places.components = [] { return base::Result<>(base::Fail("dism failed")); };
  auto answer = clean::Run(SystemPlans(places), {"wer", "components"}, now, places, false);
  EXPECT_EQ(answer.notes,
            "Windows could not make a restore point (System Protection may be off), so the clean went on without one. "
            "Windows' own Disk Cleanup did not finish, so some of Windows' files are still there. "
            "Windows could not tidy its old update parts this time.");
  EXPECT_EQ(answer.items[1].Left, 1);
}

TEST_F(Hooks, AScheduledRunAsksForNoRestorePoint) {
  point = "recent";
  clean::Run(SystemPlans(places), {"dumps"}, now, places, true);
  EXPECT_TRUE(calls.empty());
  clean::Run(SystemPlans(places), {"dumps"}, now, places, false);
  EXPECT_EQ(calls, std::vector<std::string>{"restore"});
}

TEST_F(Hooks, DiskCleanupKindsCountWhatWindowsRemoved) {
  t.Write("C:\\Windows\\Temp\\a", 100);
  t.Write("C:\\Windows\\Temp\\b", 50);
  t.Times("C:\\Windows\\Temp\\a", now - base::hours(200));
  t.Times("C:\\Windows\\Temp\\b", now - base::hours(200));
  places.sage = [&](const std::vector<std::string>& cats) -> base::Result<> {
    EXPECT_EQ(cats, std::vector<std::string>{"Temporary Files"});
    std::filesystem::remove(t.Host("C:\\Windows\\Temp\\a"));  // Windows takes one, keeps one
    return {};
  };
  auto answer = clean::Run(SystemPlans(places), {"wtemp"}, now, places, false);
  EXPECT_EQ(answer.items[0].Bytes, 100);
  EXPECT_EQ(answer.items[0].Files, 1);
  EXPECT_EQ(answer.items[0].Left, 1);
  EXPECT_TRUE(t.Exists("C:\\Windows\\Temp\\b"));  // the cleaner itself removed nothing
}

TEST_F(Hooks, TheComponentKindScansAsNothing) {
  auto items = Scan(SystemPlans(places), now, places);
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[6].ID, "components");
  EXPECT_EQ(items[6].Files + items[6].Bytes, 0);
  EXPECT_TRUE(calls.empty());
}

TEST_F(Hooks, ABinThatCannotBeEmptiedLeavesItsItems) {
  places.binSize = [] { return BinCount{4096, 12}; };
  places.binEmpty = [] { return base::Result<>(base::Fail("the recycle bin could not be emptied")); };
  Item item = clean::Run(UserPlans(places), {"bin"}, now, places, false).items.at(0);
  EXPECT_EQ(item.Files, 0);
  EXPECT_EQ(item.Bytes, 0);
  EXPECT_EQ(item.Left, 12);
  places.binEmpty = nullptr;
  EXPECT_EQ(clean::Run(UserPlans(places), {"bin"}, now, places, false).items.at(0).Left, 12);
}

TEST_F(Hooks, ListsShowTwoHundredRowsLargestFirst) {
  std::vector<std::string> typed;
  for (int i = 0; i < 250; ++i) typed.push_back("cmd " + std::to_string(1000 + i));
  places.runBox = [&](bool del) { return RunBoxAnswer{del ? std::vector<std::string>{} : typed, std::nullopt}; };
  Files files = List(UserPlans(places), "runbox", now, places);
  EXPECT_EQ(files.Rows.size(), 200u);
  EXPECT_EQ(files.More, 50);
  EXPECT_EQ(files.Rows[0].Path, "cmd 1000");

  for (auto [id, words] : std::initializer_list<std::pair<const char*, const char*>>{
           {"nope", "This kind is not on the list."},
           {"bin", "The recycle bin shows its own files. Open it from the desktop to see them."}}) {
    Files f = List(UserPlans(places), id, now, places);
    EXPECT_EQ(f.Words, words);
    EXPECT_TRUE(f.Rows.empty());
    EXPECT_EQ(base::json::Encode(f).find("\"rows\":[]") != std::string::npos, true);
  }
  EXPECT_EQ(List(SystemPlans(places), "components", now, places).Words,
            "Windows decides which old parts can go, so there is no list before.");
}

TEST(Summary, Sentences) {
  auto item = [](std::string id, int64_t bytes, int64_t files, int64_t left, int64_t rows) {
    Item i;
    i.ID = std::move(id);
    i.Bytes = bytes;
    i.Files = files;
    i.Left = left;
    i.Rows = rows;
    return i;
  };
  struct Case {
    std::vector<Item> items;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {{}, "There was nothing to clean."},
           {{item("olddl", 2048, 2, 0, 0)}, "Freed 2 KB."},
           {{item("recent", 0, 0, 3, 0)},
            "Nothing could be deleted: 3 files are in use. Close your browser and other programs, then try again."},
           {{item("recent", 0, 0, 1, 0)},
            "Nothing could be deleted: 1 files are in use. Close your browser and other programs, then try again."},
           {{item("traces", 0, 0, 0, 7)}, "Freed 0 B. Cookies were cleared, except for the sites you keep."},
           {{item("cache", 0, 0, 2, 0), item("temp", 1048576, 1, 0, 0)},
            "Freed 1.0 MB. 2 files are in use and were left; close your browser and other programs to clean them too. "
            "Caches fill again with normal use, so some of this space comes back over time."},
       }) {
    EXPECT_EQ(Summary(c.items), c.want);
  }
}

TEST(Size, Steps) {
  EXPECT_EQ(Size(1023), "1023 B");
  EXPECT_EQ(Size(1024), "1 KB");
  EXPECT_EQ(Size(1048575), "1023 KB");
  EXPECT_EQ(Size(1048576), "1.0 MB");
  EXPECT_EQ(Size(1073741824), "1.00 GB");
  EXPECT_EQ(Size(int64_t{5} * 1073741824 / 4), "1.25 GB");
}

TEST(Kinds, LocationsFollowTheKnownPlaces) {
  Places noLocal;
  noLocal.Roaming = "C:\\Users\\S\\AppData\\Roaming";
  noLocal.Downloads = "C:\\Users\\S\\Downloads";
  auto plans = UserPlans(noLocal);
  ASSERT_EQ(plans.size(), 9u);
  EXPECT_TRUE(plans[0].roots.empty());           // temp
  EXPECT_TRUE(plans[3].roots.empty());           // gpu
  EXPECT_TRUE(plans[4].roots.empty());           // previews
  EXPECT_EQ(plans[2].roots.size(), 8u);          // the roaming Opera caches only
  EXPECT_EQ(plans[6].roots.size(), 2u * 7 + 3);  // Opera traces and Firefox cookies
  EXPECT_EQ(plans[5].roots.at(0).unused, base::hours(720));

  Places local;
  local.Local = "C:\\L";
  auto full = UserPlans(local);
  EXPECT_EQ(full[2].roots.size(), 4u * 4 + 2 * 4 + 2);
  EXPECT_EQ(full[2].roots[0].dir, "C:\\L\\Google\\Chrome\\User Data\\*\\Cache");
  EXPECT_EQ(full[6].roots[5].file, "C:\\L\\Google\\Chrome\\User Data\\*\\Network\\Cookies");
  EXPECT_EQ(full[6].roots[5].cookies, "chromium");
  EXPECT_EQ(full[0].roots[0].minAge, base::hours(24));

  Places system;
  system.ProgramData = "C:\\ProgramData";
  EXPECT_TRUE(SystemPlans(system).empty());
  system.Windows = "C:\\Windows";
  system.SystemDrive = "C:\\";
  auto win = SystemPlans(system);
  EXPECT_EQ(win[4].roots[3].dir, "C:\\$Windows.~BT\\Sources\\Panther");
  EXPECT_EQ(win[7].roots[0].dir, "C:\\Windows.old");
}

TEST(Kinds, ItemJsonLeavesOutEmptyFlags) {
  Places none;
  auto plans = UserPlans(none);
  Item temp = plans[0];
  temp.Bytes = 5;
  EXPECT_EQ(base::json::Encode(temp),
            "{\"id\":\"temp\",\"name\":\"Temporary files\",\"note\":\"Files programs left in your temporary folder "
            "more than a day ago.\",\"group\":\"space\",\"cost\":\"free\",\"default\":true,\"bytes\":5,\"files\":0,"
            "\"left\":0}");
  std::string olddl = base::json::Encode(Item(plans[5]));
  EXPECT_NE(olddl.find("\"care\":\"care\""), std::string::npos);
  EXPECT_NE(olddl.find("\"recycle\":true"), std::string::npos);
}

}  // namespace clean_test
}  // namespace windows::clean
