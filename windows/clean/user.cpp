#include "windows/clean/user.h"

#include "platform/winpath.h"
#include "windows/clean/bin.h"
#include "windows/clean/cookies.h"
#include "windows/clean/run_box.h"

namespace windows::clean {

std::string Known(const Machine& machine, platform::KnownFolder id) {
  if (machine.known == nullptr) return {};
  auto path = machine.known->Path(id);
  return path ? *path : std::string();
}

Places UserPlaces(const Machine& machine) {
  Places places;
  places.disk = machine.files;
  if (machine.env != nullptr) {
    places.Local = machine.env->Get("LOCALAPPDATA");
    places.Roaming = machine.env->Get("APPDATA");
  }
  places.Downloads = Known(machine, platform::KnownFolder::Downloads);
  if (platform::RecycleBin* bin = machine.bin) {
    places.binSize = [bin] { return BinSize(*bin); };
    places.binEmpty = [bin] { return BinEmpty(*bin); };
    if (const platform::Files* files = machine.files) {
      places.Recycle = [bin, files](std::string_view path) { return clean::Recycle(*bin, *files, path); };
    }
  }
  if (machine.registry != nullptr) {
    places.runBox = [machine](bool del) { return RunBox(machine, del); };
  }
  // Without SQLite the hook is still there: it answers that, and each cookie file counts as left.
  places.thinCookies = [sqlite = machine.sqlite](std::string_view path, std::string_view table, std::string_view column,
                                                 const std::vector<std::string>& keep) {
    return ThinCookies(sqlite, path, table, column, keep);
  };
  return places;
}

std::vector<Item> User(const Machine& machine, bool run, const std::vector<std::string>& ids,
                       const std::vector<std::string>& keep, const Progress& progress,
                       const std::vector<std::string>& protectedFolders) {
  Places places = UserPlaces(machine);
  places.Keep = keep;
  places.progress = progress;
  places.Protected = protectedFolders;
  auto plans = UserPlans(places);
  base::Time now = machine.clock != nullptr ? machine.clock->Now() : base::Time();
  if (run) return Run(plans, ids, now, places, false).items;
  return Scan(plans, now, places);
}

Files UserFiles(const Machine& machine, std::string_view id, const std::vector<std::string>& protectedFolders) {
  Places places = UserPlaces(machine);
  places.Protected = protectedFolders;
  base::Time now = machine.clock != nullptr ? machine.clock->Now() : base::Time();
  return List(UserPlans(places), id, now, places);
}

HomeFolders Home(const Machine& machine) {
  std::string profile = Known(machine, platform::KnownFolder::Profile);
  if (profile.empty()) return {};
  return {profile, {platform::winpath::Join(profile, "AppData")}};
}

std::vector<std::string> DupFolders(const Machine& machine) {
  std::vector<std::string> out;
  using platform::KnownFolder;
  for (auto id : {KnownFolder::Documents, KnownFolder::Downloads, KnownFolder::Pictures, KnownFolder::Videos,
                  KnownFolder::Music, KnownFolder::Desktop}) {
    std::string path = Known(machine, id);
    if (!path.empty()) out.push_back(std::move(path));
  }
  return out;
}

}  // namespace windows::clean
