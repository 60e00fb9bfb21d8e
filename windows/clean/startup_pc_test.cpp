#include <gtest/gtest.h>

#include <map>

#include "platform/model/known_folders.h"
#include "platform/model/registry.h"
#include "platform/test_pc.h"
#include "windows/clean/startup.h"

namespace windows::clean {
namespace startup_pc_test {

using Bytes = std::vector<uint8_t>;
using platform::Hive;
using platform::testing::TestPc;

const std::string kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kRun32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kApproved = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";
const std::string kUserFolder =
    "C:\\Users\\Sample\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
const std::string kCommonFolder = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";

const std::string kCannotChange = "This startup entry cannot be changed here.";
const std::string kGone = "This program no longer starts with Windows.";
const std::string kAlways = "Windows Security and Corvane always start with Windows.";

Bytes value(std::initializer_list<uint8_t> head) {
  Bytes v(head);
  v.resize(12, 0);
  return v;
}

// One stand-in PC seen twice: by the signed-in user's desktop program (no administrator
// rights) and by the service (administrator rights); tests set machine values as the service.
class StartupPc : public ::testing::Test {
 protected:
  StartupPc() : known(t.Pc(), t.Disk()), user(t.Pc(), false), admin(t.Pc(), true) {
    t.Folder(kUserFolder);
    t.Folder(kCommonFolder);
  }

  Machine desktop() { return Machine{.files = &t.Disk(), .known = &known, .clock = &clock, .registry = &user}; }
  Machine service() { return Machine{.files = &t.Disk(), .known = &known, .clock = &clock, .registry = &admin}; }

  void run(Hive hive, const std::string& key, const std::string& name, const std::string& command) {
    ASSERT_TRUE(admin.SetText(hive, key, name, command));
  }
  void approve(Hive hive, const std::string& sub, const std::string& name, const Bytes& bytes) {
    ASSERT_TRUE(admin.SetBinary(hive, kApproved + sub, name, bytes));
  }
  // The StartupApproved value as it stands; nothing when there is none.
  std::optional<Bytes> approved(Hive hive, const std::string& sub, const std::string& name) {
    auto v = admin.GetBinary(hive, kApproved + sub, name);
    if (!v) return std::nullopt;
    return *v;
  }
  std::map<std::string, Startup> listed(const Machine& m) {
    std::map<std::string, Startup> out;
    for (auto& s : StartupList(m)) out[s.ID] = s;
    return out;
  }
  static std::string refusal(const base::Result<>& r) { return r ? std::string("(done)") : r.error().What(); }

  TestPc t;
  base::FakeClock clock{base::Time::FromUnix(1767614400)};
  platform::model::ModelKnownFolders known;
  platform::model::ModelRegistry user;
  platform::model::ModelRegistry admin;
};

TEST_F(StartupPc, ListsEachEntryWithItsState) {
  struct Case {
    const char* name;
    std::optional<Bytes> approved;  // under the user's StartupApproved\Run
    bool on;
  };
  const std::vector<Case> cases = {
      {"Off03", value({0x03, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), false},
      {"On02", value({0x02}), true},
      {"NoValue", std::nullopt, true},
      {"Even06", value({0x06}), true},
      {"Odd07", value({0x07}), false},
      {"Empty", Bytes{}, true},
      {"Short", Bytes{0x03}, false},
  };
  for (const auto& c : cases) {
    run(Hive::CurrentUser, kRun, c.name, std::string("C:\\Tools\\") + c.name + ".exe");
    if (c.approved) approve(Hive::CurrentUser, "Run", c.name, *c.approved);
  }
  auto got = listed(desktop());
  for (const auto& c : cases) {
    const Startup& s = got["user-run|" + std::string(c.name)];
    EXPECT_EQ(s.Name, c.name);
    EXPECT_EQ(s.Where, "user-run");
    EXPECT_EQ(s.Command, std::string("C:\\Tools\\") + c.name + ".exe");
    EXPECT_EQ(s.On, c.on) << c.name;
    EXPECT_FALSE(s.Machine);
    EXPECT_FALSE(s.Locked);
  }
  EXPECT_EQ(got.size(), cases.size());
}

TEST_F(StartupPc, EachLocationReadsItsOwnApprovedValues) {
  run(Hive::CurrentUser, kRun, "Same", "user.exe");
  run(Hive::LocalMachine, kRun, "Same", "machine.exe");
  run(Hive::LocalMachine, kRun32, "Same", "machine32.exe");
  t.Write(kUserFolder + "\\Same.lnk", "u");
  t.Write(kCommonFolder + "\\Same.lnk", "m");
  // Only the 32-bit Run entry and the common folder's file are off, each in its own subkey.
  approve(Hive::LocalMachine, "Run32", "Same", value({0x03}));
  approve(Hive::LocalMachine, "StartupFolder", "Same.lnk", value({0x03}));
  approve(Hive::CurrentUser, "Run32", "Same", value({0x03}));          // no user location reads Run32
  approve(Hive::CurrentUser, "StartupFolder", "Same", value({0x03}));  // named without the extension

  auto list = StartupList(desktop());
  ASSERT_EQ(list.size(), 5u);
  struct Want {
    const char* id;
    const char* command;
    bool on;
    bool machine;
  };
  // Equal names sort by id.
  const Want want[] = {
      {"machine-folder|Same.lnk", "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Same.lnk", false,
       true},
      {"machine-run32|Same", "machine32.exe", false, true},
      {"machine-run|Same", "machine.exe", true, true},
      {"user-folder|Same.lnk",
       "C:\\Users\\Sample\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Same.lnk", true, false},
      {"user-run|Same", "user.exe", true, false},
  };
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].ID, want[i].id);
    EXPECT_EQ(list[i].Name, "Same");
    EXPECT_EQ(list[i].Command, want[i].command) << want[i].id;
    EXPECT_EQ(list[i].On, want[i].on) << want[i].id;
    EXPECT_EQ(list[i].Machine, want[i].machine) << want[i].id;
  }
}

TEST_F(StartupPc, SortsByNameIgnoringCaseAndSkipsWhatIsNoProgram) {
  run(Hive::CurrentUser, kRun, "beta", "b.exe");
  run(Hive::CurrentUser, kRun, "Alpha", "a.exe");
  run(Hive::CurrentUser, kRun, "", "default value.exe");  // the key's default value
  ASSERT_TRUE(admin.SetBinary(Hive::CurrentUser, kRun, "Binary", {1, 2}));
  ASSERT_TRUE(admin.SetNumber(Hive::CurrentUser, kRun, "Number", 1));
  run(Hive::CurrentUser, kRun, "Expand", "%ProgramFiles%\\x.exe");
  t.Write(kUserFolder + "\\desktop.ini", "[.ShellClassInfo]");
  t.Write(kUserFolder + "\\DESKTOP.INI.bak", "x");
  t.Write(kUserFolder + "\\sub\\inner.lnk", "x");
  t.Write(kUserFolder + "\\Gamma.lnk", "x");
  t.Write(kUserFolder + "\\archive.tar.gz", "x");

  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : StartupList(desktop())) got.emplace_back(s.Name, s.Command);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Alpha", "a.exe"},
      {"archive.tar", kUserFolder + "\\archive.tar.gz"},
      {"beta", "b.exe"},
      {"DESKTOP.INI", kUserFolder + "\\DESKTOP.INI.bak"},
      {"Expand", "%ProgramFiles%\\x.exe"},  // kept as stored
      {"Gamma", kUserFolder + "\\Gamma.lnk"},
  };
  EXPECT_EQ(got, want);
}

TEST_F(StartupPc, SwitchingWritesTheApprovedValueAndLeavesTheEntry) {
  run(Hive::CurrentUser, kRun, "Tool", "C:\\Tools\\tool.exe");
  clock.Set(base::Time::FromUnix(1767614400, 123456789));
  ASSERT_TRUE(SetStartup(desktop(), "user-run|Tool", false, false));
  EXPECT_EQ(approved(Hive::CurrentUser, "Run", "Tool"), Bytes({0x03, 0, 0, 0, 135, 182, 111, 209, 58, 126, 220, 1}));
  EXPECT_FALSE(listed(desktop())["user-run|Tool"].On);
  EXPECT_EQ(*admin.GetText(Hive::CurrentUser, kRun, "Tool"), "C:\\Tools\\tool.exe");

  ASSERT_TRUE(SetStartup(desktop(), "user-run|Tool", true, false));
  EXPECT_EQ(approved(Hive::CurrentUser, "Run", "Tool"), value({0x02}));
  EXPECT_TRUE(listed(desktop())["user-run|Tool"].On);
  EXPECT_FALSE(approved(Hive::LocalMachine, "Run", "Tool"));

  // The service switches the machine's 32-bit entry in its own subkey.
  run(Hive::LocalMachine, kRun32, "Old", "C:\\old.exe");
  ASSERT_TRUE(SetStartup(service(), "machine-run32|Old", false, true));
  EXPECT_EQ(approved(Hive::LocalMachine, "Run32", "Old").value_or(Bytes{}).at(0), 0x03);
  EXPECT_FALSE(listed(service())["machine-run32|Old"].On);
}

TEST_F(StartupPc, AStartupFolderFileIsNamedWithoutItsExtension) {
  t.Write(kUserFolder + "\\Tool.lnk", "shortcut");
  auto got = listed(desktop());
  ASSERT_EQ(got.count("user-folder|Tool.lnk"), 1u);
  const Startup& s = got["user-folder|Tool.lnk"];
  EXPECT_EQ(s.Name, "Tool");
  EXPECT_EQ(s.Where, "user-folder");
  EXPECT_EQ(s.Command, kUserFolder + "\\Tool.lnk");
  EXPECT_TRUE(s.On);

  ASSERT_TRUE(SetStartup(desktop(), "user-folder|Tool.lnk", false, false));
  EXPECT_EQ(approved(Hive::CurrentUser, "StartupFolder", "Tool.lnk").value_or(Bytes{}).at(0), 0x03);
  EXPECT_FALSE(approved(Hive::CurrentUser, "StartupFolder", "Tool"));
  EXPECT_FALSE(listed(desktop())["user-folder|Tool.lnk"].On);
  EXPECT_TRUE(t.Exists(kUserFolder + "\\Tool.lnk"));

  t.Write(kCommonFolder + "\\Shared.lnk", "shortcut");
  ASSERT_TRUE(SetStartup(service(), "machine-folder|Shared.lnk", false, true));
  EXPECT_EQ(approved(Hive::LocalMachine, "StartupFolder", "Shared.lnk").value_or(Bytes{}).at(0), 0x03);
}

TEST_F(StartupPc, RefusalsChangeNothing) {
  run(Hive::CurrentUser, kRun, "Mine", "mine.exe");
  run(Hive::LocalMachine, kRun, "Shared", "shared.exe");
  run(Hive::LocalMachine, kRun32, "Shared32", "shared32.exe");
  run(Hive::CurrentUser, kRun, "securityhealth", "%windir%\\system32\\SecurityHealthSystray.exe");
  run(Hive::CurrentUser, kRun, "Tray", "\"C:\\Program Files\\CORVANE\\Corvane.exe\" --tray");
  t.Write(kUserFolder + "\\Mine.lnk", "x");
  t.Write(kUserFolder + "\\Corvane.lnk", "x");
  t.Write(kUserFolder + "\\Folder.lnk\\inner", "x");
  t.Write(kUserFolder + "\\sub\\x.lnk", "x");
  t.Write("C:\\Users\\Sample\\evil.lnk", "x");
  t.Write("C:\\elsewhere\\target.exe", "x");
  t.Link(kUserFolder + "\\Linked.lnk", "C:\\elsewhere\\target.exe");
  t.Write(kCommonFolder + "\\Shared.lnk", "x");

  struct Case {
    const char* id;
    bool asService;
    std::string want;
  };
  const std::vector<Case> cases = {
      // the desktop program may not switch what starts for every user, nor the service the user's own
      {"machine-run|Shared", false, kCannotChange},
      {"machine-run32|Shared32", false, kCannotChange},
      {"machine-folder|Shared.lnk", false, kCannotChange},
      {"user-run|Mine", true, kCannotChange},
      {"user-folder|Mine.lnk", true, kCannotChange},
      // ids that name no entry
      {"user-run|", false, kCannotChange},
      {"user-run", false, kCannotChange},
      {"startup|Mine", false, kCannotChange},
      {"", false, kCannotChange},
      // a folder entry must be a file right inside the folder
      {"user-folder|sub\\x.lnk", false, kCannotChange},
      {"user-folder|sub/x.lnk", false, kCannotChange},
      {"user-folder|..\\..\\..\\..\\..\\..\\evil.lnk", false, kCannotChange},
      {"user-folder|Folder.lnk", false, kGone},
      {"user-folder|Linked.lnk", false, kGone},
      {"user-folder|Missing.lnk", false, kGone},
      {"user-folder|.", false, kGone},
      {"user-run|Missing", false, kGone},
      // always on
      {"user-run|securityhealth", false, kAlways},
      {"user-run|Tray", false, kAlways},
      {"user-folder|Corvane.lnk", false, kAlways},
  };
  for (const auto& c : cases) {
    for (bool on : {false, true}) {
      EXPECT_EQ(refusal(SetStartup(c.asService ? service() : desktop(), c.id, on, c.asService)), c.want)
          << c.id << (on ? " on" : " off");
    }
  }
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
    for (const char* sub : {"Run", "Run32", "StartupFolder"}) {
      auto names = admin.ValueNames(hive, kApproved + sub);
      EXPECT_TRUE(!names || names->empty()) << sub;
    }
  }
}

TEST_F(StartupPc, LockedEntriesAreListedAsLocked) {
  run(Hive::CurrentUser, kRun, "SecurityHealth", "%windir%\\system32\\SecurityHealthSystray.exe");
  run(Hive::LocalMachine, kRun, "Corvane", "\"C:\\Program Files\\Corvane\\corvane.exe\" --tray");
  run(Hive::CurrentUser, kRun, "Other", "C:\\Other\\other.exe");
  t.Write(kUserFolder + "\\corvane.lnk", "x");
  auto got = listed(desktop());
  EXPECT_TRUE(got["user-run|SecurityHealth"].Locked);
  EXPECT_TRUE(got["machine-run|Corvane"].Locked);
  EXPECT_TRUE(got["user-folder|corvane.lnk"].Locked);
  EXPECT_FALSE(got["user-run|Other"].Locked);
  EXPECT_EQ(refusal(SetStartup(service(), "machine-run|Corvane", false, true)), kAlways);
}

TEST_F(StartupPc, AValueDeletedAfterTheListIsGone) {
  run(Hive::CurrentUser, kRun, "Tool", "tool.exe");
  ASSERT_EQ(listed(desktop()).count("user-run|Tool"), 1u);
  ASSERT_TRUE(admin.DeleteValue(Hive::CurrentUser, kRun, "Tool"));
  EXPECT_EQ(refusal(SetStartup(desktop(), "user-run|Tool", false, false)), kGone);
  EXPECT_FALSE(approved(Hive::CurrentUser, "Run", "Tool"));
}

TEST_F(StartupPc, AWriteWindowsRefusesIsReported) {
  // The machine entries need administrator rights even when the caller is allowed to switch them.
  run(Hive::LocalMachine, kRun, "Shared", "shared.exe");
  Machine unelevated = service();
  unelevated.registry = &user;
  EXPECT_EQ(refusal(SetStartup(unelevated, "machine-run|Shared", false, true)), "Windows did not allow the change.");
  EXPECT_FALSE(approved(Hive::LocalMachine, "Run", "Shared"));
}

TEST_F(StartupPc, WithoutTheFoldersOrTheRegistryTheListIsShorter) {
  run(Hive::CurrentUser, kRun, "Tool", "tool.exe");
  std::filesystem::remove_all(t.Host(kUserFolder));
  t.Write(kCommonFolder + "\\Shared.lnk", "x");
  auto got = listed(desktop());
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got.count("machine-folder|Shared.lnk"), 1u);
  EXPECT_EQ(refusal(SetStartup(desktop(), "user-folder|Tool.lnk", false, false)), kGone);

  Machine bare = desktop();
  bare.registry = nullptr;
  auto list = StartupList(bare);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].On);
}

}  // namespace startup_pc_test
}  // namespace windows::clean
