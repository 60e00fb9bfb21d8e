#include "windows/svc/updaters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fixed_environment.h"
#include "platform/model/dos_devices.h"
#include "platform/model/processes.h"
#include "platform/model/registry.h"
#include "platform/test_pc.h"

namespace windows::svc {
namespace updaters_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view Volume = "\\device\\harddiskvolume3\\";
constexpr std::string_view Profiles = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// The application path of a C: path given below the drive's root, in lower case.
std::string app(std::string_view below) { return std::string(Volume) + std::string(below); }

platform::FixedEnvironment::Values windowsEnvironment() {
  return {{"SystemRoot", "C:\\Windows"},
          {"SystemDrive", "C:"},
          {"ProgramFiles", "C:\\Program Files"},
          {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
          {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
          {"CommonProgramFiles(x86)", "C:\\Program Files (x86)\\Common Files"}};
}

class UpdatersTest : public ::testing::Test {
 protected:
  UpdatersTest()
      : devices(pc.Pc()),
        processes(pc.Pc()),
        registry(pc.Pc(), true),
        paths(devices, processes, pc.Disk()),
        env(windowsEnvironment()) {}

  UpdaterPlaces places(bool withRegistry = true) const {
    return {.env = &env, .files = &pc.Disk(), .paths = &paths, .registry = withRegistry ? &registry : nullptr};
  }
  void profile(std::string_view sid, std::string_view home) {
    ASSERT_TRUE(registry.SetText(platform::Hive::LocalMachine, std::string(Profiles) + "\\" + std::string(sid),
                                 "ProfileImagePath", home, true));
  }

  platform::testing::TestPc pc;
  platform::model::ModelDosDevices devices;
  platform::model::ModelProcesses processes;
  platform::model::ModelRegistry registry;
  ProgramPaths paths;
  platform::FixedEnvironment env;
};

TEST_F(UpdatersTest, FindsEachKindOnAFixtureTree) {
  for (const char* file : {
           "C:\\Windows\\System32\\MoUsoCoreWorker.exe",
           "C:\\Windows\\System32\\wuauclt.exe",
           "C:\\Windows\\System32\\MicrosoftEdgeUpdate.exe",
           "C:\\Windows\\System32\\WinStore.App.exe",
           "C:\\Windows\\UUS\\amd64\\wuaucltcore.exe",
           "C:\\Windows\\UUS\\Packages\\Preview\\amd64\\StoreDesktopExtension.exe",
           "C:\\Windows\\SysWOW64\\wuauclt.exe",
           "C:\\Program Files (x86)\\Microsoft\\EdgeUpdate\\MicrosoftEdgeUpdate.exe",
           "C:\\Program Files\\Google\\GoogleUpdater\\129.0.2\\updater.exe",
           "C:\\Program Files\\Google\\GoogleUpdater\\128.0.1\\updater.exe",
           "C:\\Program Files\\Google\\GoogleUpdater\\130.0.0\\uninstall.exe",
           "C:\\Program Files\\Mozilla Firefox\\updater.exe",
           "C:\\Program Files\\Mozilla Maintenance Service\\maintenanceservice.exe",
           "C:\\Program Files\\Common Files\\microsoft shared\\ClickToRun\\OfficeClickToRun.exe",
           "C:\\Program Files (x86)\\Common Files\\Adobe\\ARM\\1.0\\AdobeARM.exe",
           "C:\\Users\\ann\\AppData\\Local\\Google\\GoogleUpdater\\131.0.0\\updater.exe",
           "C:\\Users\\ann\\AppData\\Local\\Mozilla Maintenance Service\\maintenanceservice.exe",
           "C:\\Windows\\System32\\config\\systemprofile\\AppData\\Local\\Google\\Update\\GoogleUpdate.exe",
       }) {
    pc.Write(file, "MZ");
  }
  profile("S-1-5-21-0-0-0-1000", "%SystemDrive%\\Users\\ann");
  profile("S-1-5-18", "%SystemRoot%\\System32\\config\\systemprofile");

  EXPECT_THAT(Updaters(places()),
              ElementsAre(app("windows\\system32\\mousocoreworker.exe"), app("windows\\system32\\wuauclt.exe"),
                          app("windows\\system32\\microsoftedgeupdate.exe"), app("windows\\system32\\winstore.app.exe"),
                          app("windows\\uus\\amd64\\wuaucltcore.exe"),
                          app("windows\\uus\\packages\\preview\\amd64\\storedesktopextension.exe"),
                          app("program files (x86)\\microsoft\\edgeupdate\\microsoftedgeupdate.exe")));

  rampart::UpdaterKinds want = {
      {"windows",
       {app("windows\\system32\\mousocoreworker.exe"), app("windows\\system32\\wuauclt.exe"),
        app("windows\\uus\\amd64\\wuaucltcore.exe")}},
      {"store",
       {app("windows\\system32\\winstore.app.exe"),
        app("windows\\uus\\packages\\preview\\amd64\\storedesktopextension.exe")}},
      {"browsers",
       {app("program files (x86)\\microsoft\\edgeupdate\\microsoftedgeupdate.exe"),
        app("program files\\google\\googleupdater\\128.0.1\\updater.exe"),
        app("program files\\google\\googleupdater\\129.0.2\\updater.exe"),
        app("program files\\mozilla firefox\\updater.exe"),
        app("program files\\mozilla maintenance service\\maintenanceservice.exe"),
        app("users\\ann\\appdata\\local\\google\\googleupdater\\131.0.0\\updater.exe")}},
      {"office", {app("program files\\common files\\microsoft shared\\clicktorun\\officeclicktorun.exe")}},
      {"other", {app("program files (x86)\\common files\\adobe\\arm\\1.0\\adobearm.exe")}},
  };
  EXPECT_EQ(UpdaterKinds(places()), want);
}

TEST_F(UpdatersTest, TheEnvironmentDecidesWhereToLook) {
  pc.Write("C:\\Program Files\\Microsoft\\EdgeUpdate\\MicrosoftEdgeUpdate.exe", "MZ");
  pc.Write("C:\\Windows\\System32\\dosvc.exe", "MZ");
  pc.Write("C:\\Users\\bob\\AppData\\Local\\BraveSoftware\\Update\\BraveUpdate.exe", "MZ");
  profile("S-1-5-21-0-0-0-1001", "C:\\Users\\bob");
  const std::string edge = app("program files\\microsoft\\edgeupdate\\microsoftedgeupdate.exe");
  const std::string brave = app("users\\bob\\appdata\\local\\bravesoftware\\update\\braveupdate.exe");
  struct Case {
    std::string what;
    platform::FixedEnvironment::Values env;
    bool registry;
    std::vector<std::string> browsers, windows;
  } cases[] = {
      {"as on Windows", windowsEnvironment(), true, {edge, brave}, {app("windows\\system32\\dosvc.exe")}},
      {"no profile list at hand", windowsEnvironment(), false, {edge}, {app("windows\\system32\\dosvc.exe")}},
      {"two variables naming one folder",
       {{"ProgramFiles", "C:\\Program Files"}, {"ProgramFiles(x86)", "C:\\Program Files"}},
       false,
       {edge, edge},
       {}},
      {"nothing set", {}, false, {}, {}},
  };
  for (const Case& c : cases) {
    env.values = c.env;
    rampart::UpdaterKinds kinds = UpdaterKinds(places(c.registry));
    EXPECT_EQ(kinds.contains("browsers") ? kinds["browsers"] : std::vector<std::string>{}, c.browsers) << c.what;
    EXPECT_EQ(kinds.contains("windows") ? kinds["windows"] : std::vector<std::string>{}, c.windows) << c.what;
    EXPECT_FALSE(kinds.contains("office")) << c.what << ": a kind with nothing found is absent";
  }
}

TEST_F(UpdatersTest, UserHomesAreTheUserAccountsProfileFolders) {
  EXPECT_THAT(UserHomes(registry, env), IsEmpty()) << "no profile list";
  profile("S-1-5-18", "%SystemRoot%\\System32\\config\\systemprofile");
  profile("S-1-5-21-7-7-7-1000", "%SystemDrive%\\Users\\ann");
  profile("S-1-5-21-7-7-7-1001", "");
  profile("S-1-5-21-7-7-7-1002", "%NoSuchPlace%\\bob");
  ASSERT_TRUE(
      registry.SetText(platform::Hive::LocalMachine, std::string(Profiles) + "\\S-1-5-21-7-7-7-1003", "State", "0"));
  EXPECT_THAT(UserHomes(registry, env), ElementsAre("C:\\Users\\ann", "%NoSuchPlace%\\bob"));
}

}  // namespace updaters_test
}  // namespace windows::svc
