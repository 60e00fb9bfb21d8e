#pragma once

// The drive letters the system has, what kind of drive stands behind each root folder, and
// how much room is left on a volume.

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace platform {

enum class DriveType { Unknown, NoRoot, Removable, Fixed, Remote, CdRom, RamDisk };

class Drives {
 public:
  virtual ~Drives() = default;
  // The letters present now, bit 0 for A: up to bit 25 for Z:; an error when the system
  // cannot give the list.
  virtual base::Result<uint32_t> Letters() const = 0;
  // The kind of drive whose root folder ("E:\") is given; NoRoot for a letter the system does
  // not have, Unknown for a text that names no root folder.
  virtual DriveType TypeOf(std::string_view root) const = 0;
  // The volume's free bytes in all, not only the share the caller may use; an error for a
  // root the system does not have.
  virtual base::Result<uint64_t> FreeBytes(std::string_view root) const = 0;
};

}  // namespace platform
