#pragma once

#include <cerrno>

#include "base/error.h"

namespace platform::posix {

// The kind a caller acts on for a system error number; the rest are Other.
inline base::ErrorKind ErrnoKind(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return base::ErrorKind::NotFound;
    case EACCES:
    case EPERM: return base::ErrorKind::AccessDenied;
    case ECONNREFUSED: return base::ErrorKind::Refused;
    case ECONNRESET: return base::ErrorKind::Reset;
    case ETIMEDOUT: return base::ErrorKind::TimedOut;
    default: return base::ErrorKind::Other;
  }
}

}  // namespace platform::posix
