#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>

#include "platform/fixed_environment.h"
#include "platform/forwarding_files.h"
#include "platform/model/known_folders.h"
#include "platform/model/recycle_bin.h"
#include "platform/test_pc.h"
#include "windows/clean/clean.h"
#include "windows/clean/test_photos.h"
#include "windows/clean/safety.h"
#include "windows/clean/user.h"

namespace windows::clean {
namespace walk_test {

using base::hours;
using platform::testing::TestPc;

const std::string kProfile = "C:\\Users\\Sample";
const std::string kLocal = kProfile + "\\AppData\\Local";
const std::string kRoaming = kProfile + "\\AppData\\Roaming";
const std::string kTemp = kLocal + "\\Temp";
const std::string kDl = kProfile + "\\Downloads";
constexpr base::Duration kDay = hours(24);

// Real trees on a fresh stand-in PC. The clock stands 40 days after the files were made, so
// their creation times (which Linux does not let a test set) count as 40 days old.
class Walk : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, and now comes before clock. So clock(now)
  // reads the time that was just set, and the bin shares that same fake clock with the walk.
  Walk() : now(TestPc::Later(40 * kDay)), clock(now), known(t.Pc(), t.Disk()), bin(t.Pc(), clock) {
    t.Folder(kTemp);
    t.Folder(kDl);
    // The temp and browser paths used in the tests sit below kLocal and kRoaming, which the places
    // reach through these two variables.
    env.values = {{"LOCALAPPDATA", kLocal}, {"APPDATA", kRoaming}};
  }

  // Machine holds pointers into the fixture, so any Machine or Places made here must not outlive
  // the test.
  Machine machine() { return Machine{&t.Disk(), &known, &bin, &env, &clock}; }
  Places places() { return UserPlaces(machine()); }
  // A file last changed and used the given span before now.
  void Old(const std::string& path, base::Duration age, size_t size = 10) {
    t.Write(path, size);
    // The times are set after the write, because writing the file would change them again.
    t.Times(path, now - age);
  }
  void Old(const std::string& path, base::Duration age, const std::string& content) {
    t.Write(path, content);
    t.Times(path, now - age);
  }
  // Runs only the one kind. at(0) throws if the run returns no items.
  Item run(const std::string& id, const Places& p) { return clean::Run(UserPlans(p), {id}, now, p, false).items.at(0); }
  // Scans every kind and keeps the item with this id. An unknown id yields a default Item.
  Item scan(const std::string& id, const Places& p) {
    for (auto& item : Scan(UserPlans(p), now, p)) {
      if (item.ID == id) return item;
    }
    return {};
  }
  // The paths that List reports for the kind, in the order the walk gives them.
  std::vector<std::string> listed(const std::string& id, const Places& p) {
    std::vector<std::string> out;
    for (const auto& row : List(UserPlans(p), id, now, p).Rows) out.push_back(row.Path);
    return out;
  }

  TestPc t;
  base::Time now;
  base::FakeClock clock;
  platform::model::ModelKnownFolders known;
  platform::model::ModelRecycleBin bin;
  platform::FixedEnvironment env;
};

// Only old.tmp is counted and removed. The two links are not entered or deleted, so they stay, and
// so do their targets outside temp.
TEST_F(Walk, LinksInsideACleanedFolderAreNeitherFollowedNorRemoved) {
  Old("C:\\outside\\target.bin", 10 * kDay);
  Old("C:\\outside\\dir\\inner.bin", 10 * kDay);
  Old(kTemp + "\\old.tmp", 10 * kDay);
  t.Link(kTemp + "\\sub\\to-file", "C:\\outside\\target.bin");
  t.Link(kTemp + "\\to-dir", "C:\\outside\\dir");

  EXPECT_EQ(scan("temp", places()).Files, 1);
  Item item = run("temp", places());
  EXPECT_EQ(item.Files, 1);
  EXPECT_EQ(item.Left, 0);
  EXPECT_FALSE(t.Exists(kTemp + "\\old.tmp"));
  EXPECT_TRUE(t.Exists(kTemp + "\\sub\\to-file"));
  EXPECT_TRUE(t.Exists(kTemp + "\\to-dir"));
  EXPECT_TRUE(t.Exists("C:\\outside\\target.bin"));
  EXPECT_TRUE(t.Exists("C:\\outside\\dir\\inner.bin"));
}

// The PC's files, with one folder swapped for a link to C:\outside just before the walk first
// removes something (a file, or a folder when onFolder): the race a walk could lose between
// listing a folder and removing what it listed there.
class SwappingFiles final : public platform::ForwardingFiles {
 public:
  // Swaps the folder only once, on the first Delete, or on the first RemoveFolder when onFolder is
  // set. Every other call goes straight to the PC's disk.
  SwappingFiles(const TestPc& t, std::string folder, bool onFolder)
      : ForwardingFiles(t.Disk()), t_(t), folder_(std::move(folder)), onFolder_(onFolder) {}

  base::Result<> Delete(std::string_view path) const override {
    if (!onFolder_) swap();
    return to_.Delete(path);
  }
  base::Result<> RemoveFolder(std::string_view path) const override {
    if (onFolder_) swap();
    return to_.RemoveFolder(path);
  }

 private:
  void swap() const {
    if (swapped_) return;
    // swapped_ is set before the rename, so later deletes and folder removals pass through
    // unchanged.
    swapped_ = true;
    // The real folder is moved aside first, so the link can take its exact path.
    std::filesystem::rename(t_.Host(folder_), t_.Host(folder_) + "-moved");
    t_.Link(folder_, "C:\\outside");
  }

  const TestPc& t_;
  std::string folder_;
  bool onFolder_;
  // mutable because the overrides that trigger the swap are const.
  mutable bool swapped_ = false;
};

TEST_F(Walk, AFolderSwappedForALinkAfterListingLeadsNowhere) {
  struct Case {
    std::string name;
    std::string swapped;  // below the temporary folder
    bool onFolder;        // swapped before the emptied folder is removed, not before the file goes
    std::string outside;  // what the link would reach; it stays
    int64_t files;
    int64_t left;
  } cases[] = {
      {"the file's folder", "\\a\\b", false, "C:\\outside\\old.tmp", 0, 1},
      {"a folder further up", "\\a", false, "C:\\outside\\b\\old.tmp", 0, 1},
      {"above the emptied folder", "\\a", true, "C:\\outside\\b", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh trees, because an earlier case renamed folders and left a link
    // in place.
    std::filesystem::remove_all(t.Host(kTemp));
    std::filesystem::remove_all(t.Host("C:\\outside"));
    Old(kTemp + "\\a\\b\\old.tmp", 10 * kDay);
    Old("C:\\outside\\old.tmp", 10 * kDay);
    Old("C:\\outside\\b\\old.tmp", 10 * kDay);
    // This leaves C:\outside\b as an empty folder, which a walk that followed the link would take
    // for the emptied b and remove.
    if (c.onFolder) std::filesystem::remove(t.Host("C:\\outside\\b\\old.tmp"));
    SwappingFiles disk(t, kTemp + c.swapped, c.onFolder);
    Places p = places();
    p.disk = &disk;

    Item item = run("temp", p);
    EXPECT_EQ(item.Files, c.files);
    EXPECT_EQ(item.Left, c.left);
    EXPECT_TRUE(t.Exists(c.outside));
  }
}

// Temp files count from one day old and downloads from 30 days. A download counts only when both
// its change time and its use time reach 30 days.
TEST_F(Walk, AgeLimitsOnEachSide) {
  // The least step a file's times keep: NTFS keeps them in steps of 100 nanoseconds.
#ifdef _WIN32
  const base::Duration step{100};
#else
  const base::Duration step{1};
#endif
  struct Case {
    std::string name;
    std::string kind;
    base::Duration changed;
    base::Duration accessed;
    bool taken;
  };
  std::vector<Case> cases{
      {"temp exactly a day", "temp", kDay, kDay, true},
      {"temp a day less a step", "temp", kDay - step, kDay, false},
      {"temp 23 hours", "temp", hours(23), hours(23), false},
      {"temp 25 hours", "temp", hours(25), hours(25), true},
      {"download exactly 30 days", "olddl", 30 * kDay, 30 * kDay, true},
      {"download used 30 days less a step ago", "olddl", 31 * kDay, 30 * kDay - step, false},
      {"download changed 40 days, opened 10", "olddl", 40 * kDay, 10 * kDay, false},
      {"download changed 10 days, opened 40", "olddl", 10 * kDay, 40 * kDay, false},
      {"download 31 days", "olddl", 31 * kDay, 31 * kDay, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Every case gets its own file, f plus its index, in either temp or Downloads, so one List
    // call per kind checks all the cases at once.
    std::string path = (cases[i].kind == "temp" ? kTemp : kDl) + "\\f" + std::to_string(i);
    t.Write(path, 10);
    // The change time and the access time are set separately, so one of them can sit a single step
    // short of the limit.
    t.Times(path, now - cases[i].changed, now - cases[i].accessed);
  }
  auto temp = listed("temp", places());
  auto dl = listed("olddl", places());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& rows = cases[i].kind == "temp" ? temp : dl;
    std::string path = (cases[i].kind == "temp" ? kTemp : kDl) + "\\f" + std::to_string(i);
    EXPECT_EQ(std::find(rows.begin(), rows.end(), path) != rows.end(), cases[i].taken) << cases[i].name;
  }
}

// The PC's files, noting every folder listed; calls come from several threads.
class ListingFiles final : public platform::ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  base::Result<std::vector<platform::DirEntry>> List(std::string_view folder, platform::Detail detail) const override {
    {
      // The count reads folders on several threads, so the record is guarded. The forwarded List
      // runs outside the lock.
      std::lock_guard lock(mu_);
      listed_.emplace_back(folder);
    }
    return to_.List(folder, detail);
  }
  // A multiset keeps duplicates, so a folder listed twice shows up twice and fails the comparison
  // with the expected folders.
  std::multiset<std::string> ListedUnder(const std::string& top) const {
    std::lock_guard lock(mu_);
    std::multiset<std::string> out;
    for (const auto& f : listed_) {
      if (f.starts_with(top)) out.insert(f);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> listed_;
};

// A tree wide enough for every thread of a count: the list gets the files in the order one
// thread walking it meets them (w03 and all below it before w03-b, which a sort of the whole
// paths would put first), each folder is read once, and the protected one not at all.
TEST_F(Walk, ACountOnSeveralThreadsMatchesTheWalkInOrder) {
  // The protected folder. Its files are created old enough to count, yet none may be listed, and
  // the folder itself is never read.
  const std::string guarded = kTemp + "\\w05\\s1";
  std::vector<std::string> expected;
  std::multiset<std::string> folders{kTemp};
  int64_t bytes = 0;
  // Counting files are two days old and the others are one hour old. Files under the guarded
  // folder are left out of expected and bytes.
  auto file = [&](const std::string& path, size_t size, bool counts) {
    Old(path, counts ? 2 * kDay : hours(1), size);
    if (counts && !path.starts_with(guarded + "\\")) {
      expected.push_back(path);
      bytes += static_cast<int64_t>(size);
    }
  };
  for (int w = 0; w < 12; ++w) {
    // The zero padding keeps w00 to w11 in name order, which is also the order the walk visits
    // them.
    std::string top = kTemp + "\\w" + (w < 10 ? "0" : "") + std::to_string(w);
    folders.insert(top);
    file(top + "\\a", static_cast<size_t>(w + 1), true);
    for (int s = 0; s < 4; ++s) {
      std::string sub = top + "\\s" + std::to_string(s);
      // The guarded folder is kept out of the expected listings, because a protected folder is not
      // read.
      if (sub != guarded) folders.insert(sub);
      for (int f = 0; f < 2; ++f) file(sub + "\\f" + std::to_string(f), static_cast<size_t>(100 + s * 10 + f), true);
    }
    // expected ends up with 118 paths. That is 12 tops of 10 files each (a, eight under s0 to s3,
    // and z), less w07's z and the two files in w05\s1, plus w03-b.
    file(top + "\\z", 7, w != 7);  // too new in w07
    // Added right after w03's own files. A sort of whole paths would put it before them, because
    // '-' sorts before '\'.
    if (w == 3) file(kTemp + "\\w03-b", 5, true);
  }

  // The rounds repeat because thread timing can differ from run to run, while the result must not.
  for (int round = 0; round < 10; ++round) {
    ListingFiles disk(t.Disk());
    Places p = places();
    p.disk = &disk;
    p.Protected = {guarded};
    std::vector<std::string> rows;
    // The expected rows show that the first user plan here is the one that walks kTemp.
    Item item = CountKind(UserPlans(p)[0], p, now, [&](std::string_view path, int64_t) { rows.emplace_back(path); });
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(item.Files, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(item.Bytes, bytes);
    EXPECT_EQ(disk.ListedUnder(kTemp), folders);
  }
}

TEST_F(Walk, FoldersPastTheDepthLimitAreNotRead) {
  std::string folder = kTemp;
  Old(folder + "\\f", 2 * kDay);
  // Creates a file in kTemp and in each of 45 nested folders d1 to d45.
  for (int d = 1; d <= 45; ++d) {
    folder += "\\d" + std::to_string(d);
    Old(folder + "\\f", 2 * kDay);
  }
  // 41 files: the one in kTemp at depth 0, plus one in each of d1 to d40.
  EXPECT_EQ(scan("temp", places()).Files, 41);  // the named folder and 40 levels below it
  Item item = run("temp", places());
  EXPECT_EQ(item.Files, 41);
  // deep is d1 through d41, the first level past the limit, so its file is never read.
  std::string deep = kTemp;
  for (int d = 1; d <= 41; ++d) deep += "\\d" + std::to_string(d);
  EXPECT_TRUE(t.Exists(deep + "\\f"));
  EXPECT_TRUE(t.Exists(kTemp + "\\d1"));  // it still holds what was not read
}

TEST_F(Walk, EmptiedFoldersGoButTheNamedFolderStays) {
  // With nothing inside it, the named folder is still kept.
  EXPECT_EQ(scan("temp", places()).Files, 0);
  EXPECT_EQ(run("temp", places()).Files, 0);
  EXPECT_TRUE(t.Exists(kTemp));

  Old(kTemp + "\\a\\b\\c\\old.tmp", 2 * kDay);
  Old(kTemp + "\\a\\new.tmp", hours(1));
  t.Folder(kTemp + "\\empty");
  Item item = run("temp", places());
  EXPECT_EQ(item.Files, 1);
  EXPECT_EQ(item.Bytes, 10);
  // c is emptied and then b, so both go. a stays because new.tmp, being only an hour old, still
  // sits in it.
  EXPECT_FALSE(t.Exists(kTemp + "\\a\\b"));
  // This folder had nothing in it from the start, and it is removed as well.
  EXPECT_FALSE(t.Exists(kTemp + "\\empty"));
  EXPECT_TRUE(t.Exists(kTemp + "\\a\\new.tmp"));
  EXPECT_TRUE(t.Exists(kTemp));
}

TEST_F(Walk, OldDownloadsGoToTheRecycleBinAndTheirFoldersStay) {
  Old(kDl + "\\sub\\old.zip", 31 * kDay, 1000);
  Old(kDl + "\\old.iso", 31 * kDay, 24);
  Old(kDl + "\\fresh.zip", 2 * kDay);

  auto items = User(machine(), true, {"olddl"}, {}, nullptr, {});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Files, 2);
  // 1000 + 24 bytes. fresh.zip, at 2 days old, is not counted.
  EXPECT_EQ(items[0].Bytes, 1024);
  EXPECT_TRUE(items[0].Recycle);
  EXPECT_FALSE(t.Exists(kDl + "\\sub\\old.zip"));
  EXPECT_TRUE(t.Exists(kDl + "\\sub"));
  EXPECT_TRUE(t.Exists(kDl + "\\fresh.zip"));
  auto inBin = bin.Items();
  ASSERT_EQ(inBin->size(), 2u);
  // old.iso is moved to the bin first because, by name, it comes before the folder sub.
  EXPECT_EQ((*inBin)[0].original, kDl + "\\old.iso");  // walked in name order
  EXPECT_EQ((*inBin)[1].original, kDl + "\\sub\\old.zip");

  // The bin kind now counts what the clean moved there.
  auto scanned = User(machine(), false, {}, {}, nullptr, {});
  // The second item of a scan of every kind is bin, and it now holds the two moved files.
  EXPECT_EQ(scanned[1].ID, "bin");
  EXPECT_EQ(scanned[1].Files, 2);
  EXPECT_EQ(scanned[1].Bytes, 1024);
}

TEST_F(Walk, OldDownloadsWithoutARecycleHookRemoveNothing) {
  Old(kDl + "\\old.zip", 31 * kDay);
  Places p = places();
  p.Recycle = nullptr;
  EXPECT_EQ(scan("olddl", p).Files, 1);
  Item item = run("olddl", p);
  // None of the three can be negative, so a sum of zero means nothing was counted, freed or left.
  EXPECT_EQ(item.Files + item.Bytes + item.Left, 0);
  EXPECT_TRUE(t.Exists(kDl + "\\old.zip"));
}

TEST_F(Walk, AProtectedFolderAndEverythingAboveItStay) {
  Old(kTemp + "\\keep\\old.tmp", 2 * kDay);
  Old(kTemp + "\\keep\\deep\\old.tmp", 2 * kDay);
  Old(kTemp + "\\other\\old.tmp", 2 * kDay);
  // The protected path is given in different case and with a trailing separator, and it still
  // covers keep.
  auto items = User(machine(), true, {"temp"}, {}, nullptr, {kTemp + "\\KEEP\\"});
  EXPECT_EQ(items[0].Files, 1);
  EXPECT_TRUE(t.Exists(kTemp + "\\keep\\old.tmp"));
  EXPECT_TRUE(t.Exists(kTemp + "\\keep\\deep\\old.tmp"));
  // other is emptied by the clean and so removed. The one counted file is other\old.tmp.
  EXPECT_FALSE(t.Exists(kTemp + "\\other"));

  // A location inside a protected folder is not even walked.
  items = User(machine(), true, {"temp"}, {}, nullptr, {kLocal});
  EXPECT_EQ(items[0].Files, 0);
  EXPECT_TRUE(t.Exists(kTemp + "\\keep\\old.tmp"));
}

TEST_F(Walk, StarredPhotosStayInOldDownloadsOnly) {
  Old(kDl + "\\rated.jpg", 40 * kDay, testing::JpegWithXmp("3"));
  Old(kDl + "\\plain.jpg", 40 * kDay, testing::JpegWithXmp("0"));
  Old(kTemp + "\\rated.jpg", 40 * kDay, testing::JpegWithExif(4));

  // In old downloads, the photo with a star value of 3 is kept and the one with 0 is listed. A
  // starred photo in temp is still cleaned.
  EXPECT_EQ(listed("olddl", places()), std::vector<std::string>{kDl + "\\plain.jpg"});
  run("olddl", places());
  run("temp", places());
  EXPECT_TRUE(t.Exists(kDl + "\\rated.jpg"));
  EXPECT_FALSE(t.Exists(kDl + "\\plain.jpg"));
  EXPECT_FALSE(t.Exists(kTemp + "\\rated.jpg"));
}

TEST_F(Walk, AFailedDeleteIsReportedAndTheRunGoesOn) {
  Old(kTemp + "\\a.tmp", 2 * kDay);
  Old(kTemp + "\\b\\stuck.tmp", 2 * kDay);
  Old(kTemp + "\\c.tmp", 2 * kDay);
  // Without an immutable flag this file system gives no way to make a delete fail, so the test is
  // skipped.
  if (!t.Immutable(kTemp + "\\b\\stuck.tmp")) GTEST_SKIP() << "this file system has no immutable flag";
  auto items = User(machine(), true, {"temp"}, {}, nullptr, {});
  EXPECT_EQ(items[0].Files, 2);
  EXPECT_EQ(items[0].Left, 1);
  EXPECT_FALSE(t.Exists(kTemp + "\\a.tmp"));
  EXPECT_FALSE(t.Exists(kTemp + "\\c.tmp"));
  EXPECT_TRUE(t.Exists(kTemp + "\\b\\stuck.tmp"));
  // 20 B is the two removed 10-byte files. The stuck file counts as left rather than freed.
  EXPECT_EQ(Summary(items),
            "Freed 20 B. 1 files are in use and were left; close your browser and other programs to clean them too. "
            "Caches fill again with normal use, so some of this space comes back over time.");
}

TEST_F(Walk, HistoryGoesAndCookiesAreThinnedForKeptSites) {
  std::string profile = kLocal + "\\Google\\Chrome\\User Data\\Default";
  for (auto name : {"\\History", "\\Network\\Cookies", "\\Network\\Cookies-journal"}) Old(profile + name, kDay);
  std::vector<std::string> thinned;
  Places p = places();
  p.Keep = {"example.com"};
  // Records each call as path|table|column|first kept site and reports 5 rows removed.
  p.thinCookies = [&](std::string_view path, std::string_view table, std::string_view column,
                      const std::vector<std::string>& keep) -> base::Result<int64_t> {
    thinned.push_back(std::string(path) + "|" + std::string(table) + "|" + std::string(column) + "|" + keep.at(0));
    return 5;
  };
  Item item = run("traces", p);
  // Only History goes. With a site kept, the cookies database is thinned instead of deleted, and
  // its journal stays with it.
  EXPECT_EQ(item.Files, 1);
  EXPECT_EQ(item.Rows, 5);
  EXPECT_EQ(thinned, std::vector<std::string>{profile + "\\Network\\Cookies|cookies|host_key|example.com"});
  EXPECT_FALSE(t.Exists(profile + "\\History"));
  EXPECT_TRUE(t.Exists(profile + "\\Network\\Cookies"));
  EXPECT_TRUE(t.Exists(profile + "\\Network\\Cookies-journal"));

  p.Keep.clear();
  item = run("traces", p);
  // With no sites kept, the cookies database and its journal both go: 2 files, because History was
  // already removed.
  EXPECT_EQ(item.Files, 2);
  EXPECT_FALSE(t.Exists(profile + "\\Network\\Cookies-journal"));
}

// The PC's files, refusing to delete the files named, as Windows refuses files a program holds open.
class BusyFiles final : public platform::ForwardingFiles {
 public:
  BusyFiles(const platform::Files& disk, std::vector<std::string> busy)
      : ForwardingFiles(disk), busy_(std::move(busy)) {}
  base::Result<> Delete(std::string_view path) const override {
    // Only an exact path match is refused. Every other delete and call is passed on.
    if (std::find(busy_.begin(), busy_.end(), path) != busy_.end()) return base::Fail("in use");
    return to_.Delete(path);
  }

 private:
  std::vector<std::string> busy_;
};

TEST_F(Walk, ADatabasesSideFilesGoOnlyWithIt) {
  const std::string chrome = kLocal + "\\Google\\Chrome\\User Data\\Default";
  const std::string firefox = kRoaming + "\\Mozilla\\Firefox\\Profiles\\abc.default";
  const std::vector<std::string> all{
      chrome + "\\History",           chrome + "\\History-journal",     chrome + "\\Top Sites",
      chrome + "\\Top Sites-journal", chrome + "\\Network\\Cookies",    chrome + "\\Network\\Cookies-journal",
      firefox + "\\cookies.sqlite",   firefox + "\\cookies.sqlite-wal", firefox + "\\cookies.sqlite-shm"};
  struct Case {
    std::string name;
    std::vector<std::string> busy;  // deletes refused
    std::string link;               // a database that is a link, not a file
    std::vector<std::string> stay;
    int64_t counted, files, left;
  } cases[] = {
      {"nothing in use", {}, "", {}, 9, 9, 0},
      {"history in use", {chrome + "\\History"}, "", {chrome + "\\History", chrome + "\\History-journal"}, 9, 7, 1},
      {"cookies in use",
       {chrome + "\\Network\\Cookies", firefox + "\\cookies.sqlite"},
       "",
       {chrome + "\\Network\\Cookies", chrome + "\\Network\\Cookies-journal", firefox + "\\cookies.sqlite",
        firefox + "\\cookies.sqlite-wal", firefox + "\\cookies.sqlite-shm"},
       9,
       4,
       2},
      {"a database that is a link", {}, chrome + "\\Top Sites", {chrome + "\\Top Sites-journal"}, 7, 7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All nine files are recreated for each case, because the previous run removed some of them.
    for (const auto& path : all) Old(path, kDay);
    if (!c.link.empty()) {
      // The file is removed so the link can take its path.
      std::filesystem::remove(t.Host(c.link));
      t.Link(c.link, "C:\\elsewhere\\db");
    }
    BusyFiles disk(t.Disk(), c.busy);
    Places p = places();
    p.disk = &disk;

    EXPECT_EQ(scan("traces", p).Files, c.counted);
    Item item = run("traces", p);
    EXPECT_EQ(item.Files, c.files);
    EXPECT_EQ(item.Left, c.left);
    for (const auto& path : all) {
      bool stays = std::find(c.stay.begin(), c.stay.end(), path) != c.stay.end() || path == c.link;
      EXPECT_EQ(t.Exists(path), stays) << path;
    }
    // Whatever this case left behind is cleared, so the next case starts with only its own files.
    for (const auto& path : all) std::filesystem::remove(t.Host(path));
  }
}

TEST_F(Walk, ABrowserProfileThatIsALinkContributesNothing) {
  Old("C:\\elsewhere\\Cache\\data_1", kDay);
  // Profile 1 is a link to a folder that holds a Cache, and that cache must not be listed.
  t.Link(kLocal + "\\Google\\Chrome\\User Data\\Profile 1", "C:\\elsewhere");
  Old(kLocal + "\\Google\\Chrome\\User Data\\Default\\Cache\\data_0", kDay);
  EXPECT_EQ(listed("cache", places()),
            std::vector<std::string>{kLocal + "\\Google\\Chrome\\User Data\\Default\\Cache\\data_0"});
}

TEST_F(Walk, PlainParentsTestsEveryFolderButTheVolumeRoot) {
  Old("C:\\real\\f", kDay);
  t.Link("C:\\Users\\Sample\\linked", "C:\\real");
  const auto& disk = t.Disk();
  EXPECT_TRUE(PlainParents(disk, kTemp + "\\x"));
  EXPECT_FALSE(PlainParents(disk, "C:\\Users\\Sample\\linked\\f"));
  // A parent that does not exist fails the test, like a parent that is a link.
  EXPECT_FALSE(PlainParents(disk, "C:\\missing\\f"));
  // C:\f does not exist, yet this passes: its only parent is the volume root, which is not tested.
  EXPECT_TRUE(PlainParents(disk, "C:\\f"));
}

}  // namespace walk_test
}  // namespace windows::clean
