#include <array>

#include "platform/winpath.h"
#include "windows/clean/browsers.h"
#include "windows/clean/plan.h"

namespace windows::clean {
namespace {

using platform::winpath::Join;

Plan kind(std::string id, std::string name, std::string group, std::string cost, std::string care, bool def,
          std::string note) {
  Plan p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  p.Group = std::move(group);
  p.Cost = std::move(cost);
  p.Care = std::move(care);
  p.Default = def;
  p.Note = std::move(note);
  return p;
}

Root folder(std::string dir, base::Duration minAge = base::Duration{0}, base::Duration unused = base::Duration{0}) {
  Root r;
  r.dir = std::move(dir);
  r.minAge = minAge;
  r.unused = unused;
  return r;
}
Root file(std::string path) {
  Root r;
  r.file = std::move(path);
  return r;
}
Root cookieFile(std::string path, std::string family) {
  Root r = file(std::move(path));
  r.cookies = std::move(family);
  return r;
}
Root sideFile(std::string path) {
  Root r = file(std::move(path));
  r.side = true;
  return r;
}

constexpr std::array kChromium{"Google\\Chrome\\User Data", "Microsoft\\Edge\\User Data",
                               "BraveSoftware\\Brave-Browser\\User Data", "Vivaldi\\User Data"};
constexpr std::array kOpera{"Opera Software\\Opera Stable", "Opera Software\\Opera GX Stable"};
constexpr std::array kCacheFolders{"Cache", "Code Cache", "GPUCache", "Service Worker\\CacheStorage"};

// The history and cookie files of one Chromium-family profile folder. History and Top Sites are
// databases too: their journals go only with them.
void chromeTraces(std::vector<Root>& roots, const std::string& profile) {
  roots.push_back(file(Join(profile, "History")));
  roots.push_back(sideFile(Join(profile, "History-journal")));
  roots.push_back(file(Join(profile, "Visited Links")));
  roots.push_back(file(Join(profile, "Top Sites")));
  roots.push_back(sideFile(Join(profile, "Top Sites-journal")));
  roots.push_back(cookieFile(Join(profile, "Network\\Cookies"), "chromium"));
  roots.push_back(sideFile(Join(profile, "Network\\Cookies-journal")));
}

enum userKind { kTemp, kBin, kCache, kGpu, kPreviews, kOldDl, kTraces, kRecent, kRunBox };

}  // namespace

std::vector<Plan> UserPlans(const Places& places) {
  std::vector<Plan> plans{
      kind("temp", "Temporary files", "space", "free", "", true,
           "Files programs left in your temporary folder more than a day ago."),
      kind("bin", "Recycle bin", "space", "free", "", false,
           "Everything in your recycle bin, on every drive. Not ticked by itself: what a clean moved to the bin "
           "stays there until you empty it."),
      kind("cache", "Browser caches", "space", "download", "", true,
           "Copies of pages and pictures kept by Chrome, Edge, Brave, Vivaldi, Opera, Firefox and Thunderbird. Sites "
           "load a little slower the first time afterwards."),
      kind("gpu", "Graphics cache", "space", "free", "", true,
           "Saved graphics files that your PC makes again by itself. Games may start a little slower once."),
      kind("previews", "Picture previews and crash records", "space", "free", "", true,
           "Windows makes the previews again when you open a folder."),
      kind("olddl", "Old downloads", "space", "download", "care", false,
           "Files in Downloads not opened or changed for 30 days. They go to the recycle bin, so you can bring them "
           "back."),
      kind("traces", "Browsing history and cookies", "privacy", "signin", "care", false,
           "Signs you out of websites, except the sites you keep. Close the browser first. Bookmarks and saved "
           "passwords are kept. In Firefox only cookies are cleared, because its history shares a file with the "
           "bookmarks."),
      kind("recent", "Recent files list", "privacy", "free", "care", false,
           "The list of files you opened lately. The files themselves stay, and so do the items you pinned."),
      kind("runbox", "Run box history", "privacy", "free", "care", false,
           "What was typed in the Run box (Windows key and R)."),
  };
  plans[kBin].bin = true;
  plans[kOldDl].recycle = true;
  plans[kOldDl].Recycle = true;
  plans[kRunBox].runbox = true;

  const std::string& local = places.Local;
  const std::string& roaming = places.Roaming;
  if (!local.empty()) {
    for (const char* browser : kChromium) {
      for (const char* sub : kCacheFolders)
        plans[kCache].roots.push_back(folder(Join(local, browser, std::string("*\\") + sub)));
      chromeTraces(plans[kTraces].roots, Join(local, browser, "*"));
    }
    for (const char* opera : kOpera) {
      for (const char* sub : kCacheFolders) plans[kCache].roots.push_back(folder(Join(local, opera, sub)));
    }
    plans[kCache].roots.push_back(folder(Join(local, "Mozilla\\Firefox\\Profiles\\*\\cache2")));
    plans[kCache].roots.push_back(folder(Join(local, "Thunderbird\\Profiles\\*\\cache2")));
    for (const char* gpu :
         {"D3DSCache", "NVIDIA\\DXCache", "NVIDIA\\GLCache", "AMD\\DxCache", "AMD\\GLCache", "Intel\\ShaderCache"}) {
      plans[kGpu].roots.push_back(folder(Join(local, gpu)));
    }
  }
  if (!roaming.empty()) {
    for (const char* opera : kOpera) {
      for (const char* sub : kCacheFolders) plans[kCache].roots.push_back(folder(Join(roaming, opera, sub)));
      chromeTraces(plans[kTraces].roots, Join(roaming, opera));
    }
    std::string firefox = Join(roaming, "Mozilla\\Firefox\\Profiles\\*");
    plans[kTraces].roots.push_back(cookieFile(Join(firefox, "cookies.sqlite"), "firefox"));
    plans[kTraces].roots.push_back(sideFile(Join(firefox, "cookies.sqlite-wal")));
    plans[kTraces].roots.push_back(sideFile(Join(firefox, "cookies.sqlite-shm")));
    plans[kRecent].roots.push_back(file(Join(roaming, "Microsoft\\Windows\\Recent\\*.lnk")));
  }
  if (!local.empty()) {
    plans[kTemp].roots.push_back(folder(Join(local, "Temp"), base::hours(24)));
    plans[kPreviews].roots.push_back(file(Join(local, "Microsoft\\Windows\\Explorer\\thumbcache_*.db")));
    plans[kPreviews].roots.push_back(file(Join(local, "Microsoft\\Windows\\Explorer\\iconcache_*.db")));
    plans[kPreviews].roots.push_back(folder(Join(local, "CrashDumps")));
  }
  if (!places.Downloads.empty()) {
    plans[kOldDl].roots.push_back(
        folder(platform::winpath::Clean(places.Downloads), base::Duration{0}, base::hours(720)));
  }
  plans[kCache].Programs.assign(kBrowsers.begin(), kBrowsers.end());
  return plans;
}

std::vector<Plan> SystemPlans(const Places& places) {
  if (places.Windows.empty()) return {};
  std::vector<Plan> plans{
      kind("updates", "Windows update leftovers", "windows", "download", "", true,
           "Update files Windows has already downloaded. Windows fetches again what it still needs."),
      kind("dumps", "Windows crash records", "windows", "free", "", true,
           "Memory records Windows wrote when it stopped with a fault."),
      kind("wtemp", "Windows temporary files", "windows", "free", "", true,
           "Windows' own scratch files. Windows' own Disk Cleanup removes them; the size is close, not exact."),
      kind("wer", "Error reports", "windows", "free", "", true,
           "Problem reports Windows already sent or no longer needs."),
      kind("setuplogs", "Old setup logs", "windows", "free", "care", false,
           "Logs from installing Windows and its upgrades. The firewall log is never touched."),
      kind("dosvc", "Update sharing cache", "windows", "download", "care", true,
           "Update files Windows keeps to share with other PCs. Windows downloads them again if it needs them."),
      kind("components", "Old Windows update parts", "windows", "free", "care", false,
           "Asks Windows to tidy parts that newer updates replaced, the supported way. The size is known only "
           "afterwards. It can take up to 30 minutes."),
      kind("prevwin", "Previous Windows version", "advanced", "free", "risky", false,
           "The old copy of Windows kept for going back after an upgrade. Cannot be undone: you can no longer go "
           "back."),
  };
  enum { kUpdates, kDumps, kWtemp, kWer, kSetupLogs, kDosvc, kComponents, kPrevWin };
  const std::string& win = places.Windows;
  const std::string& drive = places.SystemDrive;

  plans[kUpdates].roots.push_back(folder(Join(win, "SoftwareDistribution\\Download"), base::hours(24)));
  plans[kUpdates].Programs = {"svchost.exe"};

  plans[kDumps].roots.push_back(folder(Join(win, "Minidump")));
  plans[kDumps].roots.push_back(file(Join(win, "MEMORY.DMP")));

  plans[kWtemp].roots.push_back(folder(Join(win, "Temp"), base::hours(168)));
  plans[kWtemp].About = true;
  plans[kWtemp].sage = {"Temporary Files"};

  if (!places.ProgramData.empty()) {
    for (const char* sub : {"ReportArchive", "ReportQueue", "Temp"}) {
      plans[kWer].roots.push_back(folder(Join(places.ProgramData, "Microsoft\\Windows\\WER", sub)));
    }
  }
  plans[kWer].About = true;
  plans[kWer].sage = {"Windows Error Reporting Files"};

  plans[kSetupLogs].roots.push_back(folder(Join(win, "Panther")));
  plans[kSetupLogs].roots.push_back(file(Join(win, "setupact.log")));
  plans[kSetupLogs].roots.push_back(file(Join(win, "setuperr.log")));
  if (!drive.empty()) {
    plans[kSetupLogs].roots.push_back(folder(Join(drive, "$Windows.~BT\\Sources\\Panther")));
    plans[kSetupLogs].roots.push_back(folder(Join(drive, "$Windows.~BT\\Sources\\Rollback")));
  }
  plans[kSetupLogs].About = true;
  plans[kSetupLogs].sage = {"Setup Log Files", "Windows Upgrade Log Files"};

  plans[kDosvc].roots.push_back(folder(
      Join(win, "ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\DeliveryOptimization\\Cache")));
  plans[kDosvc].roots.push_back(folder(Join(win, "SoftwareDistribution\\DeliveryOptimization")));
  plans[kDosvc].About = true;
  plans[kDosvc].sage = {"Delivery Optimization Files"};
  plans[kDosvc].Programs = {"svchost.exe"};

  plans[kComponents].Unknown = true;
  plans[kComponents].Long = true;
  plans[kComponents].dism = true;

  if (!drive.empty()) plans[kPrevWin].roots.push_back(folder(Join(drive, "Windows.old")));
  plans[kPrevWin].About = true;
  plans[kPrevWin].sage = {"Previous Installations"};
  return plans;
}

bool Refills(std::string_view id) {
  for (std::string_view k : {"temp", "cache", "gpu", "previews", "updates", "wtemp", "dosvc"}) {
    if (id == k) return true;
  }
  return false;
}

}  // namespace windows::clean
