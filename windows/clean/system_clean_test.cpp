#include "windows/clean/system_clean.h"

#include <gtest/gtest.h>

#include "windows/clean/system.h"
#include "windows/clean/test_system_pc.h"

namespace windows::clean {
namespace system_clean_test {

using platform::Hive;
using platform::model::Scripted;

constexpr std::string_view kCleanMgr = "C:\\Windows\\System32\\cleanmgr.exe";
constexpr std::string_view kDism = "C:\\Windows\\System32\\dism.exe";
constexpr std::string_view kPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

std::string key(std::string_view category) { return std::string(kVolumeCaches) + "\\" + std::string(category); }

// A PC as the service sees it, with some of Disk Cleanup's categories and Windows' junk.
struct Pc : testing::SystemPc {
  Pc() {
    categories({{"Temporary Files", "C:\\Windows\\Temp"},
                {"Windows Error Reporting Files", "C:\\ProgramData\\Microsoft\\Windows\\WER\\ReportQueue"},
                {"Previous Installations", "C:\\Windows.old"},
                {"Thumbnail Cache", "C:\\Users\\Sample\\AppData\\Local\\Microsoft\\Windows\\Explorer"}});
    t.Write("C:\\Windows\\Temp\\a.tmp", 100);
    t.Times("C:\\Windows\\Temp\\a.tmp", base::Time::FromCivil(2025, 1, 1, 0, 0, 0));
    t.Write("C:\\ProgramData\\Microsoft\\Windows\\WER\\ReportQueue\\r1.wer", 200);
    t.Write("C:\\Windows.old\\Windows\\old.dll", 300);
    t.Write("C:\\Windows\\Minidump\\one.dmp", 400);
    t.Write("C:\\Windows\\WinSxS\\Superseded\\part.cab", 500);
  }
  void categories(std::vector<std::pair<std::string, std::string>> folders) {
    for (const auto& [name, folder] : folders) {
      EXPECT_TRUE(registry.SetText(Hive::LocalMachine, key(name), "Folder", folder).has_value());
    }
  }
  std::optional<uint64_t> mark(std::string_view category) {
    auto v = registry.GetNumber(Hive::LocalMachine, key(category), kSageMark);
    return v ? std::optional(*v) : std::nullopt;
  }
};

TEST(Sage, MarksTheChosenCategoriesForOneRunAndTakesTheMarksAwayAfter) {
  Pc pc;
  // An interrupted run left a mark on a category that is not chosen this time.
  ASSERT_TRUE(pc.registry.SetNumber(Hive::LocalMachine, key("Previous Installations"), kSageMark, 2).has_value());
  auto done = Sage(pc.machine(), {"Temporary Files", "Windows Error Reporting Files", "Delivery Optimization Files"});
  EXPECT_TRUE(done.has_value()) << done.error().What();

  auto calls = pc.programs.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, kCleanMgr);
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"/sagerun:7713"});
  EXPECT_EQ(calls[0].timeout, base::seconds(1500));
  EXPECT_TRUE(calls[0].low);
  // Disk Cleanup saw the chosen marks and not the old one.
  EXPECT_FALSE(pc.t.Exists("C:\\Windows\\Temp\\a.tmp"));
  EXPECT_FALSE(pc.t.Exists("C:\\ProgramData\\Microsoft\\Windows\\WER\\ReportQueue\\r1.wer"));
  EXPECT_TRUE(pc.t.Exists("C:\\Windows.old\\Windows\\old.dll"));
  for (const char* category : {"Temporary Files", "Windows Error Reporting Files", "Previous Installations"}) {
    EXPECT_FALSE(pc.mark(category).has_value()) << category;
  }
  // A category whose key is missing is skipped, not made.
  EXPECT_FALSE(pc.registry.ValueNames(Hive::LocalMachine, key("Delivery Optimization Files")).has_value());
}

TEST(Sage, NoMarkMeansNoDiskCleanup) {
  struct Case {
    std::string name;
    std::vector<std::string> chosen;
  } cases[] = {
      {"keys missing", {"Delivery Optimization Files", "Setup Log Files"}},
      {"not a Windows kind's category", {"Thumbnail Cache"}},
      {"nothing chosen", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc;
    auto done = Sage(pc.machine(), c.chosen);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().What(), "no Disk Cleanup category");
    EXPECT_TRUE(pc.programs.Calls().empty());
    EXPECT_FALSE(pc.mark("Thumbnail Cache").has_value());
  }
}

TEST(Sage, ADiskCleanupThatFailsOrHangsStillLosesItsMarks) {
  struct Case {
    std::string name;
    Scripted answer;
    std::string error;
  } cases[] = {
      {"fails", {2, "", false}, "cleanmgr.exe exited with code 2"},
      {"hangs", {0, "", true}, "cleanmgr.exe timed out after 1500s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc;
    pc.programs.Script("cleanmgr.exe", c.answer);
    auto done = Sage(pc.machine(), {"Temporary Files"});
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().What(), c.error);
    EXPECT_FALSE(pc.mark("Temporary Files").has_value());
  }
}

TEST(Components, AsksDismToTidyTheComponentStore) {
  Pc pc;
  EXPECT_TRUE(Components(pc.machine()).has_value());
  auto calls = pc.programs.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, kDism);
  EXPECT_EQ(calls[0].args,
            (std::vector<std::string>{"/Online", "/Cleanup-Image", "/StartComponentCleanup", "/Quiet", "/NoRestart"}));
  EXPECT_EQ(calls[0].timeout, base::seconds(2700));
  EXPECT_TRUE(calls[0].low);
  EXPECT_FALSE(pc.t.Exists("C:\\Windows\\WinSxS\\Superseded\\part.cab"));

  pc.programs.Hang("dism.exe", true);
  auto hung = Components(pc.machine());
  ASSERT_FALSE(hung.has_value());
  EXPECT_TRUE(hung.error().IsTimeout());
}

TEST(RestorePoint, TheWordIsMadeOrRecentOnlyFromASuccessfulRun) {
  struct Case {
    std::string name;
    Scripted answer;
    std::string word;
  } cases[] = {
      {"made", {0, "made\r\n"}, "made"},
      {"recent", {0, "  recent \r\n"}, "recent"},
      {"switched off", {0, "off\r\n"}, "off"},
      {"nothing printed", {0, ""}, "off"},
      {"something else", {0, "made twice\r\n"}, "off"},
      {"failed", {1, "made\r\n"}, "off"},
      {"hangs", {0, "made\r\n", true}, "off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc;
    std::string_view script = RestorePointScript();
    pc.programs.AnswerScript(script.substr(0, script.find('\n')), c.answer);
    EXPECT_EQ(RestorePoint(pc.machine()), c.word);
    auto calls = pc.programs.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, kPowerShell);
    EXPECT_EQ(calls[0].args, PowerShellArgs(script));
    EXPECT_EQ(calls[0].timeout, base::seconds(120));
    EXPECT_FALSE(calls[0].low);
  }
  EXPECT_NE(
      RestorePointScript().find("Checkpoint-Computer -Description 'Corvane clean' -RestorePointType MODIFY_SETTINGS"),
      std::string_view::npos);
}

TEST(SystemClean, ARunGoesRestorePointDiskCleanupThenDism) {
  struct Case {
    std::string name;
    std::vector<std::string> ids;
    bool scheduled;
    std::vector<std::string_view> programs;
  } cases[] = {
      {"user-started", {"components", "wtemp", "dumps"}, false, {kPowerShell, kCleanMgr, kDism}},
      {"scheduled", {"components", "wtemp", "dumps"}, true, {kCleanMgr, kDism}},
      {"neither Disk Cleanup nor DISM", {"dumps", "updates"}, false, {kPowerShell}},
      {"scheduled dumps", {"dumps"}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc;
    SystemAnswer answer = System(pc.machine(), true, c.ids, c.scheduled, nullptr);
    std::vector<std::string> want(c.programs.begin(), c.programs.end());
    EXPECT_EQ(pc.programsRun(), want);
    EXPECT_FALSE(pc.t.Exists("C:\\Windows\\Minidump\\one.dmp"));
  }
}

TEST(SystemClean, ATimedOutStepCountsAsFailedAndTheCleanGoesOn) {
  struct Case {
    std::string name;
    std::string tool;
    std::string note;
  } cases[] = {
      {"Disk Cleanup", "cleanmgr.exe",
       "Windows' own Disk Cleanup did not finish, so some of Windows' files are still there."},
      {"DISM", "dism.exe", "Windows could not tidy its old update parts this time."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc;
    pc.programs.Hang(c.tool, true);
    SystemAnswer answer = System(pc.machine(), true, {"wtemp", "components", "dumps"}, true, nullptr);
    EXPECT_NE(answer.notes.find(c.note), std::string::npos) << answer.notes;
    EXPECT_EQ(pc.programsRun(), (std::vector<std::string>{std::string(kCleanMgr), std::string(kDism)}));
    EXPECT_FALSE(pc.t.Exists("C:\\Windows\\Minidump\\one.dmp"));
  }
}

TEST(SystemClean, AScanCountsAllEightKindsAndRunsNothing) {
  Pc pc;
  SystemAnswer answer = System(pc.machine(), false, {"dumps"}, false, nullptr);
  ASSERT_EQ(answer.items.size(), 8u);
  EXPECT_EQ(answer.items[1].ID, "dumps");
  EXPECT_EQ(answer.items[1].Bytes, 400);
  EXPECT_TRUE(answer.notes.empty());
  EXPECT_TRUE(pc.programs.Calls().empty());
  EXPECT_TRUE(pc.t.Exists("C:\\Windows\\Minidump\\one.dmp"));

  Files files = SystemFiles(pc.machine(), "dumps");
  ASSERT_EQ(files.Rows.size(), 1u);
  EXPECT_EQ(files.Rows[0].Path, "C:\\Windows\\Minidump\\one.dmp");
}

TEST(SystemClean, WithoutAWindowsFolderThereIsNothingToClean) {
  Pc pc;
  ASSERT_TRUE(pc.known.Set(platform::KnownFolder::Windows, "").has_value());
  Places places = SystemPlaces(pc.machine());
  EXPECT_TRUE(places.Windows.empty());
  EXPECT_FALSE(places.sage || places.components || places.restorePoint || places.free);
  EXPECT_TRUE(System(pc.machine(), false, {}, false, nullptr).items.empty());
  EXPECT_TRUE(System(pc.machine(), true, {"dumps", "prevwin"}, false, nullptr).items.empty());
  EXPECT_TRUE(pc.programs.Calls().empty());
  EXPECT_TRUE(pc.t.Exists("C:\\Windows\\Minidump\\one.dmp"));
}

TEST(SystemClean, PlacesNameTheWindowsVolumeAndItsFreeSpace) {
  Pc pc;
  ASSERT_TRUE(pc.drives.Plug("C:", platform::DriveType::Fixed, 123456789).has_value());
  Places places = SystemPlaces(pc.machine());
  EXPECT_EQ(places.Windows, "C:\\Windows");
  EXPECT_EQ(places.SystemDrive, "C:\\");
  EXPECT_EQ(places.ProgramData, "C:\\ProgramData");
  ASSERT_TRUE(places.free);
  EXPECT_EQ(places.free(), 123456789);
  EXPECT_TRUE(places.Local.empty() && places.Roaming.empty() && places.Downloads.empty());
  EXPECT_FALSE(places.binSize || places.Recycle || places.runBox || places.thinCookies);
  ASSERT_TRUE(pc.drives.Pull("C:").has_value());
  EXPECT_EQ(places.free(), 0);
}

}  // namespace system_clean_test
}  // namespace windows::clean
