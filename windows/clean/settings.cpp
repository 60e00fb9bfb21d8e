#include "windows/clean/settings.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "platform/winpath.h"
#include "windows/clean/protect.h"
#include "windows/clean/save.h"
#include "windows/clean/sites.h"

namespace windows::clean {
namespace {

constexpr std::string_view kSettingsFile = "settings.json";

base::List<std::string> tidyKeep(const std::vector<std::string>& typed) {
  base::List<std::string> keep{std::vector<std::string>{}};
  for (const auto& t : typed) {
    if (keep.size() >= kMaxKeep) break;
    std::string site = Site(t);
    if (site.empty() || std::find(keep.begin(), keep.end(), site) != keep.end()) continue;
    keep.push_back(std::move(site));
  }
  std::sort(keep.begin(), keep.end());
  return keep;
}

double tidyPrice(double price) { return std::isfinite(price) && price >= 0 && price <= kMaxPrice ? price : 0; }

std::string tidySchedule(const std::string& schedule) {
  return schedule == "daily" || schedule == "weekly" ? schedule : std::string();
}

// Each folder is tested only against those taken before it, so a folder listed after one of
// its subfolders is still taken.
base::List<std::string> tidyProtected(const std::vector<std::string>& typed) {
  base::List<std::string> taken{std::vector<std::string>{}};
  for (const auto& t : typed) {
    if (taken.size() >= kMaxProtected) break;
    std::string_view folder = base::TrimSpace(t);
    if (folder.empty() || !platform::winpath::IsAbs(folder) || Under(folder, taken)) continue;
    taken.push_back(platform::winpath::Clean(folder));
  }
  return taken;
}

}  // namespace

Settings Tidy(const Settings& settings) {
  Settings out;
  out.Keep = tidyKeep(settings.Keep);
  out.Price = tidyPrice(settings.Price);
  out.Advanced = settings.Advanced;
  out.Schedule = tidySchedule(settings.Schedule);
  out.Protected = tidyProtected(settings.Protected);
  return out;
}

Settings LoadSettings(const platform::Files& files, std::string_view folder) {
  Settings settings;
  if (auto text = Load(files, folder, kSettingsFile)) {
    // A damaged file keeps whatever was read before the fault.
    (void)base::json::DecodeInto(*text, settings);
  }
  return Tidy(settings);
}

SavedSettings SaveSettings(const platform::Files& files, std::string_view folder, const Settings& settings) {
  SavedSettings saved{Tidy(settings), std::nullopt};
  if (auto written = Save(files, folder, kSettingsFile, saved.settings); !written) saved.error = written.error();
  return saved;
}

}  // namespace windows::clean
