#include "windows/clean/open.h"

#include <gtest/gtest.h>

#include "platform/model/known_folders.h"
#include "platform/model/processes.h"
#include "platform/model/programs.h"
#include "platform/model/shell.h"
#include "platform/test_pc.h"

namespace windows::clean {
namespace open_test {

struct Pc {
  Pc() {
    t.Write("C:\\Windows\\System32\\taskmgr.exe", "MZ");
    t.Write("C:\\Windows\\System32\\UserAccountControlSettings.exe", "MZ");
  }
  Machine machine() {
    return Machine{&t.Disk(), &known, nullptr, nullptr, nullptr, nullptr, nullptr, &programs, &shell};
  }
  std::vector<std::string> opened() {
    std::vector<std::string> out;
    for (const auto& o : shell.Opened()) out.push_back(o.target + (o.args.empty() ? "" : " " + o.args));
    return out;
  }

  platform::testing::TestPc t;
  platform::model::ModelKnownFolders known{t.Pc(), t.Disk()};
  platform::model::ModelProcesses processes{t.Pc()};
  platform::model::ModelPrograms programs{t.Pc(), processes, t.Disk()};
  platform::model::ModelShell shell{t.Pc(), t.Disk()};
};

TEST(OpenPage, ByItsShortName) {
  struct Case {
    std::string page;
    std::string opens;  // empty: "unknown page", nothing opened
  } cases[] = {
      {"startup", "ms-settings:startupapps"},
      {"storage", "ms-settings:storagepolicies"},
      {"apps", "ms-settings:appsfeatures"},
      {"sec:defender", "windowsdefender://threat"},
      {"sec:folders", "windowsdefender://ransomwareprotection"},
      {"sec:encryption", "ms-settings:deviceencryption"},
      {"sec:uac", "UserAccountControlSettings.exe"},
      {"health:taskmgr", "taskmgr.exe"},
      {"health:graphics", "ms-settings:display-advancedgraphics"},
      {"health:storage", "ms-settings:storagesense"},
      {"sec:nothing", ""},
      {"sec:", ""},
      {"sec:startup", ""},  // each prefix has its own table
      {"health:uac", ""},
      {"defender", ""},
      {"taskmgr", ""},
      {"Startup", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    Pc pc;
    auto answer = Open(pc.machine(), c.page);
    if (c.opens.empty()) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().What(), "unknown page");
      EXPECT_TRUE(pc.opened().empty());
    } else {
      EXPECT_TRUE(answer.has_value()) << answer.error().What();
      EXPECT_EQ(pc.opened(), (std::vector<std::string>{c.opens}));
    }
  }
}

TEST(OpenPage, TheShellFailingIsReported) {
  Pc pc;
  ASSERT_TRUE(pc.t.Disk().Delete("C:\\Windows\\System32\\taskmgr.exe").has_value());
  auto answer = Open(pc.machine(), "health:taskmgr");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().What(), "Windows could not open it");
}

TEST(ShowInFolder, StartsExplorerWithTheFileSelected) {
  Pc pc;
  const std::string path = "C:\\Users\\ann\\Downloads\\big file, 2.iso";
  ASSERT_TRUE(ShowInFolder(pc.machine(), path).has_value());
  auto calls = pc.programs.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].started);
  EXPECT_EQ(calls[0].program, "C:\\Windows\\explorer.exe");
  EXPECT_EQ(calls[0].commandLine, "explorer.exe /select,\"C:\\Users\\ann\\Downloads\\big file, 2.iso\"");
}

TEST(ShowInFolder, RefusesAPathThatWouldEndTheQuotes) {
  Pc pc;
  auto answer = ShowInFolder(pc.machine(), "C:\\x\" /root,\\\\evil\\share");
  EXPECT_FALSE(answer.has_value());
  EXPECT_TRUE(pc.programs.Calls().empty());
}

}  // namespace open_test
}  // namespace windows::clean
