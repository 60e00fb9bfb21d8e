// From a probe to the eleven findings, one function per check in the order the page shows
// them. A fact the probe left out gives "unknown", except AutoRun, where not knowing that it
// is off is itself worth a look.

#include <algorithm>
#include <array>

#include "base/text.h"
#include "windows/secure/findings.h"

namespace windows::secure {

namespace {

constexpr std::array<std::string_view, 17> RemoteControl = {
    "AnyDesk",       "TeamViewer",          "RustDesk", "UltraViewer", "AirDroid", "Splashtop", "Chrome Remote Desktop",
    "ScreenConnect", "ConnectWise Control", "LogMeIn",  "Zoho Assist", "RemotePC", "Ammyy",     "Supremo",
    "Radmin",        "DWService",           "AeroAdmin"};

struct Line {
  std::string_view state;
  std::string words;
  std::vector<Button> fix = {};
};

Button windowsSecurity(std::string_view page) { return {"Open Windows Security", "open:" + std::string(page)}; }

// "1 day", "2 days".
std::string counted(int64_t n, std::string_view one) {
  return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

bool contains(std::string_view text, std::string_view part) {
  return base::AsciiLower(text).find(base::AsciiLower(part)) != std::string::npos;
}

bool passive(const AV& av) { return contains(av.Mode, "passive"); }

// Defender is the antivirus in charge: its service runs and it does not stand by for another.
bool defenderInCharge(const Probe& p) { return p.AV && p.AV->On.value_or(false) && !passive(*p.AV); }

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

Line defender(const Probe& p) {
  std::vector<Button> open{windowsSecurity("defender")};
  if (!p.AV || !p.AV->On) {
    return {"unknown",
            "Windows did not say whether Microsoft Defender is on. If you use another antivirus, check in it that "
            "protection is on.",
            open};
  }
  const AV& av = *p.AV;
  if (*av.On && av.RT) {
    if (!av.Age || *av.Age <= 7) return {"ok", "Microsoft Defender's real-time protection is on."};
    return {"look",
            "Microsoft Defender is on, but its virus definitions are " + std::to_string(*av.Age) +
                " days old. Open Windows Security and look for protection updates.",
            open};
  }
  if (!passive(av)) {
    return {"look",
            "Microsoft Defender's real-time protection is off. Switch it on in Windows Security, unless another "
            "antivirus protects this PC.",
            open};
  }
  return {"unknown",
          "Another antivirus is in charge, and Microsoft Defender stands by. Check in that antivirus that protection "
          "is on."};
}

Line firewall(const Probe& p) {
  std::vector<Button> open{{"Open Firewall settings", "open:firewall"}};
  if (p.FW.empty()) return {"unknown", "Windows did not say whether its firewall is on.", open};
  std::vector<std::string> off;
  for (const Wall& w : p.FW) {
    if (!w.On) off.push_back(w.N);
  }
  if (!off.empty()) {
    return {"look",
            "Windows Firewall is off for " + join(off) +
                " networks. Corvane's program rules keep working, but nothing stops connections from outside. Switch "
                "it on.",
            open};
  }
  return {"ok",
          "Windows Firewall is on for every kind of network. It stops connections from outside; Corvane decides what "
          "programs may send."};
}

Line encryption(const Probe& p) {
  std::vector<Button> open{{"Open Device encryption", "open:encryption"}};
  std::string bl = base::AsciiLower(p.BL);
  if (bl == "1" || bl == "on") {
    return {"ok", "The Windows drive is encrypted. A lost or stolen PC gives nothing away without your sign-in."};
  }
  if (bl == "0" || bl == "off") {
    return {"look",
            "The Windows drive is not encrypted. Anyone who takes this PC can read its files. Switch on Device "
            "encryption or BitLocker, and keep the recovery key safe.",
            open};
  }
  return {"unknown", "Windows did not say whether the drive is encrypted. Some Home editions have no drive encryption.",
          open};
}

Line updates(const Probe& p, base::Time now) {
  std::vector<Button> open{{"Open Windows Update", "open:update"}};
  auto last = base::ParseRfc3339(base::TrimSpace(p.Upd));
  if (!last) return {"unknown", "Windows did not say when it last installed an update.", open};
  int64_t days = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::hours>(now - *last).count() / 24);
  if (days > 35) {
    return {"look",
            "No Windows update was installed for " + std::to_string(days) +
                " days. Updates close the holes attackers use. Check for updates, ideally in port on a free link.",
            open};
  }
  return {"ok", "The last Windows update was installed " + counted(days, "day") + " ago."};
}

Line uac(const Probe& p) {
  if (!p.UAC) return {"unknown", "Windows did not say whether User Account Control is on."};
  if (*p.UAC != 0) return {"ok", "User Account Control is on: changes to the whole PC ask first."};
  return {"look",
          "User Account Control is off, so any program can change the whole PC without asking. Switch it on.",
          {{"Open User Account Control", "open:uac"}}};
}

Line secureBoot(const Probe& p) {
  std::string sb = base::AsciiLower(p.SB);
  if (sb == "true") return {"ok", "Secure Boot is on: the PC starts only Windows' own signed start-up files."};
  if (sb == "false") {
    return {"look",
            "Secure Boot is off. It is switched on in the PC's firmware settings (often the F2 or Delete key at "
            "start); ask whoever looks after the PC."};
  }
  return {"unknown", "This PC does not say whether Secure Boot is on. Older PCs do not have it."};
}

Line admins(const Probe& p) {
  if (!p.Admins.Made()) return {"unknown", "Windows did not list its administrator accounts."};
  auto n = static_cast<int64_t>(p.Admins.size());
  if (n > 2) {
    std::vector<std::string> names(p.Admins.begin(), p.Admins.end());
    std::sort(names.begin(), names.end());
    return {"look",
            counted(n, "account") + " can change everything on this PC: " + join(names) +
                ". Keep it to the people who look after the PC; use a standard account day to day.",
            {{"Open Other users", "open:accounts"}}};
  }
  return {"ok", counted(n, "account") + " can change everything on this PC."};
}

Line folders(const Probe& p) {
  if (!defenderInCharge(p) || !p.CFA || *p.CFA < 0) {
    return {"unknown",
            "Windows' Controlled folder access works only while Microsoft Defender is the antivirus in charge."};
  }
  if (*p.CFA == 1) {
    return {"ok",
            "Controlled folder access is on: unknown programs cannot change your Documents, Pictures and Desktop. If a "
            "program you trust is stopped, allow it in Windows Security.",
            {windowsSecurity("folders")}};
  }
  if (*p.CFA == 2) {
    return {"ok",
            "Controlled folder access is in test mode: Windows notes what it would have stopped and stops nothing. "
            "Switch it fully on once nothing you use shows up.",
            {{"Switch it fully on", "fix:cfa-on"}, windowsSecurity("folders")}};
  }
  return {"look",
          "Controlled folder access is off. With it on, unknown programs cannot change your Documents, Pictures and "
          "Desktop, which stops most ransomware. Start in test mode to see what it would stop.",
          {{"Start in test mode", "fix:cfa-audit"}, {"Switch it on", "fix:cfa-on"}}};
}

Line autorun(const Probe& p) {
  if (p.AutoRun && (*p.AutoRun & 0xFF) == 0xFF) {
    return {"ok", "AutoRun is off: nothing on a USB stick or disc starts by itself."};
  }
  return {"look",
          "AutoRun is not off for every kind of drive, so a USB stick from port could start a program by itself. "
          "Switch it off.",
          {{"Switch AutoRun off", "fix:autorun-off"}}};
}

Line remoteDesktop(const Probe& p) {
  if (!p.RDP) return {"unknown", "Windows did not say whether Remote Desktop is open."};
  if (*p.RDP != 0) return {"ok", "Remote Desktop is closed."};
  return {"look",
          "Remote Desktop is open, so this PC takes sign-ins from the network. Close it unless you use it.",
          {{"Close Remote Desktop", "fix:rdp-off"}}};
}

Line remote(const Probe& p) {
  std::vector<std::string> found = RemoteFound(std::vector<std::string>(p.Apps.begin(), p.Apps.end()));
  if (found.empty()) return {"ok", "No known remote-control program is installed."};
  // The verb follows the count: one program lets, several let.
  return {"look",
          join(found) + (found.size() == 1 ? " lets" : " let") +
              " someone else see and control this PC. Scammers who call about a \"refund\" or \"support\" ask for "
              "one. Remove it unless you use it yourself.",
          {{"Open Installed apps", "open:apps"}}};
}

Finding make(std::string_view id, std::string_view title, Line line) {
  return Finding{std::string(id), std::string(title), std::string(line.state), std::move(line.words),
                 base::List<Button>(std::move(line.fix))};
}

}  // namespace

std::vector<std::string> RemoteFound(const std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (const std::string& name : names) {
    bool known = std::any_of(RemoteControl.begin(), RemoteControl.end(),
                             [&](std::string_view remote) { return contains(name, remote); });
    if (known && std::find(found.begin(), found.end(), name) == found.end()) found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<Finding> Check(base::Time now, const Probe& p) {
  return {make("defender", "Microsoft Defender", defender(p)),
          make("firewall", "Windows Firewall", firewall(p)),
          make("encryption", "Drive encryption", encryption(p)),
          make("updates", "Windows Update", updates(p, now)),
          make("uac", "User Account Control", uac(p)),
          make("secureboot", "Secure Boot", secureBoot(p)),
          make("admins", "Administrator accounts", admins(p)),
          make("folders", "Ransomware folder protection", folders(p)),
          make("autorun", "AutoRun from USB sticks", autorun(p)),
          make("rdp", "Remote Desktop", remoteDesktop(p)),
          make("remote", "Remote-control programs", remote(p))};
}

}  // namespace windows::secure
