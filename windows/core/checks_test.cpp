#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"
#include "windows/rampart/lock.h"

namespace windows::core {
namespace checks_test {

using ::testing::HasSubstr;
using windows::core::testing::Gate;
using windows::core::testing::ProfileText;
using windows::core::testing::TestHost;

Request op(std::string name, std::string text = {}, bool on = false) {
  Request r;
  r.Op = std::move(name);
  r.Text = std::move(text);
  r.On = on;
  return r;
}

// A PC with nothing to look at, updated at `updated`.
std::string safeProbe(base::Time updated) {
  return R"({"av":{"on":true,"rt":true,"age":1,"mode":"Normal"},"cfa":1,"fw":[{"n":"Domain","on":true}],"bl":"On",)"
         R"("upd":")" +
         base::FormatRfc3339(updated) + R"(","uac":1,"sb":"True","admins":["Admin"],"autorun":255,"rdp":1,"apps":[]})";
}
constexpr std::string_view OpenProbe = R"({"rdp":0,"autorun":145})";

// A core whose safety and health hooks the test scripts; every command run is recorded.
struct Checks : ::testing::Test {
  std::unique_ptr<Core> start(std::string_view profile = "") {
    if (!profile.empty()) t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}, profile), true);
    Host h = t.Make();
    if (secure) h.Secure = [this] { return secure(); };
    if (health) h.Health = [this] { return health(); };
    if (withFix) {
      h.SecureFix = [this](std::string_view command) -> base::Result<> {
        std::lock_guard lk(mu);
        commands.emplace_back(command);
        if (!failFix.empty()) return base::Fail(failFix);
        return {};
      };
    }
    if (withRemovable) {
      h.Removable = [this] {
        std::lock_guard lk(mu);
        return removable;
      };
    }
    return Core::New(std::move(h));
  }
  std::vector<std::string> ran() {
    std::lock_guard lk(mu);
    return std::exchange(commands, {});
  }
  void plug(std::vector<std::string> drives) {
    std::lock_guard lk(mu);
    removable = std::move(drives);
  }
  // The notices after `after`, waiting until there are `count` of them: a stick scan posts its
  // notice from a task of its own.
  std::vector<std::string> noticesAfter(Core& core, int64_t after, size_t count) {
    for (;;) {
      Reply r = core.Handle(Request{.Op = "notices", .After = after});
      if (r.Notices.size() >= count) {
        std::vector<std::string> texts;
        for (const Notice& n : r.Notices) texts.push_back(n.Text);
        return texts;
      }
      std::this_thread::yield();
    }
  }

  TestHost t;
  std::function<base::Result<std::string>()> secure, health;
  bool withFix = true;
  bool withRemovable = true;
  std::mutex mu;
  std::vector<std::string> commands;
  std::string failFix;
  std::vector<std::string> removable;
};

TEST_F(Checks, HealthCheckAnswers) {
  struct Case {
    std::string_view name;
    std::function<base::Result<std::string>()> probe;
    bool ok;
    std::string words;
  } cases[] = {
      {"no hook", nullptr, false, "This PC cannot read its device health."},
      {"probe failed", [] { return base::Result<std::string>(base::Fail("powershell: timed out")); }, false,
       "Windows did not answer the device health questions. Try again in a moment."},
      {"no JSON", [] { return base::Result<std::string>("Get-CimInstance : Access denied"); }, false,
       "Windows did not answer the device health questions. Try again in a moment."},
      {"answered", [] { return base::Result<std::string>(R"({"temp":90})"); }, true, ""},
  };
  for (const Case& c : cases) {
    health = c.probe;
    auto core = start();
    Reply r = core->Handle(op("healthCheck"));
    EXPECT_EQ(r.OK, c.ok) << c.name;
    EXPECT_EQ(r.Words, c.words) << c.name;
    EXPECT_TRUE(r.State) << c.name << ": the screen state comes with every answer";
    EXPECT_EQ(r.Health.text.empty(), !c.ok) << c.name;
  }
  Reply r = start()->Handle(op("healthCheck"));
  EXPECT_THAT(r.Health.text, HasSubstr(R"("id":"hot")"));
  EXPECT_THAT(r.Health.text, HasSubstr(R"("when":")" + base::FormatRfc3339(t.clock->Now()) + "\""));
}

TEST_F(Checks, SecureCheckAnswers) {
  struct Case {
    std::string_view name;
    std::function<base::Result<std::string>()> probe;
    bool ok;
    std::string words;
    std::string look;  // the view's count, or empty for no view
  } cases[] = {
      {"no hook", nullptr, true, "", ""},
      {"probe failed", [] { return base::Result<std::string>(base::Fail("powershell: timed out")); }, false,
       "The PC safety check could not run: Windows did not answer.", ""},
      {"no JSON", [] { return base::Result<std::string>(""); }, false,
       "The PC safety check could not run: Windows did not answer.", ""},
      {"all well", [this] { return base::Result<std::string>(safeProbe(t.clock->Now())); }, true, "", R"("look":0)"},
      {"two to look at", [] { return base::Result<std::string>(std::string(OpenProbe)); }, true, "", R"("look":2)"},
  };
  for (const Case& c : cases) {
    secure = c.probe;
    auto core = start();
    Reply r = core->Handle(op("secureCheck"));
    EXPECT_EQ(r.OK, c.ok) << c.name;
    EXPECT_EQ(r.Words, c.words) << c.name;
    EXPECT_TRUE(r.State) << c.name;
    if (c.look.empty()) {
      EXPECT_TRUE(r.Secure.text.empty()) << c.name;
    } else {
      EXPECT_THAT(r.Secure.text, HasSubstr(c.look)) << c.name;
      EXPECT_THAT(r.Secure.text, HasSubstr(R"("when":")" + base::FormatRfc3339(t.clock->Now()) + "\"")) << c.name;
    }
  }
}

TEST_F(Checks, FixesRunTheirOwnCommandOnlyWhereAllowed) {
  constexpr std::string_view RdpOff =
      "Set-ItemProperty -Path 'HKLM:\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server' -Name fDenyTSConnections "
      "-Type DWord -Value 1 -ErrorAction Stop";
  constexpr std::string_view Refused =
      "Only this PC's admin, with the settings open, can change this for the whole PC.";
  const std::string closedLock = rampart::NewLock("1234")->JSON();
  struct Case {
    std::string_view name;
    std::string profile;  // empty: no profile
    bool pinShut = false;
    std::string fix = "rdp-off";
    bool hook = true;
    std::string fail;
    bool ok;
    std::string words;
    std::vector<std::string> commands;
  } cases[] = {
      {"own PC", "", false, "rdp-off", true, "", true, "Done. The check ran again.", {std::string(RdpOff)}},
      {"admin's PC",
       R"("name":"pc1","admin":true)",
       false,
       "cfa-audit",
       true,
       "",
       true,
       "Done. The check ran again.",
       {"Set-MpPreference -EnableControlledFolderAccess AuditMode -ErrorAction Stop"}},
      {"member's PC",
       R"("name":"pc1","member":true)",
       false,
       "cfa-on",
       true,
       "",
       true,
       "Done. The check ran again.",
       {"Set-MpPreference -EnableControlledFolderAccess Enabled -ErrorAction Stop"}},
      {"managed PC", R"("name":"pc1")", false, "rdp-off", true, "", false, std::string(Refused), {}},
      {"managed PC, unknown fix", R"("name":"pc1")", false, "nothing", true, "", false, std::string(Refused), {}},
      {"settings closed", "", true, "rdp-off", true, "", false, std::string(Refused), {}},
      {"unknown fix",
       "",
       false,
       "uac-on; Remove-Item C:\\",
       true,
       "",
       false,
       "That change is not one Corvane makes.",
       {}},
      {"no hook", "", false, "rdp-off", false, "", false, "That change is not one Corvane makes.", {}},
      {"Windows refused",
       "",
       false,
       "rdp-off",
       true,
       "access denied",
       false,
       "Windows did not make the change. Try again, or make it in Windows Security.",
       {std::string(RdpOff)}},
  };
  for (const Case& c : cases) {
    TestHost fresh;
    std::swap(t, fresh);
    withFix = c.hook;
    failFix = c.fail;
    secure = [] { return base::Result<std::string>(std::string(OpenProbe)); };
    if (c.pinShut) t.files->Put("lock.sealed", closedLock, true);
    auto core = start(c.profile);
    Reply r = core->Handle(op("secureFix", c.fix));
    EXPECT_EQ(r.OK, c.ok) << c.name;
    EXPECT_EQ(r.Words, c.words) << c.name;
    EXPECT_EQ(ran(), c.commands) << c.name;
    EXPECT_EQ(r.Secure.text.empty(), !c.ok) << c.name << ": a fix that was made brings the new check";
    EXPECT_TRUE(r.State) << c.name;
  }
}

TEST_F(Checks, AFixWhoseCheckFailsStillSaysDone) {
  secure = [] { return base::Result<std::string>(base::Fail("powershell: timed out")); };
  auto core = start();
  Reply r = core->Handle(op("secureFix", "autorun-off"));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Words, "Done. The check ran again.");
  EXPECT_TRUE(r.Secure.text.empty());
}

TEST_F(Checks, StickScanOnRequest) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string profile;
    std::string fail;
    bool ok;
    std::vector<std::string> commands;
    std::string notice;  // empty: none
  } cases[] = {
      {"lower-case letter",
       "e:",
       "",
       "",
       true,
       {"Start-MpScan -ScanType CustomScan -ScanPath 'E:\\' -ErrorAction Stop"},
       "Microsoft Defender finished scanning the USB stick E:. Windows Security shows anything it found."},
      {"managed PC",
       " G: ",
       R"("name":"pc1")",
       "",
       true,
       {"Start-MpScan -ScanType CustomScan -ScanPath 'G:\\' -ErrorAction Stop"},
       "Microsoft Defender finished scanning the USB stick G:. Windows Security shows anything it found."},
      {"scan failed",
       "F:",
       "",
       "Start-MpScan : 0x80508023",
       true,
       {"Start-MpScan -ScanType CustomScan -ScanPath 'F:\\' -ErrorAction Stop"},
       "Microsoft Defender could not scan the stick. Open Windows Security and scan it there."},
      {"backslash after the colon", "E:\\", "", "", false, {}, ""},
      {"a command in the text", "E:' ; Remove-Item 'C:\\", "", "", false, {}, ""},
      {"no letter", "", "", "", false, {}, ""},
  };
  for (const Case& c : cases) {
    TestHost fresh;
    std::swap(t, fresh);
    failFix = c.fail;
    auto core = start(c.profile);
    int64_t seq = core->Handle(op("state")).State->Seq;
    Reply r = core->Handle(op("usbScan", c.text));
    EXPECT_EQ(r.OK, c.ok) << c.name;
    EXPECT_EQ(r.Words, c.ok ? "Microsoft Defender is scanning the USB stick. Windows Security shows what it finds."
                            : "Microsoft Defender could not scan the stick. Open Windows Security and scan it there.")
        << c.name;
    if (c.ok) {
      EXPECT_EQ(noticesAfter(*core, seq, 1), std::vector<std::string>{c.notice}) << c.name;
    }
    core.reset();  // waits for the scan task
    EXPECT_EQ(ran(), c.commands) << c.name;
  }
}

TEST_F(Checks, StickScanWithoutTheHookIsRefused) {
  withFix = false;
  auto core = start();
  Reply r = core->Handle(op("usbScan", "E:"));
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Words, "Microsoft Defender could not scan the stick. Open Windows Security and scan it there.");
}

TEST_F(Checks, SticksPluggedInAreNoticedAtTheNextTick) {
  auto core = start();
  plug({"E:"});
  core->Tick();
  int64_t seq = core->Handle(op("state")).State->Seq;
  core->Tick();
  EXPECT_EQ(core->Handle(op("state")).State->Seq, seq) << "a stick in the PC at start is never announced";

  plug({"e:", "f:"});
  core->Tick();
  EXPECT_EQ(noticesAfter(*core, seq, 1),
            std::vector<std::string>{
                "A USB stick was plugged in (F:). Scan it with Microsoft Defender before opening its files: Health, PC "
                "safety."});
  seq += 1;
  plug({"E:"});
  core->Tick();
  ASSERT_TRUE(core->Handle(op("usbAuto", "", true)).OK);
  seq = core->Handle(op("state")).State->Seq;
  plug({"E:", "F:", "G:"});
  core->Tick();
  std::vector<std::string> notices = noticesAfter(*core, seq, 4);
  ASSERT_EQ(notices.size(), 4u);
  std::sort(notices.begin() + 2, notices.end());  // the two scans may end in either order
  EXPECT_EQ(notices,
            (std::vector<std::string>{
                "A USB stick was plugged in (F:). Microsoft Defender is scanning it first.",
                "A USB stick was plugged in (G:). Microsoft Defender is scanning it first.",
                "Microsoft Defender finished scanning the USB stick F:. Windows Security shows anything it found.",
                "Microsoft Defender finished scanning the USB stick G:. Windows Security shows anything it found."}));
  core.reset();
  auto commands = ran();
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(commands,
            (std::vector<std::string>{"Start-MpScan -ScanType CustomScan -ScanPath 'F:\\' -ErrorAction Stop",
                                      "Start-MpScan -ScanType CustomScan -ScanPath 'G:\\' -ErrorAction Stop"}));
}

TEST_F(Checks, AutomaticScanNeedsTheRunner) {
  withFix = false;
  auto core = start();
  ASSERT_TRUE(core->Handle(op("usbAuto", "", true)).OK);
  core->Tick();
  int64_t seq = core->Handle(op("state")).State->Seq;
  plug({"H:"});
  core->Tick();
  EXPECT_EQ(noticesAfter(*core, seq, 1),
            std::vector<std::string>{
                "A USB stick was plugged in (H:). Scan it with Microsoft Defender before opening its files: Health, PC "
                "safety."});
}

// A probe that hangs holds only its own kind of check: the rest of the service answers.
TEST_F(Checks, StateIsAnsweredWhileAProbeHangs) {
  for (std::string_view check : {"healthCheck", "secureCheck", "secureFix"}) {
    Gate gate;
    auto hanging = [&gate] {
      gate.Wait();
      return base::Result<std::string>("{}");
    };
    health = hanging;
    secure = hanging;
    auto core = start();
    Reply checked;
    std::thread waiting([&] { checked = core->Handle(op(std::string(check), "rdp-off")); });
    gate.AwaitWaiter();
    Reply state = core->Handle(op("state"));
    EXPECT_TRUE(state.OK && state.State) << check;
    gate.Open();
    waiting.join();
    EXPECT_TRUE(checked.OK) << check << ": " << checked.Words;
  }
}

}  // namespace checks_test
}  // namespace windows::core
