#include "windows/clean/apps.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/fixed_environment.h"
#include "platform/model/known_folders.h"
#include "platform/model/registry.h"
#include "platform/model/shell.h"
#include "platform/test_pc.h"

namespace windows::clean {
namespace apps_test {

using platform::Hive;
using platform::testing::TestPc;

const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::string kUninstall32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::string kCode = "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}";

// Installed programs on a fresh stand-in PC, written as an installer would (with administrator
// rights) and read by the signed-in user's desktop program.
class AppsPc : public ::testing::Test {
 protected:
  AppsPc() : known(t.Pc(), t.Disk()), user(t.Pc(), false), admin(t.Pc(), true), shell(t.Pc(), t.Disk()) {
    t.Folder("C:\\Windows\\System32");
    env.values = {{"ProgramFiles", "C:\\Program Files"}};
  }

  Machine desktop() {
    return Machine{
        .files = &t.Disk(), .known = &known, .env = &env, .clock = &clock, .registry = &user, .shell = &shell};
  }

  struct Entry {
    std::string display;
    std::map<std::string, std::string> texts;
    std::map<std::string, uint32_t> numbers;
  };
  void install(Hive hive, const std::string& root, const std::string& subkey, const Entry& e) {
    std::string key = root + subkey;
    if (!e.display.empty() || (e.texts.empty() && e.numbers.empty())) {
      ASSERT_TRUE(admin.SetText(hive, key, "DisplayName", e.display));
    }
    for (const auto& [name, text] : e.texts) ASSERT_TRUE(admin.SetText(hive, key, name, text));
    for (const auto& [name, number] : e.numbers) ASSERT_TRUE(admin.SetNumber(hive, key, name, number));
  }
  void uninstaller(const std::string& subkey, const std::string& command) {
    install(Hive::LocalMachine, kUninstall, subkey, {"App " + subkey, {{"UninstallString", command}}, {}});
  }
  static std::string refusal(const base::Result<>& r) { return r ? std::string("(done)") : r.error().What(); }

  TestPc t;
  base::FakeClock clock;
  platform::FixedEnvironment env;
  platform::model::ModelKnownFolders known;
  platform::model::ModelRegistry user;
  platform::model::ModelRegistry admin;
  platform::model::ModelShell shell;
};

TEST_F(AppsPc, ListsProgramsAndLeavesOutUpdatesAndParts) {
  install(Hive::LocalMachine, kUninstall, "Editor",
          {"Editor",
           {{"Publisher", "Quill Ltd"}, {"InstallDate", "20240131"}, {"UninstallString", "C:\\e\\u.exe"}},
           {{"EstimatedSize", 2048}}});
  install(Hive::LocalMachine, kUninstall, "Driver", {"Driver", {}, {{"SystemComponent", 1}, {"EstimatedSize", 9000}}});
  install(Hive::LocalMachine, kUninstall, "Shown", {"Shown", {}, {{"SystemComponent", 0}, {"EstimatedSize", 10}}});
  install(Hive::LocalMachine, kUninstall, "Part", {"Editor Part", {{"ParentKeyName", "Editor"}}, {}});
  install(Hive::LocalMachine, kUninstall, "KB1", {"Security Update for X", {{"ReleaseType", "Security Update"}}, {}});
  install(Hive::LocalMachine, kUninstall, "KB2", {"Fix for X", {{"ReleaseType", "HOTFIX"}}, {}});
  install(Hive::LocalMachine, kUninstall, "Pack",
          {"Service Pack", {{"ReleaseType", "ServicePack"}}, {{"EstimatedSize", 1}}});
  install(Hive::LocalMachine, kUninstall, "Nameless", {"", {{"UninstallString", "x.exe"}}, {}});
  install(Hive::LocalMachine, kUninstall, "Blank", {"", {}, {}});
  // The first hive read wins a name, ignoring case; a left-out entry takes no name.
  install(Hive::CurrentUser, kUninstall, "editor-user", {"EDITOR", {}, {{"EstimatedSize", 99999}}});
  install(Hive::LocalMachine, kUninstall, "Viewer", {"Viewer", {{"ReleaseType", "Update"}}, {}});
  install(Hive::CurrentUser, kUninstall, "viewer",
          {"viewer", {{"InstallDate", "2024-01-31"}}, {{"EstimatedSize", 10}}});
  install(Hive::LocalMachine, kUninstall32, "Old",
          {"old tool", {{"EstimatedSize", "lots"}, {"InstallDate", " 19991231 "}}, {}});
  install(Hive::CurrentUser, kUninstall32, "Ignored", {"Never read", {}, {}});

  std::vector<std::string> got;
  for (const auto& a : Apps(desktop())) {
    got.push_back(a.ID + " " + a.Name + " " + a.Publisher + " " + std::to_string(a.Bytes) + " " + a.Date + " " +
                  (a.Remove ? "remove" : "-"));
  }
  const std::vector<std::string> want = {
      "hklm|Editor Editor Quill Ltd 2097152 2024-01-31 remove",
      "hklm|Shown Shown  10240  -",  // equal sizes by name ignoring case
      "hkcu|viewer viewer  10240  -",
      "hklm|Pack Service Pack  1024  -",
      "hklm32|Old old tool  0 1999-12-31 -",  // a size that does not read as a number counts as none
  };
  EXPECT_EQ(got, want);
}

TEST_F(AppsPc, UninstallStartsTheProgramsOwnUninstaller) {
  t.Write("C:\\Windows\\System32\\msiexec.exe", "mz");
  t.Write("C:\\Program Files\\Tool Box\\uninst.exe", "mz");
  t.Write("C:\\Program Files\\Quoted\\un ins.exe", "mz");
  t.Write("C:\\Program Files\\Env\\unins000.exe", "mz");
  t.Folder("C:\\Program Files\\Folder.exe");
  t.Write("C:\\elsewhere\\real.exe", "mz");
  t.Link("C:\\Program Files\\Linked\\uninst.exe", "C:\\elsewhere\\real.exe");
  uninstaller("Msi", "MsiExec.exe /I" + kCode);
  uninstaller("Blanks", "C:\\Program Files\\Tool Box\\uninst.exe /S");
  uninstaller("Quoted", "\"C:\\Program Files\\Quoted\\un ins.exe\" /uninstall /silent");
  uninstaller("Env", "\"%ProgramFiles%\\Env\\unins000.exe\"");
  uninstaller("Missing", "C:\\Program Files\\Gone\\uninst.exe /S");
  uninstaller("Relative", "uninst.exe /S");
  uninstaller("Folder", "C:\\Program Files\\Folder.exe");
  uninstaller("Linked", "C:\\Program Files\\Linked\\uninst.exe");
  uninstaller("UnknownVar", "%NoSuchPlace%\\uninst.exe");
  uninstaller("Empty", "");
  install(Hive::LocalMachine, kUninstall, "None", {"No uninstaller", {{"Publisher", "x"}}, {}});
  install(Hive::CurrentUser, kUninstall, "Mine", {"Mine", {{"UninstallString", "C:\\elsewhere\\real.exe /x"}}, {}});
  install(Hive::LocalMachine, kUninstall32, "Old", {"Old", {{"UninstallString", "C:\\elsewhere\\real.exe"}}, {}});

  const std::string notFound = "This program's uninstaller could not be found. Use Windows' list of apps.";
  const std::string noOwn = "This program has no uninstaller of its own. Use Windows' list of apps.";
  const std::string notListed = "This program is not on Windows' list.";
  struct Case {
    const char* id;
    std::string want;
    std::string target;  // what the shell was asked to open; empty for nothing
    std::string args;
  };
  const std::vector<Case> cases = {
      {"hklm|Msi", "(done)", "C:\\Windows\\System32\\msiexec.exe", "/X" + kCode},
      {"hklm|Blanks", "(done)", "C:\\Program Files\\Tool Box\\uninst.exe", "/S"},
      {"hklm|Quoted", "(done)", "C:\\Program Files\\Quoted\\un ins.exe", "/uninstall /silent"},
      {"hklm|Env", "(done)", "C:\\Program Files\\Env\\unins000.exe", ""},
      {"hkcu|Mine", "(done)", "C:\\elsewhere\\real.exe", "/x"},
      {"hklm32|Old", "(done)", "C:\\elsewhere\\real.exe", ""},
      {"hklm|Missing", notFound, "", ""},
      {"hklm|Relative", notFound, "", ""},
      {"hklm|Folder", notFound, "", ""},
      {"hklm|Linked", notFound, "", ""},
      {"hklm|UnknownVar", notFound, "", ""},
      {"hklm|Empty", noOwn, "", ""},
      {"hklm|None", noOwn, "", ""},
      {"hklm|Gone", "This program is not on Windows' list any more.", "", ""},
      {"hkcu|Msi", "This program is not on Windows' list any more.", "", ""},
      {"hklm|", notListed, "", ""},
      {"hklm", notListed, "", ""},
      {"hkey|Msi", notListed, "", ""},
      {"hklm|Msi\\..\\Msi", notListed, "", ""},
      {"hklm|x/y", notListed, "", ""},
  };
  for (const auto& c : cases) {
    size_t before = shell.Opened().size();
    EXPECT_EQ(refusal(Uninstall(desktop(), c.id)), c.want) << c.id;
    auto opened = shell.Opened();
    if (c.target.empty()) {
      EXPECT_EQ(opened.size(), before) << c.id;
    } else {
      ASSERT_EQ(opened.size(), before + 1) << c.id;
      EXPECT_EQ(opened.back().target, c.target) << c.id;
      EXPECT_EQ(opened.back().args, c.args) << c.id;
    }
  }
}

TEST_F(AppsPc, AShellThatCannotOpenIsReported) {
  t.Write("C:\\Program Files\\Tool\\uninst.exe", "mz");
  uninstaller("Tool", "C:\\Program Files\\Tool\\uninst.exe");
  Machine noShell = desktop();
  noShell.shell = nullptr;
  EXPECT_EQ(refusal(Uninstall(noShell, "hklm|Tool")), "Windows could not open it");
}

}  // namespace apps_test
}  // namespace windows::clean
