#include "windows/clean/save.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/model/power_cut_files.h"
#include "platform/test_pc.h"

namespace windows::clean {
namespace save_test {

struct Pair {
  std::string name;
  base::List<int> values;
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &Pair::name), Field("values", &Pair::values)};
  }
};

std::string hostText(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Save, WritesIndentedAndLeavesNoNewFile) {
  platform::testing::TestPc t;
  const std::string folder = "C:\\Users\\ann\\AppData\\Local\\Corvane\\clean";
  ASSERT_TRUE(Save(t.Disk(), folder, "x.json", Pair{"a<b", {1, 2}}));
  EXPECT_EQ(hostText(t.Host(folder + "\\x.json")), "{\n \"name\": \"a\\u003cb\",\n \"values\": [\n  1,\n  2\n ]\n}");
  EXPECT_FALSE(t.Exists(folder + "\\x.json.new"));

  auto back = Load(t.Disk(), folder, "x.json");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, hostText(t.Host(folder + "\\x.json")));
}

TEST(Save, ReplacesTheOldFileWhole) {
  platform::testing::TestPc t;
  t.Write("C:\\d\\x.json", std::string(5000, 'o'));
  ASSERT_TRUE(SaveText(t.Disk(), "C:\\d", "x.json", "[]"));
  EXPECT_EQ(*Load(t.Disk(), "C:\\d", "x.json"), "[]");
}

TEST(Save, AFailedWriteLeavesTheOldFile) {
  platform::testing::TestPc t;
  t.Write("C:\\d\\x.json", "old");
  t.Write("C:\\d\\x.json.new\\in-the-way", "");  // the scratch name is taken by a folder
  auto saved = SaveText(t.Disk(), "C:\\d", "x.json", "new");
  EXPECT_FALSE(saved);
  EXPECT_EQ(hostText(t.Host("C:\\d\\x.json")), "old");
}

TEST(Save, AFolderThatCannotBeMadeStopsBeforeWriting) {
  platform::testing::TestPc t;
  t.Write("C:\\d", "a file where the folder should be");
  EXPECT_FALSE(SaveText(t.Disk(), "C:\\d\\clean", "x.json", "new"));
  EXPECT_EQ(hostText(t.Host("C:\\d")), "a file where the folder should be");
}

TEST(Save, LoadOfAMissingFileIsNotFound) {
  platform::testing::TestPc t;
  auto got = Load(t.Disk(), "C:\\nowhere", "x.json");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().IsNotFound()) << got.error().What();
}

// The history and the settings survive a power cut at any step of their save: the old text or
// the new one, and the new one once the save returned.
TEST(Save, APowerCutLeavesTheOldTextOrTheNewOne) {
  const std::string folder = "C:\\Users\\ann\\AppData\\Local\\Corvane\\clean";
  for (size_t cut = 0;; ++cut) {
    platform::model::PowerCutFiles start;
    ASSERT_TRUE(SaveText(start, folder, "history.json", "old"));
    auto disk = std::move(start.AfterCut().back());
    disk->CutAfter(cut);
    bool saved = SaveText(*disk, folder, "history.json", "new").has_value();
    for (const auto& after : disk->AfterCut()) {
      auto text = Load(*after, folder, "history.json");
      ASSERT_TRUE(text) << "cut after " << cut;
      EXPECT_TRUE(*text == "old" || *text == "new") << "cut after " << cut << ": " << *text;
      if (saved) {
        EXPECT_EQ(*text, "new");
      }
    }
    if (saved) break;
    ASSERT_LT(cut, 10u);
  }
}

}  // namespace save_test
}  // namespace windows::clean
