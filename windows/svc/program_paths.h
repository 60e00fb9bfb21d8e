#pragma once

// Program files as the filtering platform names them (application paths such as
// \device\harddiskvolume3\windows\explorer.exe), the programs running now, and device paths
// spelled back with drive letters for the user. Two small caches: the device table, built at
// the first Show and never refreshed, and the running-program cache under a lock of its own.

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dos_devices.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace windows::svc {

// At a miss with more entries than this, the running-program cache starts again from empty.
inline constexpr size_t kRunningCacheCap = 4000;
// The longest image path a process is asked for.
inline constexpr size_t kMaxImagePath = 1024;

class ProgramPaths {
 public:
  ProgramPaths(const platform::DosDevices& devices, const platform::Processes& processes,
               const platform::Files& files);

  // The path with its device name (the first in the device table that the path begins with,
  // followed by "\") replaced by the drive letter and colon; any other text unchanged. The
  // comparison is exact: device paths are expected in lower case.
  std::string Show(std::string_view path);
  // The application path of a program file; empty when the file does not exist or the
  // platform refuses it.
  std::string AppId(std::string_view path) const;
  // The application path of a running process's image path, through the cache.
  std::string RunningId(std::string_view imagePath);
  // The application paths of the processes running now, each once, in the order first seen;
  // processes that cannot be asked are left out, and a failed snapshot gives an empty list.
  std::vector<std::string> Running();

  size_t CachedPaths() const;

 private:
  void buildDevices();

  const platform::DosDevices& devices_;
  const platform::Processes& processes_;
  const platform::Files& files_;
  std::once_flag devicesBuilt_;
  std::vector<std::pair<std::string, std::string>> deviceTable_;  // device name, drive
  mutable std::mutex cacheMu_;
  std::unordered_map<std::string, std::string> cache_;
};

// Starts the downloaded installer with "/silent", detached and broken away from the service's
// job; when that start fails, once more without breaking away, whose error is returned.
base::Result<> Install(platform::Processes& processes, std::string_view path);

}  // namespace windows::svc
