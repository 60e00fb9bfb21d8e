#include "platform/stand_in_pc.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/test_pc.h"

namespace platform {
namespace stand_in_pc_test {

TEST(StandInPc, MapsDrivePathsUnderTheRoot) {
  StandInPc pc("/pc/");
  EXPECT_EQ(*pc.HostPath("C:\\Users\\ann\\Downloads"), "/pc/drive/c/Users/ann/Downloads");
  EXPECT_EQ(*pc.HostPath("d:/x/../y"), "/pc/drive/d/y");
  EXPECT_EQ(*pc.HostPath("C:\\..\\..\\etc"), "/pc/drive/c/etc");  // no way out of the drive
  for (const char* bad : {"Users\\ann", "\\\\srv\\share\\x", "C:x", "C:\\a:stream", "C:\\a*b", ""}) {
    EXPECT_FALSE(pc.HostPath(bad).has_value()) << bad;
  }
}

TEST(StandInPc, TellsTheWindowsPathOfAHostFileOnItsDrives) {
  testing::TestPc t;
  t.Write("C:\\Program Files\\Corvane\\corvane-svc.exe", "");
  const StandInPc& pc = t.Pc();
  EXPECT_EQ(*pc.WindowsPath(t.Host("C:\\Program Files\\Corvane\\corvane-svc.exe")),
            "C:\\Program Files\\Corvane\\corvane-svc.exe");
  EXPECT_EQ(*pc.WindowsPath(pc.Root() + "/drive/d"), "D:\\");
  EXPECT_EQ(*pc.WindowsPath(pc.Root() + "/drive/c/Windows/../Users"), "C:\\Users");
  for (std::string bad : {std::string("/etc/passwd"), pc.Root() + "/drive", pc.Root() + "/state/x",
                          pc.Root() + "/drive/cc/x", pc.Root() + "/drive/c/../../../etc"}) {
    EXPECT_FALSE(pc.WindowsPath(bad).has_value()) << bad;
  }
}

// Elements that exist take the disk's own spelling, whatever the case written; the rest stay as
// written.
TEST(StandInPc, FoldsTheElementsThatExistToTheDisk) {
  testing::TestPc t;
  t.Write("C:\\Users\\Ann\\Notes.txt", "x");
  const StandInPc& pc = t.Pc();
  auto found = pc.FoldedHostPath("c:\\USERS\\ann\\notes.TXT");
  ASSERT_TRUE(found.has_value()) << found.error().What();
  EXPECT_TRUE(std::filesystem::is_regular_file(HostFsPath(*found))) << *found;
  auto beyond = pc.FoldedHostPath("C:\\users\\ANN\\New\\File.txt");
  ASSERT_TRUE(beyond.has_value()) << beyond.error().What();
  ASSERT_TRUE(beyond->ends_with("/New/File.txt")) << *beyond;
  EXPECT_TRUE(std::filesystem::is_directory(HostFsPath(beyond->substr(0, beyond->size() - 13)))) << *beyond;
  EXPECT_FALSE(pc.FoldedHostPath("C:\\a|b").has_value());
}

}  // namespace stand_in_pc_test
}  // namespace platform
