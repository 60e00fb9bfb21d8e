#include "platform/model/power_cut_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "platform/save_whole.h"

namespace platform::model {
namespace power_cut_files_test {

const std::string kFolder = "C:\\Data";
const std::string kFile = "C:\\Data\\record.json";

std::optional<std::string> read(const Files& files, const std::string& path) {
  auto reader = files.Open(path);
  if (!reader) return std::nullopt;
  std::string out;
  char buf[7];  // small, so a read takes several calls
  for (;;) {
    auto n = (*reader)->Read(buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

// A disk holding the folder and, unless `old` is empty, the file with it, all on the disk.
std::unique_ptr<PowerCutFiles> diskWith(const std::string& old) {
  auto disk = std::make_unique<PowerCutFiles>();
  EXPECT_TRUE(disk->MakeFolders(kFolder));
  if (!old.empty()) {
    EXPECT_TRUE(SaveWhole(*disk, kFile, old, Access::Owner));
  }
  return std::move(disk->AfterCut().back());
}

// What the file reads as (missing as nullopt) on every disk that a cut after each step of save
// can leave, how many cuts it took until the save ran through, and what it reads as on the
// disks a cut just after the save returned can leave.
struct Outcomes {
  std::set<std::optional<std::string>> seen, afterDone;
  size_t cuts = 0;
};
Outcomes cutEverywhere(const std::string& old, const std::function<void(const Files&)>& save) {
  Outcomes out;
  for (size_t cut = 0;; ++cut) {
    auto disk = diskWith(old);
    disk->CutAfter(cut);
    save(*disk);
    for (const auto& after : disk->AfterCut()) {
      out.seen.insert(read(*after, kFile));
      if (!disk->PowerLost()) out.afterDone.insert(read(*after, kFile));
    }
    if (!disk->PowerLost()) return out;
    ++out.cuts;
  }
}

using Seen = std::set<std::optional<std::string>>;

TEST(PowerCutFiles, AFlushedSaveLeavesTheOldOrTheNewFileWholeAfterEveryCut) {
  auto saved = cutEverywhere("old text", [](const Files& f) { (void)SaveWhole(f, kFile, "new text", Access::Owner); });
  EXPECT_EQ(saved.cuts, 4u) << "write, its flush, the rename and its flush";
  EXPECT_EQ(saved.seen, (Seen{"old text", "new text"}));
  EXPECT_EQ(saved.afterDone, (Seen{"new text"}));

  auto first = cutEverywhere("", [](const Files& f) { (void)SaveWhole(f, kFile, "new text", Access::Owner); });
  EXPECT_EQ(first.seen, (Seen{std::nullopt, "new text"}));
  EXPECT_EQ(first.afterDone, (Seen{"new text"}));
}

// The model must find the faults a power cut shows on a real disk, or the test above proves
// nothing: a name that reaches the disk before the bytes it names, and a save that a cut
// right after it undoes.
TEST(PowerCutFiles, FindsTheFaultsOfSavesThatDoNotFlush) {
  struct Case {
    const char* what;
    std::function<void(const Files&)> save;
    Seen seen, afterDone;
  };
  const Case cases[] = {
      {"bytes not flushed before the rename",
       [](const Files& f) {
         (void)f.Write(kFile + ".new", "new text", Access::Owner);
         (void)f.Rename(kFile + ".new", kFile, platform::Flush::ToDisk);
       },
       {"old text", ""},
       {""}},
      {"the rename not flushed",
       [](const Files& f) {
         (void)f.Write(kFile + ".new", "new text", Access::Owner, platform::Flush::ToDisk);
         (void)f.Rename(kFile + ".new", kFile);
       },
       {"old text", "new text"},
       {"old text", "new text"}},
      {"neither flushed",
       [](const Files& f) {
         (void)f.Write(kFile + ".new", "new text", Access::Owner);
         (void)f.Rename(kFile + ".new", kFile);
       },
       {"old text", ""},
       {"old text", ""}},
      {"written in place and flushed",
       [](const Files& f) { (void)f.Write(kFile, "new text", Access::Owner, platform::Flush::ToDisk); },
       {"old text", "", "new text"},
       {"new text"}},
  };
  for (const auto& c : cases) {
    auto got = cutEverywhere("old text", c.save);
    EXPECT_EQ(got.seen, c.seen) << c.what;
    EXPECT_EQ(got.afterDone, c.afterDone) << c.what;
  }
}

TEST(PowerCutFiles, APowerCutFailsTheCallThatMeetsItAndEveryLaterOne) {
  PowerCutFiles disk;
  ASSERT_TRUE(disk.MakeFolders(kFolder));
  disk.CutAfter(1);
  EXPECT_FALSE(disk.Write(kFile, "x", Access::Usual, platform::Flush::ToDisk));
  EXPECT_TRUE(disk.PowerLost());
  EXPECT_FALSE(disk.Info(kFolder));
  EXPECT_FALSE(disk.Write(kFile, "x"));
  EXPECT_EQ(disk.Steps(), 2u);
}

TEST(PowerCutFiles, ActsAsFilesOnTheDrive) {
  PowerCutFiles disk;
  EXPECT_TRUE(disk.Write("C:\\Missing\\x", "x").error().IsNotFound());
  EXPECT_TRUE(disk.Write("D:\\x", "x").error().IsNotFound());
  ASSERT_TRUE(disk.MakeFolders("C:\\A\\B"));
  ASSERT_TRUE(disk.Write("C:\\A\\B\\One.txt", "1"));
  ASSERT_TRUE(disk.Write("c:\\a\\b\\one.TXT", "one"));
  EXPECT_EQ(read(disk, "C:\\A\\B\\ONE.txt"), "one");
  ASSERT_TRUE(disk.Rename("C:\\A\\B\\one.txt", "C:\\A\\two.txt"));
  auto listed = disk.List("C:\\A");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "B");
  EXPECT_EQ((*listed)[1].name, "two.txt");
  EXPECT_EQ((*listed)[1].info.size, 3);
  EXPECT_TRUE(disk.Rename("C:\\A\\two.txt", "C:\\A\\B").error().IsWrongType());
  EXPECT_FALSE(disk.RemoveFolder("C:\\A"));
  ASSERT_TRUE(disk.Delete("C:\\A\\two.txt"));
  EXPECT_TRUE(disk.Open("C:\\A\\two.txt").error().IsNotFound());
  auto temp = disk.CreateTemp("C:\\A", "t-", ".tmp");
  ASSERT_TRUE(temp);
  EXPECT_EQ(read(disk, *temp), "");
}

}  // namespace power_cut_files_test
}  // namespace platform::model
