// The search walks fixed places only: each system folder for the known names, each program-
// files folder for the known relative paths, and one wildcard level for Google's versioned
// updater folders. Nothing is followed beyond what the application path itself resolves.

#include "windows/svc/updaters.h"

#include <algorithm>
#include <span>

#include "platform/winpath.h"
#include "windows/clean/command.h"

namespace windows::svc {
namespace {

namespace winpath = platform::winpath;

constexpr std::string_view EdgeUpdater = "Microsoft\\EdgeUpdate\\MicrosoftEdgeUpdate.exe";
// A folder of versions, each holding the updater of that version.
struct Versioned {
  std::string_view folder;
  std::string_view file;
};
constexpr Versioned GoogleUpdaters = {"Google\\GoogleUpdater", "updater.exe"};

constexpr std::array<std::string_view, 5> BrowserUpdaters = {
    EdgeUpdater, "Google\\Update\\GoogleUpdate.exe", "BraveSoftware\\Update\\BraveUpdate.exe",
    "Mozilla Maintenance Service\\maintenanceservice.exe", "Mozilla Firefox\\updater.exe"};
// Firefox's maintenance service is installed per machine only.
constexpr std::array<std::string_view, 4> UserBrowserUpdaters = {EdgeUpdater, "Google\\Update\\GoogleUpdate.exe",
                                                                 "BraveSoftware\\Update\\BraveUpdate.exe",
                                                                 "Mozilla Firefox\\updater.exe"};
constexpr std::array<std::string_view, 2> OfficeUpdaters = {"microsoft shared\\ClickToRun\\OfficeC2RClient.exe",
                                                            "microsoft shared\\ClickToRun\\OfficeClickToRun.exe"};
constexpr std::array<std::string_view, 2> OtherUpdaters = {"Common Files\\Adobe\\ARM\\1.0\\AdobeARM.exe",
                                                           "Common Files\\Adobe\\ARM\\1.0\\armsvc.exe"};

constexpr std::array<std::string_view, 2> ProgramFilesVars = {"ProgramFiles(x86)", "ProgramFiles"};
constexpr std::array<std::string_view, 2> CommonFilesVars = {"CommonProgramFiles", "CommonProgramFiles(x86)"};

constexpr std::string_view ProfileList = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
// Local and domain user accounts; the system's service accounts have other prefixes.
constexpr std::string_view UserSidPrefix = "S-1-5-21-";

// Adds the application path of the file when it exists.
void addIfThere(const UpdaterPlaces& at, std::string_view path, std::vector<std::string>& out) {
  std::string id = at.paths->AppId(path);
  if (!id.empty()) out.push_back(std::move(id));
}

// The folders named by the variables, in order; a variable that is not set names none.
std::vector<std::string> foldersOf(const UpdaterPlaces& at, std::span<const std::string_view> vars) {
  std::vector<std::string> out;
  for (std::string_view var : vars) {
    if (std::string folder = at.env->Get(var); !folder.empty()) out.push_back(std::move(folder));
  }
  return out;
}

std::vector<std::string> systemFolders(const UpdaterPlaces& at) {
  std::vector<std::string> out;
  std::string root = at.env->Get("SystemRoot");
  if (root.empty()) return out;
  for (std::string_view folder : SystemUpdaterFolders) out.push_back(winpath::Join(root, folder));
  return out;
}

// The names of the system folders that rampart sorts under the kind.
void addSystemUpdaters(const UpdaterPlaces& at, std::span<const std::string_view> names,
                       std::vector<std::string>& out) {
  for (const std::string& folder : systemFolders(at)) {
    for (std::string_view name : UpdaterFileNames) {
      if (std::ranges::find(names, name) != names.end()) addIfThere(at, winpath::Join(folder, name), out);
    }
  }
}

void addUnder(const UpdaterPlaces& at, std::string_view folder, std::span<const std::string_view> files,
              std::vector<std::string>& out) {
  for (std::string_view file : files) addIfThere(at, winpath::Join(folder, file), out);
}

// The updater of every version found in the folder of versions.
void addVersions(const UpdaterPlaces& at, std::string_view folder, std::vector<std::string>& out) {
  std::string versions = winpath::Join(folder, GoogleUpdaters.folder);
  auto entries = at.files->List(versions);
  if (!entries) return;
  for (const platform::DirEntry& e : *entries)
    addIfThere(at, winpath::Join(versions, e.name, GoogleUpdaters.file), out);
}

std::vector<std::string> browsers(const UpdaterPlaces& at) {
  std::vector<std::string> out;
  for (const std::string& folder : foldersOf(at, ProgramFilesVars)) {
    addUnder(at, folder, BrowserUpdaters, out);
    addVersions(at, folder, out);
  }
  if (at.registry == nullptr) return out;
  for (const std::string& home : UserHomes(*at.registry, *at.env)) {
    std::string local = winpath::Join(home, "AppData\\Local");
    addUnder(at, local, UserBrowserUpdaters, out);
    addVersions(at, local, out);
  }
  return out;
}

std::vector<std::string> underEach(const UpdaterPlaces& at, std::span<const std::string_view> vars,
                                   std::span<const std::string_view> files) {
  std::vector<std::string> out;
  for (const std::string& folder : foldersOf(at, vars)) addUnder(at, folder, files, out);
  return out;
}

}  // namespace

std::vector<std::string> Updaters(const UpdaterPlaces& at) {
  std::vector<std::string> out;
  for (const std::string& folder : systemFolders(at)) {
    for (std::string_view name : UpdaterFileNames) addIfThere(at, winpath::Join(folder, name), out);
  }
  for (const std::string& folder : foldersOf(at, ProgramFilesVars))
    addIfThere(at, winpath::Join(folder, EdgeUpdater), out);
  return out;
}

rampart::UpdaterKinds UpdaterKinds(const UpdaterPlaces& at) {
  rampart::UpdaterKinds kinds;
  for (const rampart::UpdaterName& sorted : rampart::UpdaterNames) {
    addSystemUpdaters(at, sorted.names, kinds[std::string(sorted.kind)]);
  }
  kinds["browsers"] = browsers(at);
  kinds["office"] = underEach(at, CommonFilesVars, OfficeUpdaters);
  kinds["other"] = underEach(at, ProgramFilesVars, OtherUpdaters);
  std::erase_if(kinds, [](const auto& kind) { return kind.second.empty(); });
  for (auto& [kind, paths] : kinds) std::ranges::sort(paths);
  return kinds;
}

std::vector<std::string> UserHomes(const platform::Registry& registry, const platform::Environment& env) {
  std::vector<std::string> out;
  auto sids = registry.SubKeys(platform::Hive::LocalMachine, ProfileList);
  if (!sids) return out;
  for (const std::string& sid : *sids) {
    if (!sid.starts_with(UserSidPrefix)) continue;
    auto path =
        registry.GetText(platform::Hive::LocalMachine, std::string(ProfileList) + "\\" + sid, "ProfileImagePath");
    if (!path || path->empty()) continue;
    out.push_back(clean::ExpandEnvironment(env, *path));
  }
  return out;
}

}  // namespace windows::svc
