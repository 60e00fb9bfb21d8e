#pragma once

// The system's drive letters, their kinds and free room (kernel32's volume calls). Only drive
// roots ("E:\", "e:/") are asked about: any other text, the empty one above all (the system
// would take it for the current folder's drive), names no root.

#include "platform/drives.h"

namespace platform::win32 {

class Win32Drives final : public platform::Drives {
 public:
  base::Result<uint32_t> Letters() const override;
  DriveType TypeOf(std::string_view root) const override;
  base::Result<uint64_t> FreeBytes(std::string_view root) const override;
};

}  // namespace platform::win32
