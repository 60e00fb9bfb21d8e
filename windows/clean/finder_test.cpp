#include "windows/clean/finder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "base/json.h"
#include "platform/test_pc.h"
#include "windows/clean/test_photos.h"

namespace windows::clean {
namespace finder_test {

using platform::testing::TestPc;

const std::string kHome = "C:\\Users\\Sample";

class Finder : public ::testing::Test {
 protected:
  // A file of the given size; those of 100 MiB and more are sparse.
  void File(const std::string& path, int64_t size, int64_t changedUnix, const std::string& start = "") {
    t.Write(path, start);
    std::filesystem::resize_file(t.Host(path), static_cast<uintmax_t>(size));
    t.Times(path, base::Time::FromUnix(changedUnix));
  }
  std::vector<Group> dups(const std::vector<std::string>& starts, const std::vector<std::string>& guarded = {},
                          int64_t floor = kDuplicateFloor) {
    SumFn sum = [this](std::string_view path) {
      ++sums;
      return Sum(t.Disk(), path);
    };
    return Duplicates(t.Disk(), starts, floor, sum, guarded);
  }
  static std::vector<std::string> paths(const Group& g) {
    std::vector<std::string> out;
    for (const auto& r : g.Rows) out.push_back(r.Path);
    return out;
  }

  TestPc t;
  std::atomic<int> sums{0};
};

TEST_F(Finder, DuplicateGroupsInTheirOrder) {
  std::string photo = testing::JpegWithXmp("3") + std::string(5000, 'p');
  // Three copies of 10000 bytes, oldest kept first.
  for (auto [name, when] : {std::pair{"c.bin", 30}, {"a.bin", 10}, {"b.bin", 20}}) {
    File(kHome + "\\Documents\\" + name, 10000, when, "same");
  }
  // The same picture twice: the newer copy is a photo and starred, the older is not a photo by
  // its name. The starred one comes first and the other could go.
  t.Write(kHome + "\\Pictures\\new.jpg", photo);
  t.Write(kHome + "\\Pictures\\old.dat", photo);
  t.Times(kHome + "\\Pictures\\new.jpg", base::Time::FromUnix(2000));
  t.Times(kHome + "\\Pictures\\old.dat", base::Time::FromUnix(1000));
  // Two starred copies of another picture: nothing could go, so they sort last.
  std::string other = testing::JpegWithExif(2) + std::string(7000, 'o');
  t.Write(kHome + "\\Pictures\\s2.jpg", other);
  t.Write(kHome + "\\Pictures\\s1.jpg", other);
  t.Times(kHome + "\\Pictures\\s2.jpg", base::Time::FromUnix(10));
  t.Times(kHome + "\\Pictures\\s1.jpg", base::Time::FromUnix(10));
  // Same size, another first block: no group, and not summed. Below the floor: never summed.
  File(kHome + "\\Documents\\other.bin", 10000, 5, "diff");
  File(kHome + "\\Documents\\small1", 100, 5);
  File(kHome + "\\Documents\\small2", 100, 5);

  auto groups = dups({kHome + "\\Documents", kHome + "\\Pictures"});
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].Bytes, 10000);  // 2 extras x 10000
  EXPECT_EQ(paths(groups[0]), (std::vector<std::string>{kHome + "\\Documents\\a.bin", kHome + "\\Documents\\b.bin",
                                                        kHome + "\\Documents\\c.bin"}));
  EXPECT_EQ(groups[0].Extras(), 2);
  EXPECT_EQ(paths(groups[1]), (std::vector<std::string>{kHome + "\\Pictures\\new.jpg", kHome + "\\Pictures\\old.dat"}));
  EXPECT_TRUE(groups[1].Rows[0].Star);
  EXPECT_FALSE(groups[1].Rows[1].Star);
  EXPECT_EQ(groups[1].Rows[0].When, 2000);
  EXPECT_EQ(groups[1].Extras(), 1);
  EXPECT_EQ(paths(groups[2]), (std::vector<std::string>{kHome + "\\Pictures\\s1.jpg", kHome + "\\Pictures\\s2.jpg"}));
  EXPECT_EQ(groups[2].Extras(), 0);
  EXPECT_EQ(sums.load(), 3 + 2 + 2);  // only files that share their size and first block with another
}

TEST_F(Finder, GroupsWithEqualWeightSortByTheirFirstPath) {
  File(kHome + "\\Documents\\z1", 8192, 1, "z");
  File(kHome + "\\Documents\\z2", 8192, 2, "z");
  File(kHome + "\\Documents\\m1", 4096, 1, "m");
  File(kHome + "\\Documents\\m2", 4096, 2, "m");
  File(kHome + "\\Documents\\m3", 4096, 3, "m");
  File(kHome + "\\Documents\\k1", 8192, 1, "k");
  File(kHome + "\\Documents\\k2", 8192, 2, "k");
  auto groups = dups({kHome + "\\Documents"});
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].Rows[0].Path, kHome + "\\Documents\\k1");
  EXPECT_EQ(groups[1].Rows[0].Path, kHome + "\\Documents\\m1");
  EXPECT_EQ(groups[2].Rows[0].Path, kHome + "\\Documents\\z1");
}

// Files of one size are first told apart by the fingerprints of their first 4096 bytes and
// then of their whole content; only those that agree in both are summed, and the groups stay
// those that summing every file would give.
TEST_F(Finder, FingerprintsDecideOnlyWhoIsSummed) {
  const std::string block(4096, 'b'), later(5000, 'l');
  struct Case {
    const char* what;
    std::string a, b;
    bool grouped;
    int summed;
  };
  const Case cases[] = {
      {"equal, longer than a block", block + later, block + later, true, 2},
      {"equal first block, differ at the end", block + later + "1", block + later + "2", false, 0},
      {"equal first block, differ right after it", block + "1" + later, block + "2" + later, false, 0},
      {"differ only in the first byte", "1" + block + later, "2" + block + later, false, 0},
      {"differ only in the first block's last byte", block.substr(1) + "1" + later, block.substr(1) + "2" + later,
       false, 0},
      {"one block, equal", block, block, true, 2},
      {"one block, differ in its last byte", block.substr(1) + "1", block.substr(1) + "2", false, 0},
      {"same size, different throughout", std::string(6000, 'p'), std::string(6000, 'q'), false, 0},
      {"empty, with no floor", "", "", true, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = kHome + "\\Case" + std::to_string(n++);
    t.Write(folder + "\\a.bin", c.a);
    t.Write(folder + "\\b.bin", c.b);
    sums = 0;
    auto groups = dups({folder}, {}, c.a.empty() ? 0 : kDuplicateFloor);
    ASSERT_EQ(groups.size(), c.grouped ? 1u : 0u);
    if (c.grouped) {
      EXPECT_EQ(paths(groups[0]), (std::vector<std::string>{folder + "\\a.bin", folder + "\\b.bin"}));
    }
    EXPECT_EQ(sums.load(), c.summed);
  }
}

// Among many files of one size, each group holds exactly the files whose whole content is the
// same, wherever their first blocks agree or differ.
TEST_F(Finder, OneSizeSplitsByFirstBlockThenBySum) {
  const std::string head1(4096, '1'), head2(4096, '2'), tail1(3000, 'x'), tail2(3000, 'y');
  t.Write(kHome + "\\Mix\\a1", head1 + tail1);
  t.Write(kHome + "\\Mix\\a2", head1 + tail1);
  t.Write(kHome + "\\Mix\\b1", head1 + tail2);
  t.Write(kHome + "\\Mix\\c1", head2 + tail1);
  t.Write(kHome + "\\Mix\\c2", head2 + tail1);
  t.Write(kHome + "\\Mix\\d1", head2 + tail2);
  t.Write(kHome + "\\Mix\\e1", std::string(4096, '3') + tail1);
  auto groups = dups({kHome + "\\Mix"});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(paths(groups[0]), (std::vector<std::string>{kHome + "\\Mix\\a1", kHome + "\\Mix\\a2"}));
  EXPECT_EQ(paths(groups[1]), (std::vector<std::string>{kHome + "\\Mix\\c1", kHome + "\\Mix\\c2"}));
  EXPECT_EQ(sums.load(), 4);  // b1 and d1 differ late, e1 early
}

TEST_F(Finder, NestedStartFoldersGroupEachFileOnce) {
  File(kHome + "\\Documents\\x.bin", 5000, 1, "d");
  File(kHome + "\\Documents\\Sub\\y.bin", 5000, 2, "d");
  auto groups = dups({kHome + "\\Documents", kHome + "\\documents\\SUB"});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].Rows.size(), 2u);
}

TEST_F(Finder, OnlineOnlyFilesAreNeitherListedNorRead) {
  File(kHome + "\\Documents\\cloud\\a.bin", 5000, 1, "d");
  File(kHome + "\\Documents\\cloud\\b.bin", 5000, 1, "d");
  File(kHome + "\\Documents\\cloud\\deeper\\c.bin", 5000, 1, "d");
  File(kHome + "\\big\\online.iso", kBigFloor, 1);
  ASSERT_TRUE(t.Disk().SetAttributes(kHome + "\\Documents\\cloud\\b.bin", platform::kAttrRecallOnDataAccess));
  ASSERT_TRUE(t.Disk().SetAttributes(kHome + "\\big\\online.iso", platform::kAttrOffline));
  auto groups = dups({kHome + "\\Documents"});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(paths(groups[0]), (std::vector<std::string>{kHome + "\\Documents\\cloud\\a.bin",
                                                        kHome + "\\Documents\\cloud\\deeper\\c.bin"}));
  EXPECT_EQ(sums.load(), 2);
  EXPECT_TRUE(Big(t.Disk(), kHome, {}, kBigFloor, kBigRows).empty());
}

TEST_F(Finder, BigFilesLargestFirstWithStars) {
  File(kHome + "\\Videos\\a.mkv", kBigFloor + 10, 5);
  File(kHome + "\\Videos\\b.mkv", kBigFloor + 10, 6);
  File(kHome + "\\Pictures\\huge.tif", kBigFloor * 2, 7, testing::Tiff(true, 0x4746, 1));
  File(kHome + "\\Videos\\small.mkv", kBigFloor - 1, 8);
  File(kHome + "\\AppData\\Local\\cache.bin", kBigFloor * 3, 9);
  auto rows = Big(t.Disk(), kHome, {kHome + "\\appdata"}, kBigFloor, kBigRows);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (FileRow{kHome + "\\Pictures\\huge.tif", kBigFloor * 2, 7, true}));
  EXPECT_EQ(rows[1].Path, kHome + "\\Videos\\a.mkv");
  EXPECT_EQ(rows[2].Path, kHome + "\\Videos\\b.mkv");
  EXPECT_FALSE(rows[1].Star);
  EXPECT_EQ(Big(t.Disk(), kHome, {}, kBigFloor, 1).size(), 1u);
  EXPECT_TRUE(Big(t.Disk(), "", {}, kBigFloor, kBigRows).empty());
}

TEST_F(Finder, NoSearchEntersAProtectedFolder) {
  File(kHome + "\\Videos\\Private\\film.mkv", kBigFloor, 1);
  File(kHome + "\\Videos\\Private\\x.bin", 5000, 1, "d");
  File(kHome + "\\Videos\\Private\\y.bin", 5000, 1, "d");
  File(kHome + "\\Videos\\Open\\film.mkv", kBigFloor, 1);
  std::vector<std::string> guarded{kHome + "\\videos\\private\\"};

  auto rows = Big(t.Disk(), kHome, {kHome + "\\AppData", guarded[0]}, kBigFloor, kBigRows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Path, kHome + "\\Videos\\Open\\film.mkv");
  EXPECT_TRUE(dups({kHome + "\\Videos"}, guarded).empty());
  EXPECT_EQ(sums.load(), 0);

  // A protected folder that holds the start folder keeps both searches out.
  EXPECT_TRUE(Big(t.Disk(), kHome + "\\Videos", {"C:\\Users"}, kBigFloor, kBigRows).empty());
  EXPECT_TRUE(dups({kHome + "\\Videos\\Private"}, {"C:\\Users"}).empty());
  EXPECT_FALSE(dups({kHome + "\\Videos\\Private"}).empty());
}

TEST_F(Finder, LinksAreNotFollowed) {
  File("C:\\outside\\a.bin", 5000, 1, "d");
  File(kHome + "\\Documents\\a.bin", 5000, 1, "d");
  t.Link(kHome + "\\Documents\\link.bin", "C:\\outside\\a.bin");
  t.Link(kHome + "\\Documents\\dir", "C:\\outside");
  EXPECT_TRUE(dups({kHome + "\\Documents"}).empty());
  // A start folder that is a link is not searched at all.
  t.Link(kHome + "\\Linked", "C:\\outside");
  EXPECT_TRUE(dups({kHome + "\\Linked", kHome + "\\Documents"}).empty());
}

TEST_F(Finder, TheBudgetStopsEveryLevel) {
  for (int i = 0; i < 5; ++i) t.Write(kHome + "\\a\\f" + std::to_string(i), 1);
  for (int i = 0; i < 5; ++i) t.Write(kHome + "\\b\\f" + std::to_string(i), 1);
  int64_t budget = 7;
  int visited = 0;
  Each(
      t.Disk(), kHome, nullptr, [&](const std::string&, const platform::FileInfo&) { ++visited; }, budget, 0);
  EXPECT_EQ(visited, 6);  // the seventh file spends the budget and is not visited
  EXPECT_LE(budget, 0);
}

TEST_F(Finder, SumIsSha256OfTheWholeFile) {
  t.Write("C:\\abc", "abc");
  EXPECT_EQ(*Sum(t.Disk(), "C:\\abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  File("C:\\big", 300000, 1);
  EXPECT_EQ(Sum(t.Disk(), "C:\\big")->size(), 64u);
  EXPECT_FALSE(Sum(t.Disk(), "C:\\missing").has_value());
}

TEST(Group, JsonForm) {
  Group g;
  g.Bytes = 4096;
  g.Rows = {FileRow{"C:\\a", 4096, 10, true}, FileRow{"C:\\b", 4096, 0, false}};
  EXPECT_EQ(base::json::Encode(g),
            "{\"bytes\":4096,\"rows\":[{\"path\":\"C:\\\\a\",\"bytes\":4096,\"when\":10,\"star\":true},"
            "{\"path\":\"C:\\\\b\",\"bytes\":4096}]}");
}

}  // namespace finder_test
}  // namespace windows::clean
