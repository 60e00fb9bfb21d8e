#pragma once

// The drive letters the system has, what kind of drive stands behind each root folder, and
// how much room is left on a volume.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

enum class DriveType { Unknown, NoRoot, Removable, Fixed, Remote, CdRom, RamDisk };

struct DriveKind {
  char letter = 'C';  // in capitals
  DriveType type = DriveType::Unknown;
  bool operator==(const DriveKind&) const = default;
};

class Drives {
 public:
  virtual ~Drives() = default;
  // The letters present now, bit 0 for A: up to bit 25 for Z:; an error when the system
  // cannot give the list.
  virtual base::Result<uint32_t> Letters() const = 0;
  // The kind of drive whose root folder ("E:\") is given; NoRoot for a letter the system does
  // not have, Unknown for a text that names no root folder.
  virtual DriveType TypeOf(std::string_view root) const = 0;
  // Each letter present now with its kind, in letter order; an error when the system cannot
  // give the list. For a caller that wants every drive's kind at once, as the service does at
  // every tick: a system that keeps its drives in one table answers from one look at it. Here
  // Letters, then TypeOf for each letter.
  virtual base::Result<std::vector<DriveKind>> Kinds() const;
  // The volume's free bytes in all, not only the share the caller may use; an error for a
  // root the system does not have.
  virtual base::Result<uint64_t> FreeBytes(std::string_view root) const = 0;
};

// The letters of the mask (bit 0 for A:), in order, each with the kind typeOf gives it.
std::vector<DriveKind> KindsOf(uint32_t letters, const std::function<DriveType(char letter)>& typeOf);

}  // namespace platform
