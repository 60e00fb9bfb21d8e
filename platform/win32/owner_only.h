#pragma once

// The security descriptor of what is made owner-only: a protected access list giving full
// control to the account of the calling thread's token (the signed-in user, or the service's
// account) and no one else; on a folder it is inherited by everything made inside.

#include "base/windows_api.h"

#include "base/error.h"
#include "platform/win32/handle.h"

namespace platform::win32 {

struct OwnerOnly {
  LocalMemory descriptor;  // SECURITY_DESCRIPTOR, self-relative
  SECURITY_ATTRIBUTES attributes{};
  PACL dacl = nullptr;  // inside descriptor
};

enum class OwnerOnlyFor { File, Folder };

base::Result<OwnerOnly> MakeOwnerOnly(OwnerOnlyFor what);

// Sets the descriptor's protected access list on an open file (opened with WRITE_DAC).
base::Result<> ApplyOwnerOnly(HANDLE h, const OwnerOnly& owner, std::string_view what);

}  // namespace platform::win32
