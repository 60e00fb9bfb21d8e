#include "windows/clean/protect.h"

#include "platform/winpath.h"
#include "windows/clean/safety.h"

namespace windows::clean {
namespace {

namespace wp = platform::winpath;

bool strictlyBelow(std::string_view path, std::string_view cleanFolder) {
  return path.size() > cleanFolder.size() + 1 && wp::HasPrefixFold(path, cleanFolder) &&
         wp::IsSeparator(path[cleanFolder.size()]);
}

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> CleanFolders(const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  for (const auto& f : folders) {
    if (!f.empty()) out.push_back(wp::Clean(f));
  }
  return out;
}

bool UnderClean(std::string_view path, const std::vector<std::string>& cleanFolders) {
  for (const auto& f : cleanFolders) {
    if (wp::EqualFold(path, f)) return true;
    if (path.size() >= f.size() + 2 && wp::HasPrefixFold(path, f) && wp::IsSeparator(path[f.size()])) return true;
    if (!f.empty() && f.back() == '\\' && path.size() > f.size() && wp::HasPrefixFold(path, f)) return true;
  }
  return false;
}

bool Under(std::string_view path, const std::vector<std::string>& folders) {
  return UnderClean(wp::Clean(path), CleanFolders(folders));
}

bool Inside(const platform::Files& disk, std::string_view path, const std::vector<std::string>& roots,
            const std::vector<std::string>& protectedFolders) {
  if (path.empty() || !wp::IsAbs(path) || wp::Clean(path) != path) return false;
  for (const auto& p : CleanFolders(protectedFolders)) {
    if (strictlyBelow(path, p)) return false;
  }
  bool inRoot = false;
  for (const auto& r : CleanFolders(roots)) inRoot = inRoot || strictlyBelow(path, r);
  if (!inRoot) return false;
  auto info = Plain(disk, path);
  return info && info->type == platform::FileType::Regular && PlainParents(disk, path);
}

Protect ProtectPath(const platform::Files& disk, std::string_view typed) {
  std::string_view s = trimSpace(typed);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  if (s.empty()) return {"", "Type or paste the folder's full name, for example C:\\Users\\Sample\\Pictures\\Family."};
  if (!wp::IsAbs(s)) {
    return {"",
            "Give the folder's full name, starting with its drive, for example C:\\Users\\Sample\\Pictures\\Family."};
  }
  std::string clean = wp::Clean(s);
  if (wp::Dir(clean) == clean) {
    return {"",
            "A whole drive cannot be protected: then nothing on it could be cleaned and the page would not say why. "
            "Choose a folder."};
  }
  auto info = disk.InfoFollow(clean);
  if (!info || info->type != platform::FileType::Folder) {
    return {"", "No folder with this name was found on this PC. Check the name and try again."};
  }
  return {clean, ""};
}

ProtectList AddProtect(const std::vector<std::string>& list, const std::string& folder) {
  if (Under(folder, list))
    return {list, "That folder is already protected, by itself or as part of a folder above it."};
  std::vector<std::string> kept;
  for (const auto& f : list) {
    if (!Under(f, {folder})) kept.push_back(f);
  }
  if (kept.size() >= kMaxProtected) {
    return {list, "The list holds 20 folders at most. Remove one first, or protect the folder above several of them."};
  }
  kept.push_back(folder);
  return {kept, ""};
}

}  // namespace windows::clean
