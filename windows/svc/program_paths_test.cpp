#include "windows/svc/program_paths.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/forwarding_files.h"
#include "platform/model/dos_devices.h"
#include "platform/model/processes.h"
#include "platform/test_pc.h"
#include "platform/winpath.h"

namespace windows::svc {
namespace program_paths_test {

class ProgramPathsTest : public ::testing::Test {
 protected:
  ProgramPathsTest() : devices(pc.Pc()), processes(pc.Pc()), paths(devices, processes, pc.Disk()) {}

  platform::testing::TestPc pc;
  platform::model::ModelDosDevices devices;
  platform::model::ModelProcesses processes;
  ProgramPaths paths;
};

TEST_F(ProgramPathsTest, ShowSpellsDevicePathsWithTheirDriveLetter) {
  ASSERT_TRUE(devices.Map("C:", {"\\Device\\HarddiskVolume1"}).has_value());
  ASSERT_TRUE(devices.Map("D:", {"\\Device\\HarddiskVolume10", "\\Device\\Older"}).has_value());
  struct Case {
    std::string path, shown;
  } cases[] = {
      {"\\device\\harddiskvolume10\\x.exe", "D:\\x.exe"},
      {"\\device\\harddiskvolume1\\x.exe", "C:\\x.exe"},
      {"\\device\\harddiskvolume1\\windows\\a b\\x.exe", "C:\\windows\\a b\\x.exe"},
      {"\\device\\harddiskvolume1", "\\device\\harddiskvolume1"},
      {"\\device\\harddiskvolume11\\x.exe", "\\device\\harddiskvolume11\\x.exe"},
      {"\\Device\\HarddiskVolume1\\x.exe", "\\Device\\HarddiskVolume1\\x.exe"},
      {"\\device\\older\\x.exe", "\\device\\older\\x.exe"},
      {"system", "system"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(paths.Show(c.path), c.shown) << c.path;

  // The table is built once: a drive mapped later is not in it.
  ASSERT_TRUE(devices.Map("E:", {"\\Device\\HarddiskVolume12"}).has_value());
  EXPECT_EQ(paths.Show("\\device\\harddiskvolume12\\x.exe"), "\\device\\harddiskvolume12\\x.exe");
}

TEST_F(ProgramPathsTest, AppIdIsTheLowerCaseDevicePathOfAFileThatExists) {
  pc.Write("C:\\Program Files\\Zoom\\Zoom.exe", "MZ");
  EXPECT_EQ(paths.AppId("C:\\Program Files\\Zoom\\Zoom.exe"),
            "\\device\\harddiskvolume3\\program files\\zoom\\zoom.exe");
  EXPECT_EQ(paths.AppId("C:\\Program Files\\Zoom\\Gone.exe"), "");
  EXPECT_EQ(paths.AppId("F:\\Zoom.exe"), "");
  EXPECT_EQ(paths.AppId("Zoom.exe"), "");
}

TEST_F(ProgramPathsTest, RunningListsEachProgramOnceInTheOrderFirstSeen) {
  pc.Write("C:\\Apps\\b.exe", "MZ");
  pc.Write("C:\\Apps\\a.exe", "MZ");
  ASSERT_TRUE(processes.LaunchPath("C:\\Apps\\b.exe", 1).has_value());
  ASSERT_TRUE(processes.LaunchPath("C:\\Apps\\a.exe", 1).has_value());
  ASSERT_TRUE(processes.LaunchPath("C:\\Apps\\b.exe", 2).has_value());
  ASSERT_TRUE(processes.LaunchPath("C:\\Apps\\gone.exe", 1).has_value());
  ASSERT_TRUE(processes.Launch("csrss.exe", 0).has_value());
  EXPECT_EQ(paths.Running(), (std::vector<std::string>{"\\device\\harddiskvolume3\\apps\\b.exe",
                                                       "\\device\\harddiskvolume3\\apps\\a.exe"}));
}

TEST_F(ProgramPathsTest, TheRunningCacheStartsAgainPastItsCapAndAnswersTheSame) {
  const size_t n = kRunningCacheCap + 2;
  for (size_t i = 0; i < n; ++i) pc.Write("C:\\Apps\\p" + std::to_string(i) + ".exe", "");
  for (size_t i = 0; i < n; ++i) {
    std::string path = "C:\\Apps\\p" + std::to_string(i) + ".exe";
    ASSERT_EQ(paths.RunningId(path), "\\device\\harddiskvolume3\\apps\\p" + std::to_string(i) + ".exe");
    if (i == kRunningCacheCap) {
      EXPECT_EQ(paths.CachedPaths(), kRunningCacheCap + 1);
    }
  }
  EXPECT_EQ(paths.CachedPaths(), 1u);
  EXPECT_EQ(paths.RunningId("C:\\Apps\\p0.exe"), "\\device\\harddiskvolume3\\apps\\p0.exe");
  EXPECT_EQ(paths.RunningId("C:\\Apps\\none.exe"), "");
  EXPECT_EQ(paths.CachedPaths(), 2u);
}

TEST_F(ProgramPathsTest, InstallBreaksAwayFromTheJobOrStartsInItWhenItMayNot) {
  const std::string setup = "C:\\ProgramData\\Corvane\\update\\corvane-setup.exe";
  EXPECT_FALSE(Install(processes, setup).has_value());
  pc.Write(setup, "MZ");
  ASSERT_TRUE(Install(processes, setup).has_value());
  ASSERT_TRUE(processes.AllowBreakAway(false).has_value());
  ASSERT_TRUE(Install(processes, setup).has_value());
  std::vector<bool> brokeAway;
  auto all = processes.Details();
  ASSERT_TRUE(all.has_value());
  for (const auto& p : *all) {
    if (!p.detached) continue;
    EXPECT_EQ(p.args, std::vector<std::string>{"/silent"});
    brokeAway.push_back(p.brokeAway);
  }
  EXPECT_EQ(brokeAway, (std::vector<bool>{true, false}));
}

// Files that count the looks at each path.
class CountedFiles final : public platform::ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  base::Result<platform::FileInfo> InfoFollow(std::string_view path) const override {
    {
      std::lock_guard g(mu_);
      ++looks_[std::string(path)];
    }
    return to_.InfoFollow(path);
  }
  int Looks(const std::string& path) const {
    std::lock_guard g(mu_);
    return looks_[path];
  }

 private:
  mutable std::mutex mu_;
  mutable std::map<std::string, int> looks_;
};

// The desktop program's file, missing on a PC where only the service was installed, is asked
// for at every look at the running programs: it is looked for again only once its folder
// changed, and a settled folder on the system drive is needed to trust that. Made later, it is
// found at once.
TEST(ProgramPathsMissing, AMissingImageIsLookedForAgainOnlyOnceItsFolderChanged) {
  const std::string desk = "C:\\Program Files\\Corvane\\corvane.exe";
  const std::string stick = "E:\\Corvane\\corvane.exe";
  struct Case {
    const char* what;
    std::string exe;
    base::Duration folderAge;  // how long before the clock's now the folder last changed
    bool link;                 // the path is a link to a file elsewhere, made later
    int looksInThreeAsks;
  } cases[] = {
      {"a settled folder", desk, base::hours(1), false, 1},
      {"a folder changed just now", desk, base::seconds(1), false, 3},
      {"a link whose target is missing", desk, base::hours(1), true, 3},
      // A FAT stick keeps no new time for a folder that gains a file.
      {"a drive other than the system's", stick, base::hours(1), false, 3},
  };
  const std::map<std::string, std::string> ids = {
      {desk, "\\device\\harddiskvolume3\\program files\\corvane\\corvane.exe"},
      {stick, "\\device\\harddiskvolume7\\corvane\\corvane.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::testing::TestPc pc;
    platform::model::ModelDosDevices devices(pc.Pc());
    ASSERT_TRUE(devices.Map("E:", {"\\Device\\HarddiskVolume7"}).has_value());
    platform::model::ModelProcesses processes(pc.Pc());
    CountedFiles files(pc.Disk());
    base::FakeClock clock;
    ProgramPaths paths(devices, processes, files, {&clock, "c:"});
    const std::string folder(platform::winpath::Dir(c.exe));
    pc.Write(folder + "\\corvane-svc.exe", "MZ");
    const std::string target = "C:\\Elsewhere\\corvane.exe";
    if (c.link) pc.Link(c.exe, target);
    pc.Times(folder, clock.Now() - c.folderAge);

    for (int ask = 0; ask < 3; ++ask) EXPECT_EQ(paths.RunningId(c.exe), "");
    EXPECT_EQ(files.Looks(c.exe), c.looksInThreeAsks);
    pc.Write(c.link ? target : c.exe, "MZ");
    EXPECT_EQ(paths.RunningId(c.exe), ids.at(c.exe));
  }
}

}  // namespace program_paths_test
}  // namespace windows::svc
