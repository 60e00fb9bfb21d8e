#pragma once

// Where the report of a fatal crash goes: standard error always, and a file of the caller's
// choosing as well, so that a service without a console leaves its last words on disk.

#include <string_view>

#include "base/error.h"

namespace platform {

class CrashOutput {
 public:
  virtual ~CrashOutput() = default;
  // From now on a fatal crash is also reported at the end of the file (a Windows path; made
  // owner-only when missing). The file is opened here and kept open by the crash output, so
  // the report needs no file system work at the moment of the crash.
  virtual base::Result<> AppendTo(std::string_view path) = 0;
};

}  // namespace platform
