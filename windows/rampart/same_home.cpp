#include <array>

#include "windows/rampart/program_id.h"

namespace windows::rampart {
namespace {

constexpr std::string_view kStoreFolder = "\\program files\\windowsapps\\";

constexpr std::array<std::string_view, 4> kSharedFolders = {"\\program files", "\\program files (x86)", "\\programdata",
                                                            "\\windows"};
constexpr std::array<std::string_view, 7> kSharedEnds = {
    "\\downloads", "\\desktop", "\\documents", "\\appdata\\local", "\\appdata\\roaming", "\\appdata\\local\\temp",
    "\\temp"};

std::vector<std::string_view> splitUnderscores(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t u = s.find('_', start);
    parts.push_back(s.substr(start, u == std::string_view::npos ? std::string_view::npos : u - start));
    if (u == std::string_view::npos) return parts;
    start = u + 1;
  }
}

// A Store app that moved to a new version folder keeps its family and its path in the package.
bool sameStoreApp(std::string_view a, std::string_view b) {
  StoreApp x = storeApp(a);
  StoreApp y = storeApp(b);
  return x.is && y.is && x.family == y.family && x.inside == y.inside && VolumeOf(a) == VolumeOf(b);
}

// Two programs of one vendor's installation sit in sibling folders under a folder of its own.
bool sameInstallation(const Folders& path, const Folders& known) {
  return !path.above.empty() && path.above == known.above && depth(path.above) > 2 && !shared(path.above);
}

}  // namespace

StoreApp storeApp(std::string_view path) {
  std::string_view inside = afterVolume(path);
  if (!inside.starts_with(kStoreFolder)) return {};
  std::string_view rest = inside.substr(kStoreFolder.size());
  size_t end = rest.find('\\');
  if (end == std::string_view::npos) return {};
  auto parts = splitUnderscores(rest.substr(0, end));
  if (parts.size() < 5 || parts.front().empty() || parts.back().empty()) return {};
  return {std::string(parts.front()) + "_" + std::string(parts.back()), std::string(rest.substr(end)), true};
}

bool shared(std::string_view folder) {
  std::string_view inside = afterVolume(folder);
  for (auto f : kSharedFolders) {
    if (inside == f) return true;
  }
  for (auto e : kSharedEnds) {
    if (inside.ends_with(e)) return true;
  }
  return false;
}

bool SameHome(std::string_view path, const std::vector<std::string>& known) {
  Folders mine = folders(path);
  if (mine.folder.empty()) return false;
  for (const auto& k : known) {
    Folders theirs = folders(k);
    if (mine.folder == theirs.folder) return true;
    if (sameStoreApp(path, k)) return true;
    if (sameInstallation(mine, theirs)) return true;
  }
  return false;
}

}  // namespace windows::rampart
