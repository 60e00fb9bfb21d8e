#include "windows/svc/data_hooks.h"

#include <gtest/gtest.h>

#include "platform/model/dos_devices.h"
#include "platform/model/processes.h"
#include "platform/model/protect.h"
#include "platform/model/security.h"
#include "platform/posix/test_pc.h"

namespace windows::svc {
namespace data_hooks_test {

TEST(DataHooks, TheCoreReachesTheDataFolderAndProgramPathsThroughTheHost) {
  platform::posix::TestPc pc;
  platform::model::ModelSecurity security(pc.Pc());
  platform::model::ModelProtect protect(pc.Pc());
  platform::model::ModelDosDevices devices(pc.Pc());
  platform::model::ModelProcesses processes(pc.Pc());
  const std::string dir = "C:\\ProgramData\\Corvane";
  ASSERT_TRUE(MakeDataDir(pc.Disk(), security, dir).has_value());
  DataFiles files(dir, pc.Disk(), protect);
  ProgramPaths paths(devices, processes, pc.Disk());
  core::Host host;
  BindDataHooks(host, files, paths, processes);
  host.UpdatePath = UpdatePath(dir);
  EXPECT_EQ(host.UpdatePath, "C:\\ProgramData\\Corvane\\update\\corvane-setup.exe");

  ASSERT_TRUE(host.Write("profile.sealed", "{\"name\":\"ann\"}", core::Sealed::Yes).has_value());
  EXPECT_EQ(*host.Read("profile.sealed", core::Sealed::Yes), "{\"name\":\"ann\"}");
  EXPECT_FALSE(host.Read("profile.sealed", core::Sealed::No)->starts_with("{"));
  ASSERT_TRUE(host.Remove("profile.sealed").has_value());
  EXPECT_TRUE(host.Read("profile.sealed", core::Sealed::Yes).error().IsNotFound());
  EXPECT_TRUE(host.Remove("profile.sealed").has_value());

  pc.Write("C:\\Apps\\tool.exe", "MZ");
  ASSERT_TRUE(processes.LaunchPath("C:\\Apps\\tool.exe", 1).has_value());
  auto running = host.Running();
  ASSERT_EQ(running, std::vector<std::string>{"\\device\\harddiskvolume3\\apps\\tool.exe"});
  EXPECT_EQ(host.Show(running[0]), "C:\\apps\\tool.exe");

  EXPECT_FALSE(host.Install(host.UpdatePath).has_value());
  pc.Write(host.UpdatePath, "MZ");
  EXPECT_TRUE(host.Install(host.UpdatePath).has_value());
}

}  // namespace data_hooks_test
}  // namespace windows::svc
