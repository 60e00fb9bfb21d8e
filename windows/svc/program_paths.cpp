#include "windows/svc/program_paths.h"

#include <algorithm>

#include "platform/winpath.h"

namespace windows::svc {

ProgramPaths::ProgramPaths(const platform::DosDevices& devices, const platform::Processes& processes,
                           const platform::Files& files)
    : devices_(devices), processes_(processes), files_(files) {}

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
  auto id = devices_.AppId(path);
  if (!id) return {};
  return platform::winpath::Lower(*id);
}

std::string ProgramPaths::RunningId(std::string_view imagePath) {
  std::lock_guard lock(cacheMu_);
  if (auto it = cache_.find(std::string(imagePath)); it != cache_.end()) return it->second;
  std::string id = AppId(imagePath);
  if (id.empty()) return id;
  if (cache_.size() > kRunningCacheCap) cache_.clear();
  cache_.emplace(imagePath, id);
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
