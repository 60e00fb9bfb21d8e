#include "platform/model/system_tools.h"

#include <gtest/gtest.h>

#include "platform/model/registry.h"
#include "platform/test_pc.h"

namespace platform::model {
namespace system_tools_test {

constexpr std::string_view kCaches = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VolumeCaches\\";

TEST(CleanMgr, RemovesTheMatchingFilesOfTheCategoriesMarkedForItsSet) {
  platform::testing::TestPc t;
  ModelRegistry registry(t.Pc(), true);
  auto category = [&](std::string name, std::string folder, std::string list, uint32_t flag) {
    std::string key = std::string(kCaches) + name;
    ASSERT_TRUE(registry.SetText(Hive::LocalMachine, key, "Folder", folder).has_value());
    if (!list.empty()) {
      ASSERT_TRUE(registry.SetText(Hive::LocalMachine, key, "FileList", list).has_value());
    }
    ASSERT_TRUE(registry.SetNumber(Hive::LocalMachine, key, "StateFlags0042", flag).has_value());
  };
  category("Logs", "C:\\Logs|C:\\More", "*.LOG|setup?.txt", 2);
  category("Other", "C:\\Other", "", 1);
  for (const char* f : {"C:\\Logs\\a.log", "C:\\Logs\\sub\\b.Log", "C:\\Logs\\setup1.txt", "C:\\Logs\\setup10.txt",
                        "C:\\More\\c.log", "C:\\Other\\d.log"}) {
    t.Write(f, "x");
  }
  struct Case {
    std::vector<std::string> args;
    int code;
  } refused[] = {{{}, 1}, {{"/sagerun"}, 1}, {{"/sagerun:x"}, 1}, {{"/sagerun:42", "/d", "C:"}, 1}};
  for (const auto& c : refused) EXPECT_EQ(RunCleanMgr(registry, t.Disk(), c.args).exitCode, c.code);
  EXPECT_TRUE(t.Exists("C:\\Logs\\a.log"));

  EXPECT_EQ(RunCleanMgr(registry, t.Disk(), {"/SAGERUN:42"}).exitCode, 0);
  for (const char* gone : {"C:\\Logs\\a.log", "C:\\Logs\\sub\\b.Log", "C:\\Logs\\setup1.txt", "C:\\More\\c.log"}) {
    EXPECT_FALSE(t.Exists(gone)) << gone;
  }
  for (const char* kept : {"C:\\Logs\\setup10.txt", "C:\\Other\\d.log"}) EXPECT_TRUE(t.Exists(kept)) << kept;
}

TEST(Dism, TidiesTheSupersededPartsOnlyWhenAskedToCleanTheImage) {
  platform::testing::TestPc t;
  t.Write("C:\\Windows\\WinSxS\\Superseded\\x\\part.cab", "x");
  t.Write("C:\\Windows\\WinSxS\\amd64_current\\keep.dll", "x");
  EXPECT_EQ(RunDism(t.Disk(), "C:\\Windows", {"/Online", "/Get-Features"}).exitCode, 87);
  EXPECT_TRUE(t.Exists("C:\\Windows\\WinSxS\\Superseded\\x\\part.cab"));
  EXPECT_EQ(
      RunDism(t.Disk(), "C:\\Windows", {"/online", "/cleanup-image", "/startcomponentcleanup", "/Quiet"}).exitCode, 0);
  EXPECT_FALSE(t.Exists("C:\\Windows\\WinSxS\\Superseded\\x\\part.cab"));
  EXPECT_TRUE(t.Exists("C:\\Windows\\WinSxS\\amd64_current\\keep.dll"));
}

}  // namespace system_tools_test
}  // namespace platform::model
