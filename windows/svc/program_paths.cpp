#include "windows/svc/program_paths.h"

#include <algorithm>

#include "platform/winpath.h"

namespace windows::svc {

ProgramPaths::ProgramPaths(const platform::DosDevices& devices, const platform::Processes& processes,
                           const platform::Files& files, MissingFiles missing)
    : devices_(devices), processes_(processes), files_(files), kept_(std::move(missing)) {}

void ProgramPaths::buildDevices() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string drive{letter, ':'};
    auto names = devices_.Query(drive);
    if (!names || names->empty()) continue;
    deviceTable_.emplace_back(platform::winpath::Lower(names->front()), drive);
  }
}

std::string ProgramPaths::Show(std::string_view path) {
  std::call_once(devicesBuilt_, [this] { buildDevices(); });
  for (const auto& [device, drive] : deviceTable_) {
    if (path.size() > device.size() && path.starts_with(device) && path[device.size()] == '\\') {
      return drive + std::string(path.substr(device.size()));
    }
  }
  return std::string(path);
}

std::string ProgramPaths::AppId(std::string_view path) const {
  if (!files_.InfoFollow(path)) return {};
  return deviceId(path);
}

std::string ProgramPaths::deviceId(std::string_view path) const {
  auto id = devices_.AppId(path);
  if (!id) return {};
  return platform::winpath::Lower(*id);
}

namespace {

bool notThere(const base::Result<platform::FileInfo>& info) { return !info && info.error().IsNotFound(); }

bool sameFolder(const platform::FileInfo& a, const platform::FileInfo& b) {
  return a.type == b.type && a.changed == b.changed && a.created == b.created && a.size == b.size;
}

}  // namespace

// Making, renaming or moving a file into a folder gives the folder a new last-write time, so
// an unchanged folder still lacks the file.
bool ProgramPaths::stillMissing(const std::string& imagePath) const {
  auto it = missing_.find(imagePath);
  if (it == missing_.end()) return false;
  auto now = files_.InfoFollow(platform::winpath::Dir(imagePath));
  return now && sameFolder(*now, it->second);
}

void ProgramPaths::keepMissing(const std::string& imagePath, const base::Result<platform::FileInfo>& folder) {
  // A folder changed just now could change again within the same step of its times.
  if (kept_.clock == nullptr || kept_.systemDrive.empty() ||
      !platform::winpath::EqualFold(platform::winpath::Volume(imagePath), kept_.systemDrive) || !folder ||
      folder->type != platform::FileType::Folder || kept_.clock->Now() - folder->changed < kFolderSettled) {
    return;
  }
  if (missing_.size() > kRunningCacheCap) missing_.clear();
  missing_[imagePath] = *folder;
}

std::string ProgramPaths::RunningId(std::string_view imagePath) {
  std::lock_guard lock(cacheMu_);
  std::string key(imagePath);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  if (stillMissing(key)) return {};
  missing_.erase(key);
  // The folder is looked at before the file: a file made after this look changes it.
  auto folder = files_.InfoFollow(platform::winpath::Dir(key));
  auto file = files_.InfoFollow(key);
  if (!file) {
    // A link at the path whose target is missing could come to lead somewhere while the
    // folder stays as it is.
    if (notThere(file) && notThere(files_.Info(key))) keepMissing(key, folder);
    return {};
  }
  std::string id = deviceId(key);
  if (id.empty()) return id;
  if (cache_.size() > kRunningCacheCap) cache_.clear();
  cache_.emplace(std::move(key), id);
  return id;
}

std::vector<std::string> ProgramPaths::Running() {
  std::vector<std::string> out;
  auto snapshot = processes_.Snapshot();
  if (!snapshot) return out;
  for (const auto& p : *snapshot) {
    auto image = processes_.ImagePath(p.pid);
    if (!image || image->empty() || image->size() > kMaxImagePath) continue;
    std::string id = RunningId(*image);
    if (id.empty() || std::find(out.begin(), out.end(), id) != out.end()) continue;
    out.push_back(std::move(id));
  }
  return out;
}

size_t ProgramPaths::CachedPaths() const {
  std::lock_guard lock(cacheMu_);
  return cache_.size();
}

base::Result<> Install(platform::Processes& processes, std::string_view path) {
  const std::vector<std::string> args{"/silent"};
  if (processes.StartDetached(path, args, true)) return {};
  auto again = processes.StartDetached(path, args, false);
  if (!again) return base::Fail(again.error());
  return {};
}

}  // namespace windows::svc
