#include "windows/clean/system.h"

#include <gtest/gtest.h>

#include "platform/model/known_folders.h"
#include "platform/model/processes.h"
#include "platform/model/programs.h"
#include "platform/test_pc.h"
#include "windows/clean/browsers.h"
#include "windows/clean/schedule.h"

namespace windows::clean {
namespace system_test {

using platform::KnownFolder;

// A PC whose shell may not know the system folder, with one browser open in this session.
struct Pc {
  Pc() {
    t.Folder("C:\\Windows\\System32");
    (void)processes.SetOwn(1, "C:\\Program Files\\Corvane\\corvane.exe");
    (void)processes.Launch("chrome.exe", 1, true);
  }
  Machine machine() {
    return Machine{
        .files = &t.Disk(), .known = &known, .clock = &clock, .processes = &processes, .programs = &programs};
  }

  platform::testing::TestPc t;
  base::FakeClock clock;
  platform::model::ModelKnownFolders known{t.Pc(), t.Disk()};
  platform::model::ModelProcesses processes{t.Pc()};
  platform::model::ModelPrograms programs{t.Pc(), processes, t.Disk()};
};

TEST(SystemTools, RunOnlyFromTheSystemFolder) {
  struct Case {
    std::string name;
    std::optional<std::string> system;  // what the shell says; nothing: the usual folder
    std::string program;                // empty: refused
  } cases[] = {
      {"the usual folder", std::nullopt, "C:\\Windows\\System32\\taskkill.exe"},
      {"the shell knows none", "", ""},
      {"a folder without a drive", "Windows\\System32", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc;
    if (c.system) {
      ASSERT_TRUE(pc.known.Set(KnownFolder::System, *c.system).has_value());
    }
    auto program = System32(pc.machine(), "taskkill.exe");
    EXPECT_EQ(program.value_or(""), c.program);
  }
}

TEST(SystemTools, NothingRunsWhenTheSystemFolderIsUnknown) {
  for (bool known : {true, false}) {
    SCOPED_TRACE(known ? "system folder known" : "system folder unknown");
    Pc pc;
    if (!known) {
      ASSERT_TRUE(pc.known.Set(KnownFolder::System, "").has_value());
    }

    EXPECT_EQ(Schedule(pc.machine(), "daily").has_value(), known);
    EXPECT_EQ(Scheduled(pc.machine()), known);
    EXPECT_EQ(CloseBrowsers(pc.machine()).empty(), known);
    EXPECT_EQ(pc.programs.Calls().empty(), !known);
  }
}

TEST(SystemTools, ABareNameIsRefusedBeforeAnythingRuns) {
  Pc pc;
  // A bare name would be looked up along a search path.
  auto bare = Quiet(pc.machine(), base::seconds(10), false, "taskkill.exe", {"/IM", "chrome.exe"});
  ASSERT_TRUE(bare.error.has_value());
  EXPECT_EQ(bare.error->What(), "cannot run taskkill.exe: not a full path");
  EXPECT_TRUE(pc.programs.Calls().empty());
}

}  // namespace system_test
}  // namespace windows::clean
