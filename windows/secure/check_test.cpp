#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "windows/secure/findings.h"
#include "windows/secure/fixes.h"

namespace windows::secure {
namespace check_test {

const base::Time Now = base::Time::FromCivil(2026, 12, 16, 12, 0, 0);

const Button Defender{"Open Windows Security", "open:defender"};
const Button Folders{"Open Windows Security", "open:folders"};
const Button FirewallPage{"Open Firewall settings", "open:firewall"};
const Button Encryption{"Open Device encryption", "open:encryption"};
const Button Update{"Open Windows Update", "open:update"};

struct Case {
  std::string_view id;
  std::string probe;
  std::string_view state;
  std::string words;
  std::vector<Button> fix;
};

// One probe fixture per case; the finding named by the case is compared whole.
const Case Cases[] = {
    {"defender",
     R"({})",
     "unknown",
     "Windows did not say whether Microsoft Defender is on. If you use another antivirus, check in it that protection "
     "is on.",
     {Defender}},
    {"defender",
     R"({"av":{"rt":true}})",
     "unknown",
     "Windows did not say whether Microsoft Defender is on. If you use another antivirus, check in it that protection "
     "is on.",
     {Defender}},
    {"defender", R"({"av":{"on":true,"rt":true}})", "ok", "Microsoft Defender's real-time protection is on.", {}},
    {"defender",
     R"({"av":{"on":true,"rt":true,"age":7}})",
     "ok",
     "Microsoft Defender's real-time protection is on.",
     {}},
    {"defender",
     R"({"av":{"on":true,"rt":true,"age":8}})",
     "look",
     "Microsoft Defender is on, but its virus definitions are 8 days old. Open Windows Security and look for protection "
     "updates.",
     {Defender}},
    {"defender",
     R"({"av":{"on":true,"rt":false,"mode":"Normal"}})",
     "look",
     "Microsoft Defender's real-time protection is off. Switch it on in Windows Security, unless another antivirus "
     "protects this PC.",
     {Defender}},
    {"defender",
     R"({"av":{"on":true,"rt":false,"mode":"PASSIVE Mode"}})",
     "unknown",
     "Another antivirus is in charge, and Microsoft Defender stands by. Check in that antivirus that protection is on.",
     {}},
    {"firewall", R"({"fw":[]})", "unknown", "Windows did not say whether its firewall is on.", {FirewallPage}},
    {"firewall",
     R"({"fw":[{"n":"Domain","on":false},{"n":"Private","on":true},{"n":"Public","on":false}]})",
     "look",
     "Windows Firewall is off for Domain, Public networks. Corvane's program rules keep working, but nothing stops "
     "connections from outside. Switch it on.",
     {FirewallPage}},
    {"firewall",
     R"({"fw":{"n":"Public","on":true}})",
     "ok",
     "Windows Firewall is on for every kind of network. It stops connections from outside; Corvane decides what "
     "programs may send.",
     {}},
    {"encryption",
     R"({"bl":"On"})",
     "ok",
     "The Windows drive is encrypted. A lost or stolen PC gives nothing away without your sign-in.",
     {}},
    {"encryption",
     R"({"bl":"1"})",
     "ok",
     "The Windows drive is encrypted. A lost or stolen PC gives nothing away without your sign-in.",
     {}},
    {"encryption",
     R"({"bl":"OFF"})",
     "look",
     "The Windows drive is not encrypted. Anyone who takes this PC can read its files. Switch on Device encryption or "
     "BitLocker, and keep the recovery key safe.",
     {Encryption}},
    {"encryption",
     R"({"bl":"2"})",
     "unknown",
     "Windows did not say whether the drive is encrypted. Some Home editions have no drive encryption.",
     {Encryption}},
    {"updates", R"({"upd":"soon"})", "unknown", "Windows did not say when it last installed an update.", {Update}},
    {"updates",
     R"({"upd":"2026-11-05T11:00:00Z"})",
     "look",
     "No Windows update was installed for 41 days. Updates close the holes attackers use. Check for updates, ideally "
     "in port on a free link.",
     {Update}},
    {"updates",
     R"({"upd":"2026-11-10T12:00:00Z"})",
     "look",
     "No Windows update was installed for 36 days. Updates close the holes attackers use. Check for updates, ideally "
     "in port on a free link.",
     {Update}},
    {"updates", R"({"upd":" 2026-11-10T13:00:00Z "})", "ok", "The last Windows update was installed 35 days ago.", {}},
    {"updates", R"({"upd":"2026-12-15T11:00:00Z"})", "ok", "The last Windows update was installed 1 day ago.", {}},
    {"updates", R"({"upd":"2026-12-18T11:00:00Z"})", "ok", "The last Windows update was installed 0 days ago.", {}},
    {"uac", R"({})", "unknown", "Windows did not say whether User Account Control is on.", {}},
    {"uac", R"({"uac":1})", "ok", "User Account Control is on: changes to the whole PC ask first.", {}},
    {"uac",
     R"({"uac":0})",
     "look",
     "User Account Control is off, so any program can change the whole PC without asking. Switch it on.",
     {{"Open User Account Control", "open:uac"}}},
    {"secureboot",
     R"({"sb":"True"})",
     "ok",
     "Secure Boot is on: the PC starts only Windows' own signed start-up files.",
     {}},
    {"secureboot",
     R"({"sb":"false"})",
     "look",
     "Secure Boot is off. It is switched on in the PC's firmware settings (often the F2 or Delete key at start); ask "
     "whoever looks after the PC.",
     {}},
    {"secureboot",
     R"({"sb":""})",
     "unknown",
     "This PC does not say whether Secure Boot is on. Older PCs do not have it.",
     {}},
    {"admins", R"({"admins":null})", "unknown", "Windows did not list its administrator accounts.", {}},
    {"admins", R"({"admins":[]})", "ok", "0 accounts can change everything on this PC.", {}},
    {"admins", R"({"admins":"Administrator"})", "ok", "1 account can change everything on this PC.", {}},
    {"admins", R"({"admins":["pc","Admin"]})", "ok", "2 accounts can change everything on this PC.", {}},
    {"admins",
     R"({"admins":["zed","Admin","crew"]})",
     "look",
     "3 accounts can change everything on this PC: Admin, crew, zed. Keep it to the people who look after the PC; use "
     "a standard account day to day.",
     {{"Open Other users", "open:accounts"}}},
    {"folders",
     R"({"av":{"on":true,"mode":"Normal"},"cfa":1})",
     "ok",
     "Controlled folder access is on: unknown programs cannot change your Documents, Pictures and Desktop. If a "
     "program you trust is stopped, allow it in Windows Security.",
     {Folders}},
    {"folders",
     R"({"av":{"on":true},"cfa":2})",
     "ok",
     "Controlled folder access is in test mode: Windows notes what it would have stopped and stops nothing. Switch it "
     "fully on once nothing you use shows up.",
     {{"Switch it fully on", "fix:cfa-on"}, Folders}},
    {"folders",
     R"({"av":{"on":true},"cfa":0})",
     "look",
     "Controlled folder access is off. With it on, unknown programs cannot change your Documents, Pictures and "
     "Desktop, which stops most ransomware. Start in test mode to see what it would stop.",
     {{"Start in test mode", "fix:cfa-audit"}, {"Switch it on", "fix:cfa-on"}}},
    {"folders",
     R"({"av":{"on":true},"cfa":5})",
     "look",
     "Controlled folder access is off. With it on, unknown programs cannot change your Documents, Pictures and "
     "Desktop, which stops most ransomware. Start in test mode to see what it would stop.",
     {{"Start in test mode", "fix:cfa-audit"}, {"Switch it on", "fix:cfa-on"}}},
    {"folders",
     R"({"av":{"on":true},"cfa":-1})",
     "unknown",
     "Windows' Controlled folder access works only while Microsoft Defender is the antivirus in charge.",
     {}},
    {"folders",
     R"({"av":{"on":true,"rt":false,"mode":"Passive"},"cfa":1})",
     "unknown",
     "Windows' Controlled folder access works only while Microsoft Defender is the antivirus in charge.",
     {}},
    {"folders",
     R"({"av":{"on":false},"cfa":1})",
     "unknown",
     "Windows' Controlled folder access works only while Microsoft Defender is the antivirus in charge.",
     {}},
    {"autorun", R"({"autorun":255})", "ok", "AutoRun is off: nothing on a USB stick or disc starts by itself.", {}},
    {"autorun", R"({"autorun":511})", "ok", "AutoRun is off: nothing on a USB stick or disc starts by itself.", {}},
    {"autorun",
     R"({"autorun":145})",
     "look",
     "AutoRun is not off for every kind of drive, so a USB stick from port could start a program by itself. Switch it "
     "off.",
     {{"Switch AutoRun off", "fix:autorun-off"}}},
    {"autorun",
     R"({})",
     "look",
     "AutoRun is not off for every kind of drive, so a USB stick from port could start a program by itself. Switch it "
     "off.",
     {{"Switch AutoRun off", "fix:autorun-off"}}},
    {"rdp", R"({})", "unknown", "Windows did not say whether Remote Desktop is open.", {}},
    {"rdp", R"({"rdp":1})", "ok", "Remote Desktop is closed.", {}},
    {"rdp",
     R"({"rdp":0})",
     "look",
     "Remote Desktop is open, so this PC takes sign-ins from the network. Close it unless you use it.",
     {{"Close Remote Desktop", "fix:rdp-off"}}},
    {"remote", R"({"apps":["7-Zip","Notepad++"]})", "ok", "No known remote-control program is installed.", {}},
    {"remote",
     R"({"apps":"TEAMVIEWER Host 15"})",
     "look",
     "TEAMVIEWER Host 15 lets someone else see and control this PC. Scammers who call about a \"refund\" or \"support\" "
     "ask for one. Remove it unless you use it yourself.",
     {{"Open Installed apps", "open:apps"}}},
    {"remote",
     R"({"apps":["Chrome Remote Desktop Host","AnyDesk","7-Zip"]})",
     "look",
     "AnyDesk, Chrome Remote Desktop Host let someone else see and control this PC. Scammers who call about a "
     "\"refund\" or \"support\" ask for one. Remove it unless you use it yourself.",
     {{"Open Installed apps", "open:apps"}}},
};

TEST(SecureFindings, StateWordsAndButtonsFromProbeFixtures) {
  for (const Case& c : Cases) {
    auto probe = Parse(c.probe);
    ASSERT_TRUE(probe) << c.probe;
    std::vector<Finding> lines = Check(Now, *probe);
    auto f = std::find_if(lines.begin(), lines.end(), [&](const Finding& l) { return l.ID == c.id; });
    ASSERT_NE(f, lines.end()) << c.id;
    EXPECT_EQ(f->State, c.state) << c.id << " " << c.probe;
    EXPECT_EQ(f->Words, c.words) << c.id << " " << c.probe;
    EXPECT_EQ(std::vector<Button>(f->Fix.begin(), f->Fix.end()), c.fix) << c.id << " " << c.probe;
  }
}

TEST(SecureFindings, ElevenInOrderWithTitles) {
  std::vector<std::pair<std::string, std::string>> got;
  for (const Finding& f : Check(Now, Probe{})) got.emplace_back(f.ID, f.Title);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"defender", "Microsoft Defender"},
                                                                   {"firewall", "Windows Firewall"},
                                                                   {"encryption", "Drive encryption"},
                                                                   {"updates", "Windows Update"},
                                                                   {"uac", "User Account Control"},
                                                                   {"secureboot", "Secure Boot"},
                                                                   {"admins", "Administrator accounts"},
                                                                   {"folders", "Ransomware folder protection"},
                                                                   {"autorun", "AutoRun from USB sticks"},
                                                                   {"rdp", "Remote Desktop"},
                                                                   {"remote", "Remote-control programs"}}));
}

TEST(SecureFindings, RemoteFoundNamesEachOnceSorted) {
  EXPECT_EQ(RemoteFound({"Zoho Assist", "anydesk", "7-Zip", "AnyDesk", "anydesk", "RustDesk (TeamViewer import)"}),
            (std::vector<std::string>{"AnyDesk", "RustDesk (TeamViewer import)", "Zoho Assist", "anydesk"}));
  EXPECT_TRUE(RemoteFound({"Remote", "Desktop", "Team Viewer"}).empty());
}

TEST(SecureFixes, CommandsAreFixed) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> command;
  } cases[] = {
      {"cfa-on", "Set-MpPreference -EnableControlledFolderAccess Enabled -ErrorAction Stop"},
      {"cfa-audit", "Set-MpPreference -EnableControlledFolderAccess AuditMode -ErrorAction Stop"},
      {"rdp-off",
       "Set-ItemProperty -Path 'HKLM:\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server' -Name fDenyTSConnections "
       "-Type DWord -Value 1 -ErrorAction Stop"},
      {"autorun-off",
       "New-Item -Path 'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer' -Force -ErrorAction "
       "Stop|Out-Null;Set-ItemProperty -Path 'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer' "
       "-Name NoDriveTypeAutoRun -Type DWord -Value 255 -ErrorAction Stop"},
      {"CFA-ON", std::nullopt},
      {"uac-on", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FixCommand(c.name), c.command) << c.name;
}

TEST(SecureFixes, DriveAcceptsOnlyALetterAndAColon) {
  struct Case {
    std::string_view text;
    std::optional<std::string> drive;
  } cases[] = {
      {"e:", "E:"},          {" F: ", "F:"},
      {"Z:", "Z:"},          {"E:\\", std::nullopt},
      {"E", std::nullopt},   {"1:", std::nullopt},
      {"EE:", std::nullopt}, {"E;", std::nullopt},
      {"", std::nullopt},    {"E:' ; Remove-Item C:\\ #", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Drive(c.text), c.drive) << c.text;
  EXPECT_EQ(ScanCommand("E:"), "Start-MpScan -ScanType CustomScan -ScanPath 'E:\\' -ErrorAction Stop");
}

}  // namespace check_test
}  // namespace windows::secure
