#include "platform/model/drives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/test_pc.h"

namespace platform::model {
namespace drives_test {

TEST(ModelDrives, AFreshPcHasOnlyItsFixedSystemDrive) {
  platform::testing::TestPc t;
  ModelDrives drives(t.Pc());
  EXPECT_EQ(drives.Letters().value_or(0), 1u << 2);
  EXPECT_EQ(drives.TypeOf("C:\\"), DriveType::Fixed);
  EXPECT_EQ(drives.TypeOf("c:/"), DriveType::Fixed);
  EXPECT_EQ(drives.TypeOf("E:\\"), DriveType::NoRoot);
  for (std::string_view text : {"C:", "C", "C:\\Windows", "1:\\", ""})
    EXPECT_EQ(drives.TypeOf(text), DriveType::Unknown) << text;
  // Without a fixed figure the free bytes are those of the disk that holds the PC.
  EXPECT_GT(drives.FreeBytes("C:\\").value_or(0), 0u);
  auto missing = drives.FreeBytes("E:\\");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().IsNotFound());
}

TEST(ModelDrives, DrivesArePluggedAndPulledAndKeptWithThePc) {
  platform::testing::TestPc t;
  ModelDrives drives(t.Pc());
  ASSERT_TRUE(drives.Plug("e:", DriveType::Removable).has_value());
  ASSERT_TRUE(drives.Plug("D:", DriveType::CdRom).has_value());
  ASSERT_TRUE(drives.Plug("C:", DriveType::Fixed, 5368709119).has_value());
  EXPECT_TRUE(t.Exists("E:\\"));
  EXPECT_FALSE(drives.Plug("E:", DriveType::NoRoot).has_value());
  EXPECT_FALSE(drives.Plug("E:\\", DriveType::Removable).has_value());

  ModelDrives again(t.Pc());
  EXPECT_EQ(again.Letters().value_or(0), (1u << 2) | (1u << 3) | (1u << 4));
  EXPECT_EQ(again.TypeOf("E:\\"), DriveType::Removable);
  EXPECT_EQ(again.TypeOf("D:\\"), DriveType::CdRom);
  EXPECT_EQ(again.FreeBytes("C:\\").value_or(0), 5368709119u);

  t.Write("E:\\photo.jpg", "jpg");
  ASSERT_TRUE(again.Pull("E:").has_value());
  EXPECT_EQ(drives.TypeOf("E:\\"), DriveType::NoRoot);
  EXPECT_EQ(drives.Letters().value_or(0), (1u << 2) | (1u << 3));
  EXPECT_TRUE(t.Exists("E:\\photo.jpg"));
}

// The table is read as the file stands at each question, however often it was asked before:
// made by another program after a fresh PC was read, replaced, and removed again.
TEST(ModelDrives, EachQuestionSeesTheFileAsItStandsNow) {
  platform::testing::TestPc t;
  ModelDrives drives(t.Pc());
  std::string file = t.Pc().StatePath("drives.json");
  struct Step {
    std::optional<std::string> text;  // nothing: no file
    uint32_t letters;
    DriveType e;
  };
  const Step steps[] = {
      {std::nullopt, 1u << 2, DriveType::NoRoot},
      {R"({"C:":{"type":"fixed"},"E:":{"type":"removable"}})", (1u << 2) | (1u << 4), DriveType::Removable},
      {R"({"C:":{"type":"fixed"},"E:":{"type":"cdrom"}})", (1u << 2) | (1u << 4), DriveType::CdRom},
      {std::nullopt, 1u << 2, DriveType::NoRoot},
      {R"({"C:":{"type":"fixed"},"E:":{"type":"remote"}})", (1u << 2) | (1u << 4), DriveType::Remote},
  };
  for (const Step& step : steps) {
    if (step.text) {
      std::ofstream(file + ".new") << *step.text;
      std::filesystem::rename(file + ".new", file);
    } else {
      std::filesystem::remove(file);
    }
    std::vector<DriveKind> kinds{{'C', DriveType::Fixed}};
    if (step.e != DriveType::NoRoot) kinds.push_back({'E', step.e});
    for (int asked = 0; asked < 2; ++asked) {
      EXPECT_EQ(drives.Letters().value_or(0), step.letters) << step.text.value_or("no file");
      EXPECT_EQ(drives.TypeOf("E:\\"), step.e) << step.text.value_or("no file");
      EXPECT_EQ(drives.TypeOf("C:\\"), DriveType::Fixed) << step.text.value_or("no file");
      EXPECT_EQ(drives.Kinds().value_or(std::vector<DriveKind>{}), kinds) << step.text.value_or("no file");
    }
  }
}

TEST(ModelDrives, AnUnreadableTableIsAnError) {
  platform::testing::TestPc t;
  std::ofstream(t.Pc().StatePath("drives.json")) << "{not json";
  ModelDrives drives(t.Pc());
  EXPECT_FALSE(drives.Letters().has_value());
  EXPECT_FALSE(drives.Kinds().has_value());
  EXPECT_EQ(drives.TypeOf("C:\\"), DriveType::Unknown);
}

}  // namespace drives_test
}  // namespace platform::model
