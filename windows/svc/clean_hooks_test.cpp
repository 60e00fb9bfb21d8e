#include "windows/svc/clean_hooks.h"

#include <gtest/gtest.h>

#include "platform/winpath.h"
#include "windows/clean/system_clean.h"
#include "windows/clean/test_system_pc.h"
#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"
#include "windows/rampart/lock.h"

namespace windows::svc {
namespace clean_hooks_test {

// A settings lock with a PIN, made once: its hashing is slow on purpose.
const std::string& pinLock() {
  static const std::string json = [] {
    auto lock = rampart::NewLock("123456");
    return lock ? lock->JSON() : std::string();
  }();
  return json;
}

// The core's clean operations on the service's Windows side of a stand-in PC.
struct Pc : clean::testing::SystemPc {
  Pc() {
    t.Write("C:\\Windows\\Minidump\\one.dmp", 400);
    t.Write("C:\\Windows.old\\Windows\\old.dll", 300);
    EXPECT_TRUE(registry
                    .SetText(platform::Hive::LocalMachine,
                             std::string(clean::kVolumeCaches) + "\\Previous Installations", "Folder",
                             "C:\\Windows.old")
                    .has_value());
  }
  std::shared_ptr<core::Core> core(bool closed) {
    if (closed) host.files->Put("lock.sealed", pinLock(), true);
    core::Host h = host.Make();
    BindSystemClean(h, machine());
    return core::Core::New(std::move(h));
  }
  std::vector<std::string> programNames() {
    std::vector<std::string> names;
    for (const auto& path : programsRun()) names.emplace_back(platform::winpath::Base(path));
    return names;
  }

  core::testing::TestHost host;
};

core::Request cleanRun(std::vector<std::string> ids) {
  core::Request r;
  r.Op = "cleanRun";
  r.List = base::List<std::string>(std::move(ids));
  return r;
}

// Removing the previous Windows or old update parts waits for open settings; the other
// Windows kinds are cleaned either way.
TEST(SystemCleanHooks, TheWindowsKindsPassTheClosedSettingsGate) {
  struct Case {
    std::string name;
    bool closed;
    std::vector<std::string> ids;
    bool ok;
    std::vector<std::string> programs;
    bool dumpsLeft, oldWindowsLeft;
  } cases[] = {
      {"closed, with the previous Windows", true, {"dumps", "prevwin"}, false, {}, true, true},
      {"closed, with old update parts", true, {"components"}, false, {}, true, true},
      {"closed, crash records only", true, {"dumps"}, true, {"powershell.exe"}, false, true},
      {"open, with the previous Windows",
       false,
       {"dumps", "prevwin"},
       true,
       {"powershell.exe", "cleanmgr.exe"},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc;
    auto core = pc.core(c.closed);
    core::Reply r = core->Handle(cleanRun(c.ids));
    EXPECT_EQ(r.OK, c.ok) << r.Words;
    EXPECT_EQ(pc.programNames(), c.programs);
    EXPECT_EQ(pc.t.Exists("C:\\Windows\\Minidump\\one.dmp"), c.dumpsLeft);
    EXPECT_EQ(pc.t.Exists("C:\\Windows.old\\Windows\\old.dll"), c.oldWindowsLeft);
    if (c.ok) {
      EXPECT_EQ(r.Clean.size(), c.ids.size());
    } else {
      EXPECT_EQ(r.Words,
                "Only this PC's admin, with the settings open, can remove the previous Windows version or old update "
                "parts. Nothing of Windows was cleaned.");
    }
  }
}

TEST(SystemCleanHooks, AScanCountsTheWindowsKindsAndFilesAreListed) {
  Pc pc;
  auto core = pc.core(false);
  core::Request scan;
  scan.Op = "cleanScan";
  core::Reply r = core->Handle(scan);
  EXPECT_TRUE(r.OK);
  ASSERT_EQ(r.Clean.size(), 8u);
  EXPECT_EQ(r.Clean[1].Bytes, 400);
  core::Request files;
  files.Op = "cleanFiles";
  files.ID = "prevwin";
  core::Reply listed = core->Handle(files);
  ASSERT_TRUE(listed.Files.has_value());
  ASSERT_EQ(listed.Files->Rows.size(), 1u);
  EXPECT_EQ(listed.Files->Rows[0].Path, "C:\\Windows.old\\Windows\\old.dll");
  EXPECT_TRUE(pc.programs.Calls().empty());
}

}  // namespace clean_hooks_test
}  // namespace windows::svc
