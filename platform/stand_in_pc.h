#pragma once

// The stand-in PC: one folder, named by CORVANE_PC, that holds the drives (C: is drive/c/)
// and the state of every behaviour model. This is where Windows paths meet host paths. Host
// paths are the running system's, in UTF-8; below the root the elements are joined with '/',
// which Windows takes as well.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

class StandInPc {
 public:
  explicit StandInPc(std::string root);
  // The PC named by the CORVANE_PC environment value.
  static base::Result<StandInPc> FromEnvironment();

  const std::string& Root() const { return root_; }
  // Whether the folder holds a stand-in PC as `corvane-pc new` makes one: a folder with a
  // drive C:. The error names the folder looked at, so that a mistyped CORVANE_PC is told as
  // such instead of quietly growing into a new PC.
  base::Result<> Recognise() const;
  // A host path under the PC for model state, such as Root()/shell/recycle-bin.
  std::string StatePath(std::string_view relative) const;

  // The host path of a Windows path on one of the PC's drives, element for element as
  // written. Paths that are not absolute drive paths, or that hold characters Windows
  // refuses in names, are errors; ".." never climbs above the drive's root.
  base::Result<std::string> HostPath(std::string_view winPath) const;
  // The same, with each element that exists matched to the disk without regard to case
  // (the Windows side's view); elements that do not exist stay as written.
  base::Result<std::string> FoldedHostPath(std::string_view winPath) const;
  // The Windows path of a host file on one of the PC's drives ("C:\\..."); an error for a
  // file elsewhere. Links on the way are resolved first.
  base::Result<std::string> WindowsPath(std::string_view hostPath) const;

 private:
  std::string root_;
};

// A host path as the file system library takes it, and back: UTF-8 on both systems, where a
// plain string would be read in Windows' code page.
std::filesystem::path HostFsPath(std::string_view host);
std::string HostUtf8(const std::filesystem::path& path);

}  // namespace platform
