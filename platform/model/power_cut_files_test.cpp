#include "platform/model/power_cut_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "platform/forwarding_files.h"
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

const std::string kKept = "C:\\Data\\record.json.bak";

// A save that keeps the file it replaces, cut after each of its steps: on every disk the cut
// can leave, the file or its kept copy reads whole, and the first of them that reads (the file,
// else the copy) is the newest whole record: the new one only once the save returned, and never
// older than the one before it.
TEST(PowerCutFiles, AKeepingSaveLeavesTheNewestRecordWholeInTheFileOrItsCopyAfterEveryCut) {
  struct Case {
    const char* what;
    std::vector<std::string> before;  // saved one after the other before the cut
    std::set<std::pair<std::optional<std::string>, std::optional<std::string>>> left;  // (file, copy)
  };
  using Pair = std::pair<std::optional<std::string>, std::optional<std::string>>;
  const Case cases[] = {
      {"a first save", {}, {Pair{std::nullopt, std::nullopt}, Pair{"new", std::nullopt}}},
      {"over a file with no copy yet",
       {"old"},
       {Pair{"old", std::nullopt}, Pair{std::nullopt, "old"}, Pair{"new", "old"}}},
      {"over a file and its copy",
       {"older", "old"},
       {Pair{"old", "older"}, Pair{std::nullopt, "old"}, Pair{"new", "old"}}},
  };
  size_t cutsTried = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<Pair> left;
    for (size_t cut = 0;; ++cut) {
      auto disk = std::make_unique<PowerCutFiles>();
      ASSERT_TRUE(disk->MakeFolders(kFolder));
      for (const std::string& text : c.before) ASSERT_TRUE(SaveKeeping(*disk, kFile, text, kKept, Access::Owner));
      disk = std::move(disk->AfterCut().back());
      disk->CutAfter(cut);
      auto saved = SaveKeeping(*disk, kFile, "new", kKept, Access::Owner);
      bool ranThrough = !disk->PowerLost();
      EXPECT_EQ(saved.has_value(), ranThrough);
      for (const auto& after : disk->AfterCut()) {
        Pair got{read(*after, kFile), read(*after, kKept)};
        left.insert(got);
        std::optional<std::string> newest = got.first ? got.first : got.second;
        if (ranThrough) {
          EXPECT_EQ(newest, "new") << "a save that returned must survive a cut";
        }
        if (!c.before.empty()) {
          EXPECT_TRUE(newest == c.before.back() || newest == "new") << "cut after " << cut;
        }
      }
      if (ranThrough) break;
      ++cutsTried;
    }
    EXPECT_EQ(left, c.left);
  }
  EXPECT_EQ(cutsTried, 14u) << "4 steps for a first save, 5 with a file to keep (its rename is one more)";
  RecordProperty("cuts", static_cast<int>(cutsTried));
}

// Files whose flushes of folder entries fail after the entries are made, as a disk that
// reports an I/O error on the flush does; the bytes' own flush fails too when asked.
class FailingFlushes final : public ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  bool bytesFail = false;
  mutable int told = 0;

  base::Result<> Write(std::string_view path, std::string_view bytes, Access access,
                       platform::Flush flush) const override {
    if (bytesFail && flush == platform::Flush::ToDisk) return base::Fail("cannot write: an I/O error");
    return to_.Write(path, bytes, access, flush);
  }
  base::Result<> Rename(std::string_view from, std::string_view to, platform::Flush flush) const override {
    if (auto moved = to_.Rename(from, to); !moved || flush == platform::Flush::Cached) return moved;
    return base::Fail("cannot flush the folder: an I/O error");
  }
  base::Result<> Replace(std::string_view from, std::string_view to, std::string_view backup,
                         platform::Flush flush) const override {
    if (auto moved = to_.Replace(from, to, backup); !moved || flush == platform::Flush::Cached) return moved;
    return base::Fail("cannot flush the folder: an I/O error");
  }
};

// A save whose rename happened is saved, and says so, whatever the flush after it reports: the
// caller's answer then agrees with the file. A save whose bytes could not be flushed is not,
// and leaves the old file.
TEST(SaveWhole, ARenameThatHappenedIsSavedThoughItsFlushFails) {
  for (bool keeping : {false, true}) {
    SCOPED_TRACE(keeping ? "keeping" : "whole");
    PowerCutFiles disk;
    ASSERT_TRUE(disk.MakeFolders(kFolder));
    ASSERT_TRUE(SaveWhole(disk, kFile, "old", Access::Owner));
    FailingFlushes files(disk);
    std::vector<std::string> unflushed;
    auto tell = [&](const base::Error& e) { unflushed.push_back(e.What()); };
    auto save = [&](std::string_view text) {
      return keeping ? SaveKeeping(files, kFile, text, kKept, Access::Owner, tell)
                     : SaveWhole(files, kFile, text, Access::Owner, tell);
    };
    EXPECT_TRUE(save("new"));
    EXPECT_EQ(read(disk, kFile), "new");
    EXPECT_EQ(unflushed, (std::vector<std::string>{"cannot flush the folder: an I/O error"}));
    if (keeping) {
      EXPECT_EQ(read(disk, kKept), "old");
    }

    files.bytesFail = true;
    auto failed = save("newer");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().What(), "cannot write: an I/O error");
    EXPECT_EQ(read(disk, kFile), "new");
    EXPECT_EQ(unflushed.size(), 1u);
  }
}

}  // namespace power_cut_files_test
}  // namespace platform::model
