#include "windows/svc/probes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/model/drives.h"
#include "platform/model/processes.h"
#include "platform/model/programs.h"
#include "platform/test_pc.h"

namespace windows::svc {
namespace probes_test {

using platform::model::Scripted;

constexpr std::string_view kPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

struct Pc {
  platform::testing::TestPc t;
  platform::model::ModelProcesses processes{t.Pc()};
  platform::model::ModelPrograms programs{t.Pc(), processes, t.Disk()};
  Probes probes{programs, "C:\\Windows"};
};

std::vector<std::string> psArgs(std::string_view script) {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::string(script)};
}

TEST(Probes, EachRunsPowerShellHiddenWithItsScriptAndLimit) {
  const std::string fix = "Set-MpPreference -EnableControlledFolderAccess Enabled -ErrorAction Stop";
  struct Case {
    std::string name;
    std::function<bool(Probes&)> run;
    std::string script;
    base::Duration limit;
  } cases[] = {
      {"safety probe", [](Probes& p) { return p.Safety().has_value(); }, std::string(SafetyScript()),
       base::seconds(90)},
      {"health probe", [](Probes& p) { return p.Health().has_value(); }, std::string(HealthScript()),
       base::seconds(40)},
      {"fix", [&](Probes& p) { return p.Fix(fix).has_value(); }, fix, base::seconds(3600)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc;
    EXPECT_TRUE(c.run(pc.probes));
    auto calls = pc.programs.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, kPowerShell);
    EXPECT_EQ(calls[0].args, psArgs(c.script));
    EXPECT_EQ(calls[0].timeout, c.limit);
    EXPECT_FALSE(calls[0].low);
  }
}

// The stand-in PC knows the scripts by their first lines, so the scripts must keep them.
TEST(Probes, ScriptsPrintTheModelsProbeAnswers) {
  Pc pc;
  EXPECT_TRUE(SafetyScript().starts_with(platform::model::kSafetyProbeLine));
  EXPECT_TRUE(HealthScript().starts_with(platform::model::kHealthProbeLine));
  pc.programs.AnswerScript(platform::model::kSafetyProbeLine, Scripted{0, "{\"cfa\":1}\r\n"});
  pc.programs.AnswerScript(platform::model::kHealthProbeLine, Scripted{0, " {\"cpu\":7}"});
  EXPECT_EQ(pc.probes.Safety().value_or(""), "{\"cfa\":1}\r\n");
  EXPECT_EQ(pc.probes.Health().value_or(""), " {\"cpu\":7}");
}

TEST(Probes, AFailureGivesTheFirstErrorLineAndNoOutput) {
  struct Case {
    std::string name;
    Scripted answer;
    std::string error;
    bool timeout;
  } cases[] = {
      {"several lines on standard error",
       {1, "{\"cfa\":1}", false, "\r\n  Access is denied.\r\nAt line:1 char:1\r\n"},
       "Access is denied.",
       false},
      {"nothing on standard error", {1, "{\"cfa\":1}", false, " \r\n"}, "powershell.exe exited with code 1", false},
      {"past its limit", {0, "{\"cfa\":1}", true}, "powershell.exe timed out after 90s", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc;
    pc.programs.AnswerScript(platform::model::kSafetyProbeLine, c.answer);
    auto got = pc.probes.Safety();
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().What(), c.error);
    EXPECT_EQ(got.error().IsTimeout(), c.timeout);
  }
}

TEST(Probes, AFixPassesItsErrorOn) {
  Pc pc;
  const std::string scan = "Start-MpScan -ScanType CustomScan -ScanPath 'E:\\' -ErrorAction Stop";
  pc.programs.AnswerScript(scan, Scripted{2, "", false, "Start-MpScan : The device is not ready.\r\n+ ...\r\n"});
  auto got = pc.probes.Fix(scan);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().What(), "Start-MpScan : The device is not ready.");
  pc.programs.Hang("powershell.exe", true);
  auto hung = pc.probes.Fix("Set-MpPreference -EnableControlledFolderAccess AuditMode -ErrorAction Stop");
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(hung.error().What(), "powershell.exe timed out after 3600s");
}

// The drives facility with every call counted.
class CountedDrives final : public platform::Drives {
 public:
  explicit CountedDrives(const platform::Drives& drives) : drives_(drives) {}
  base::Result<uint32_t> Letters() const override { return ++calls, drives_.Letters(); }
  platform::DriveType TypeOf(std::string_view root) const override { return ++calls, drives_.TypeOf(root); }
  base::Result<uint64_t> FreeBytes(std::string_view root) const override { return ++calls, drives_.FreeBytes(root); }
  base::Result<std::vector<platform::DriveKind>> Kinds() const override { return ++calls, drives_.Kinds(); }
  mutable int calls = 0;

 private:
  const platform::Drives& drives_;
};

// The tick asks for the removable drives every two seconds: one question to the system,
// however many drives there are.
TEST(Probes, RemovableAsksTheDrivesOnce) {
  platform::testing::TestPc t;
  platform::model::ModelDrives drives(t.Pc());
  CountedDrives counted(drives);
  EXPECT_TRUE(Removable(counted).empty());
  EXPECT_EQ(counted.calls, 1);
  ASSERT_TRUE(drives.Plug("E:", platform::DriveType::Removable).has_value());
  ASSERT_TRUE(drives.Plug("F:", platform::DriveType::Remote).has_value());
  counted.calls = 0;
  EXPECT_EQ(Removable(counted), std::vector<std::string>{"E:"});
  EXPECT_EQ(counted.calls, 1);
}

TEST(Probes, RemovableListsOnlyRemovableDrivesInLetterOrder) {
  platform::testing::TestPc t;
  platform::model::ModelDrives drives(t.Pc());
  EXPECT_TRUE(Removable(drives).empty());
  struct Plug {
    std::string drive;
    platform::DriveType type;
  } plugs[] = {
      {"G:", platform::DriveType::Removable}, {"D:", platform::DriveType::CdRom},
      {"e:", platform::DriveType::Removable}, {"F:", platform::DriveType::Remote},
      {"Z:", platform::DriveType::Removable}, {"H:", platform::DriveType::Fixed},
  };
  for (const auto& p : plugs) ASSERT_TRUE(drives.Plug(p.drive, p.type).has_value());
  EXPECT_EQ(Removable(drives), (std::vector<std::string>{"E:", "G:", "Z:"}));
  ASSERT_TRUE(drives.Pull("G:").has_value());
  EXPECT_EQ(Removable(drives), (std::vector<std::string>{"E:", "Z:"}));
  // An unreadable drive list gives none.
  std::ofstream(t.Pc().StatePath("drives.json")) << "[";
  EXPECT_TRUE(Removable(drives).empty());
}

TEST(Probes, HooksAreFilledOnlyWhereTheirFacilitiesAre) {
  Pc pc;
  platform::model::ModelDrives drives(pc.t.Pc());
  struct Case {
    std::string name;
    bool programs;
    std::string systemRoot;
    bool drives;
  } cases[] = {
      {"everything", true, "C:\\Windows", true},
      {"no SystemRoot", true, "", true},
      {"no drives", true, "C:\\Windows", false},
      {"no programs", false, "C:\\Windows", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::Host h;
    BindProbes(h, c.programs ? &pc.programs : nullptr, c.systemRoot, c.drives ? &drives : nullptr);
    bool ps = c.programs && !c.systemRoot.empty();
    EXPECT_EQ(static_cast<bool>(h.Secure), ps);
    EXPECT_EQ(static_cast<bool>(h.Health), ps);
    EXPECT_EQ(static_cast<bool>(h.SecureFix), ps);
    EXPECT_EQ(static_cast<bool>(h.Removable), c.drives);
  }
}

}  // namespace probes_test
}  // namespace windows::svc
