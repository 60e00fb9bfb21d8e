#include "windows/clean/startup.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "windows/clean/apps.h"

namespace windows::clean {
namespace startup_test {

using Bytes = std::vector<uint8_t>;

TEST(ApprovedValue, MarksOnAndOffTheWayTaskManagerDoes) {
  base::Time now = base::Time::FromUnix(1767614400, 123456789);  // 2026-01-05 12:00:00.123456789 UTC
  EXPECT_EQ(ApprovedValue(true, now), Bytes({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // 134120880001234567 100-ns steps since 1601, least significant byte first
  EXPECT_EQ(ApprovedValue(false, now), Bytes({0x03, 0, 0, 0, 135, 182, 111, 209, 58, 126, 220, 1}));
  // the same instant shown in another zone is the same FILETIME
  EXPECT_EQ(ApprovedValue(false, now.In(3600)), ApprovedValue(false, now));
  EXPECT_EQ(ApprovedValue(false, base::Time::FromUnix(0)),
            Bytes({0x03, 0, 0, 0, 0x00, 0x80, 0x3e, 0xd5, 0xde, 0xb1, 0x9d, 0x01}));
}

TEST(IsLocked, KeepsWindowsSecurityAndCorvane) {
  struct Case {
    const char* name;
    const char* command;
    bool locked;
  };
  const Case cases[] = {
      {"SecurityHealth", "%windir%\\system32\\SecurityHealthSystray.exe", true},
      {"SECURITYHEALTH", "", true},
      {"Defender tray", "C:\\Windows\\System32\\SECURITYHEALTHSYSTRAY.EXE", true},
      {"Corvane", "", true},
      {"tray", "\"C:\\Program Files\\Corvane\\Corvane.exe\" --tray", true},
      {"SecurityHealth2", "C:\\x.exe", false},
      {"Corvane helper", "C:\\Program Files\\Corvane\\corvane-svc.exe", false},
      {"tool", "C:\\Corvane.exe", false},  // not in a Corvane folder
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLocked(c.name, c.command), c.locked) << c.name << " / " << c.command;
}

TEST(SplitID, SplitsAtTheFirstBar) {
  struct Case {
    const char* id;
    const char* key;
    const char* name;
  };
  const Case cases[] = {
      {"user-run|OneDrive", "user-run", "OneDrive"},
      {"hklm|{ABC}|x", "hklm", "{ABC}|x"},
      {"user-run|", "user-run", ""},
      {"|name", "", "name"},
      {"no bar", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    IdParts got = SplitID(c.id);
    EXPECT_EQ(got.key, c.key) << c.id;
    EXPECT_EQ(got.name, c.name) << c.id;
  }
}

TEST(StartupJson, LeavesOutFalseLockedAndMachine) {
  Startup plain{.ID = "user-run|Tool", .Name = "Tool", .Command = "tool.exe", .Where = "user-run", .On = false};
  EXPECT_EQ(base::json::Encode(plain),
            R"({"id":"user-run|Tool","name":"Tool","command":"tool.exe","where":"user-run","on":false})");
  Startup both = plain;
  both.On = both.Locked = both.Machine = true;
  EXPECT_EQ(base::json::Encode(both),
            R"({"id":"user-run|Tool","name":"Tool","command":"tool.exe","where":"user-run","on":true,"locked":true,)"
            R"("machine":true})");
}

TEST(AppJson, LeavesOutAnEmptyPublisherAndDate) {
  App bare{.ID = "hkcu|x", .Name = "X", .Publisher = "", .Bytes = 0, .Date = "", .Remove = false};
  EXPECT_EQ(base::json::Encode(bare), R"({"id":"hkcu|x","name":"X","bytes":0,"remove":false})");
  App full{.ID = "hklm|y", .Name = "Y", .Publisher = "Y & Co", .Bytes = 2048, .Date = "2024-01-31", .Remove = true};
  EXPECT_EQ(base::json::Encode(full),
            R"({"id":"hklm|y","name":"Y","publisher":"Y \u0026 Co","bytes":2048,"date":"2024-01-31","remove":true})");
}

}  // namespace startup_test
}  // namespace windows::clean
