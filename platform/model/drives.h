#pragma once

// The drive letters of the stand-in PC (drives.json): each letter with its kind and, when a
// test fixed it, its free bytes. A fresh PC has only C:, a fixed drive. The free bytes of a
// drive without a fixed figure are those of the host file system that holds its folder.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/drives.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

class ModelDrives final : public platform::Drives {
 public:
  explicit ModelDrives(StandInPc pc);

  base::Result<uint32_t> Letters() const override;
  DriveType TypeOf(std::string_view root) const override;
  // One look at drives.json for them all.
  base::Result<std::vector<DriveKind>> Kinds() const override;
  base::Result<uint64_t> FreeBytes(std::string_view root) const override;

  // Adds the drive ("E:") of that kind, or changes it, and makes its folder on the PC.
  base::Result<> Plug(std::string_view drive, DriveType type, std::optional<uint64_t> free = std::nullopt);
  // Takes the drive away; its folder and files stay on the PC for the next time.
  base::Result<> Pull(std::string_view drive);

 private:
  std::string stateFile() const;
  StandInPc pc_;
};

// "removable", "fixed", "remote", "cdrom", "ramdisk", or nullopt.
std::optional<DriveType> DriveTypeNamed(std::string_view name);

}  // namespace platform::model
