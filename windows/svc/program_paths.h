#pragma once

// Program files as the filtering platform names them (application paths such as
// \device\harddiskvolume3\windows\explorer.exe), the programs running now, and device paths
// spelled back with drive letters for the user. Two small caches: the device table, built at
// the first Show and never refreshed, and the running-program cache under a lock of its own,
// which also keeps the image files found missing while their folder stays as it was.

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/time.h"
#include "platform/dos_devices.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace windows::svc {

// At a miss with more entries than this, the running-program cache starts again from empty.
inline constexpr size_t kRunningCacheCap = 4000;
// The longest image path a process is asked for.
inline constexpr size_t kMaxImagePath = 1024;
// How long a folder must have stood unchanged before a file found missing in it is taken as
// missing until the folder changes: well above the coarsest step of a file system's times, so
// a file made in it later always gives the folder a later time.
inline constexpr base::Duration kFolderSettled = base::seconds(2);

// What lets an image file found missing be taken as missing until its folder changes: the
// clock, to tell a settled folder, and the system drive ("C:"), the only drive trusted for it.
// Windows stands on NTFS, which gives a folder a new last-write time whenever an entry comes
// into it; FAT and exFAT, as on a USB stick, keep no such time for folders. Without both, a
// missing image file is searched for again at every ask.
struct MissingFiles {
  const base::Clock* clock = nullptr;
  std::string systemDrive;
};

class ProgramPaths {
 public:
  ProgramPaths(const platform::DosDevices& devices, const platform::Processes& processes, const platform::Files& files,
               MissingFiles missing = {});

  // The path with its device name (the first in the device table that the path begins with,
  // followed by "\") replaced by the drive letter and colon; any other text unchanged. The
  // comparison is exact: device paths are expected in lower case.
  std::string Show(std::string_view path);
  // The application path of a program file; empty when the file does not exist or the
  // platform refuses it.
  std::string AppId(std::string_view path) const;
  // The application path of a running process's image path, through the cache; empty for
  // a file that is missing, looked for again only once the folder that should hold it changed.
  std::string RunningId(std::string_view imagePath);
  // The application paths of the processes running now, each once, in the order first seen;
  // processes that cannot be asked are left out, and a failed snapshot gives an empty list.
  std::vector<std::string> Running();

  size_t CachedPaths() const;

 private:
  void buildDevices();
  // The application path of a file known to exist.
  std::string deviceId(std::string_view path) const;
  // Whether the image file found missing may still be taken as missing; the caller holds the lock.
  bool stillMissing(const std::string& imagePath) const;
  // Keeps the image file as missing, when the folder it was looked for in had settled.
  void keepMissing(const std::string& imagePath, const base::Result<platform::FileInfo>& folder);

  const platform::DosDevices& devices_;
  const platform::Processes& processes_;
  const platform::Files& files_;
  MissingFiles kept_;
  std::once_flag devicesBuilt_;
  std::vector<std::pair<std::string, std::string>> deviceTable_;  // device name, drive
  mutable std::mutex cacheMu_;
  std::unordered_map<std::string, std::string> cache_;
  std::unordered_map<std::string, platform::FileInfo> missing_;  // image path -> its folder as it stood
};

// Starts the downloaded installer with "/silent", detached and broken away from the service's
// job; when that start fails, once more without breaking away, whose error is returned.
base::Result<> Install(platform::Processes& processes, std::string_view path);

}  // namespace windows::svc
