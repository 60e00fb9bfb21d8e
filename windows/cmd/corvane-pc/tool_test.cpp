#include "windows/cmd/corvane-pc/tool.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/model/drives.h"
#include "platform/model/processes.h"
#include "platform/model/programs.h"
#include "platform/model/protect.h"
#include "platform/posix/test_pc.h"
#include "windows/svc/data_folder.h"
#include "windows/cmd/corvane-pc/verbs.h"

namespace windows::pc {
namespace tool_test {

struct Outcome {
  int code = 0;
  std::string out;
  std::string err;
};

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CORVANE_PC", pc.Pc().Root().c_str(), 1);
    ASSERT_EQ(run({"new"}).code, 0);
  }
  void TearDown() override { unsetenv("CORVANE_PC"); }

  Outcome run(std::vector<std::string> argv) {
    std::ostringstream out, err;
    int code = pc::Run(argv, out, err);
    return {code, out.str(), err.str()};
  }

  platform::posix::TestPc pc;
};

TEST_F(ToolTest, HelpListsEveryVerb) {
  auto r = run({"--help"});
  ASSERT_EQ(r.code, 0);
  for (auto table :
       {PcVerbs(), FileVerbs(), RegistryVerbs(), ProcessVerbs(), MachineVerbs(), ServiceVerbs(), ManagerVerbs()}) {
    for (const auto& v : table) EXPECT_NE(r.out.find("  " + std::string(v.name)), std::string::npos) << v.name;
  }
}

TEST_F(ToolTest, WrongUseExitsWithTwo) {
  struct Case {
    std::vector<std::string> argv;
  } cases[] = {{{}}, {{"no-such-verb"}}, {{"cat"}}, {{"stop", "1", "2"}}};
  for (const auto& c : cases) EXPECT_EQ(run(c.argv).code, 2) << (c.argv.empty() ? "" : c.argv[0]);
}

TEST_F(ToolTest, NewMakesAPcAndRefusesOneInUse) {
  std::string fresh = pc.Pc().Root() + "/fresh";
  auto made = run({"new", fresh});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_TRUE(std::filesystem::is_directory(fresh + "/drive/c/Windows/System32"));
  EXPECT_TRUE(std::filesystem::is_directory(fresh + "/drive/c/ProgramData"));
  EXPECT_EQ(run({"new", fresh}).code, 1);
}

TEST_F(ToolTest, ListsAndReadsFilesByWindowsPath) {
  pc.Write("C:\\Users\\ann\\notes.txt", "hello");
  pc.Folder("C:\\Users\\ann\\Music");
  auto listed = run({"ls", "C:\\Users\\ann"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out, "dir  - Music\nfile 5 notes.txt\n");
  EXPECT_EQ(run({"cat", "C:\\Users\\ann\\notes.txt"}).out, "hello");
  auto missing = run({"cat", "C:\\Users\\ann\\gone.txt"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("gone.txt"), std::string::npos);
}

TEST_F(ToolTest, SetsAndReadsRegistryValues) {
  struct Case {
    std::string type, value, shown;
  } cases[] = {{"sz", "Corvane", "Corvane\n"},
               {"expand_sz", "%SystemRoot%\\x", "%SystemRoot%\\x\n"},
               {"dword", "7713", "7713\n"},
               {"qword", "18446744073709551615", "18446744073709551615\n"},
               {"binary", "00ff10", "00ff10\n"}};
  for (const auto& c : cases) {
    auto set = run({"reg-set", "HKLM", "SOFTWARE\\Corvane", c.type, c.type, c.value});
    ASSERT_EQ(set.code, 0) << c.type << ": " << set.err;
    EXPECT_EQ(run({"reg-get", "HKLM", "SOFTWARE\\Corvane", c.type}).out, c.shown) << c.type;
  }
  EXPECT_EQ(run({"reg-set", "HKXX", "A", "b", "sz", "c"}).code, 1);
  EXPECT_EQ(run({"reg-set", "HKCU", "A", "b", "dword", "12x"}).code, 1);
  EXPECT_EQ(run({"reg-get", "HKCU", "A", "missing"}).code, 1);
}

TEST_F(ToolTest, StartsListsAndStopsProcesses) {
  auto started = run({"start", "C:\\Program Files\\Zoom\\bin\\Zoom.exe", "2"});
  ASSERT_EQ(started.code, 0) << started.err;
  std::string pid = started.out.substr(0, started.out.size() - 1);
  EXPECT_NE(run({"ps"}).out.find(pid + " 2 Zoom.exe C:\\Program Files\\Zoom\\bin\\Zoom.exe\n"), std::string::npos);
  EXPECT_EQ(run({"stop", pid}).code, 0);
  EXPECT_EQ(run({"ps"}).out.find("Zoom.exe"), std::string::npos);
  EXPECT_EQ(run({"stop", pid}).code, 1);
  EXPECT_EQ(run({"start", "Zoom.exe"}).code, 1);
}

TEST_F(ToolTest, ShowsTheDataFolderWithSealedFilesUnsealed) {
  platform::model::ModelProtect protect(pc.Pc());
  svc::DataFiles data("C:\\ProgramData\\Corvane", pc.Disk(), protect);
  pc.Folder("C:\\ProgramData\\Corvane");
  ASSERT_TRUE(data.Write("book.json", "{}", false).has_value());
  ASSERT_TRUE(data.Write("lock.sealed", "{\"hash\":\"x\"}", true).has_value());
  auto listed = run({"data"});
  EXPECT_NE(listed.out.find("2 book.json\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(" lock.sealed\n"), std::string::npos) << listed.out;
  EXPECT_EQ(run({"data", "book.json"}).out, "{}");
  EXPECT_EQ(run({"data", "lock.sealed"}).out, "{\"hash\":\"x\"}");
  EXPECT_EQ(run({"data", "..\\x"}).code, 1);
}

TEST_F(ToolTest, AccountsDrivesAndAccessLists) {
  ASSERT_EQ(run({"account-set", "1001", "bob", "WD", "AU"}).code, 0);
  auto accounts = run({"accounts"}).out;
  EXPECT_NE(accounts.find("0 SYSTEM SY BA WD AU\n"), std::string::npos) << accounts;
  EXPECT_NE(accounts.find("1001 bob S-1-5-21-0-0-0-1001 WD AU\n"), std::string::npos) << accounts;
  ASSERT_EQ(run({"drive-map", "D:", "\\Device\\HarddiskVolume10"}).code, 0);
  EXPECT_EQ(run({"drives"}).out, "C: \\Device\\HarddiskVolume3\nD: \\Device\\HarddiskVolume10\n");
  EXPECT_EQ(run({"drive-map", "1:"}).code, 1);
  pc.Folder("C:\\Shared");
  ::chmod(pc.Host("C:\\Shared").c_str(), 0755);
  EXPECT_EQ(run({"security", "C:\\Shared"}).out, "O:SYD:(A;;FA;;;SY)(A;;FR;;;WD)\n");
}

TEST_F(ToolTest, RemovableDrivesAndProbeAnswers) {
  ASSERT_EQ(run({"drive-plug", "E:", "removable"}).code, 0);
  ASSERT_EQ(run({"drive-plug", "C:", "fixed", "1024"}).code, 0);
  EXPECT_EQ(run({"drive-plug", "F:", "floppy"}).code, 1);
  EXPECT_EQ(run({"drive-plug", "F:", "fixed", "lots"}).code, 1);
  platform::model::ModelDrives drives(pc.Pc());
  EXPECT_EQ(drives.TypeOf("E:\\"), platform::DriveType::Removable);
  EXPECT_EQ(drives.FreeBytes("C:\\").value_or(0), 1024u);
  ASSERT_EQ(run({"drive-pull", "E:"}).code, 0);
  EXPECT_EQ(drives.TypeOf("E:\\"), platform::DriveType::NoRoot);

  std::string answer = pc.Pc().Root() + "/safety.json";
  std::ofstream(answer) << "{\"cfa\":2}";
  ASSERT_EQ(run({"probe-answer", "safety", answer, "1"}).code, 0);
  EXPECT_EQ(run({"probe-answer", "speed", answer}).code, 1);
  EXPECT_EQ(run({"probe-answer", "health", pc.Pc().Root() + "/missing.json"}).code, 1);
  platform::model::ModelProcesses procs(pc.Pc());
  platform::model::ModelPrograms programs(pc.Pc(), procs, pc.Disk());
  auto probe = [&] {
    return programs.Run("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
                        {"-Command", std::string(platform::model::kSafetyProbeLine) + "\n..."}, base::seconds(90),
                        false);
  };
  auto given = probe();
  EXPECT_EQ(given.output, "{\"cfa\":2}");
  EXPECT_TRUE(given.error.has_value());
  ASSERT_EQ(run({"probe-answer", "safety", "fixture"}).code, 0);
  EXPECT_NE(probe().output, "{\"cfa\":2}");
}

// A mistyped CORVANE_PC is refused by name, and nothing of a PC is made there.
TEST_F(ToolTest, VerbsRefuseAFolderThatIsNoPc) {
  namespace fs = std::filesystem;
  std::string root = pc.Pc().Root();
  fs::create_directories(root + "/empty");
  fs::create_directories(root + "/other/docs");
  std::ofstream(root + "/file") << "x";
  struct Case {
    std::string folder;
    std::string why;
  } cases[] = {{root + "/missing", "the folder does not exist"},
               {root + "/empty", "the folder has no drive/c (corvane-pc new makes a PC)"},
               {root + "/other/", "the folder has no drive/c (corvane-pc new makes a PC)"},
               {root + "/file", "it is not a folder"}};
  for (const auto& c : cases) {
    setenv("CORVANE_PC", c.folder.c_str(), 1);
    std::string shown = fs::path(c.folder).lexically_normal().string();
    if (shown.ends_with('/')) shown.pop_back();
    for (std::string verb : {"filters", "ps", "where", "accounts"}) {
      auto r = run({verb});
      EXPECT_EQ(r.code, 1) << c.folder << " " << verb;
      EXPECT_EQ(r.err, "corvane-pc: no stand-in PC at " + shown + ": " + c.why + "\n") << verb;
      EXPECT_EQ(r.out, "") << verb;
    }
    EXPECT_EQ(run({"service", "status"}).code, 1) << c.folder;
  }
  EXPECT_FALSE(fs::exists(root + "/missing"));
  EXPECT_TRUE(fs::is_empty(root + "/empty"));
  EXPECT_FALSE(fs::exists(root + "/other/filtering"));
  // new still makes a PC of an empty folder, and then it is one.
  setenv("CORVANE_PC", (root + "/empty").c_str(), 1);
  ASSERT_EQ(run({"new"}).code, 0);
  EXPECT_EQ(run({"filters"}).code, 0);
}

TEST_F(ToolTest, VerbsOnThePcNeedCorvanePc) {
  unsetenv("CORVANE_PC");
  auto r = run({"ps"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("CORVANE_PC is not set"), std::string::npos);
}

}  // namespace tool_test
}  // namespace windows::pc
