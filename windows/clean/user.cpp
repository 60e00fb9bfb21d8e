#include "windows/clean/user.h"

#include "platform/winpath.h"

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
    places.binSize = [bin] {
      auto size = bin->Size();
      if (!size || size->bytes < 0 || size->items < 0) return BinCount{};
      return BinCount{size->bytes, size->items};
    };
    places.binEmpty = [bin]() -> base::Result<> {
      if (!bin->Empty()) return base::Fail("the recycle bin could not be emptied");
      return {};
    };
    places.Recycle = [bin](std::string_view path) { return bin->Recycle(path); };
  }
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
