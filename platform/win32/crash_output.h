#pragma once

// The report of a fatal crash on Windows: an exception nothing handled (an access violation,
// a stack overflow, ...) or an abort writes a short record (what happened, where, and the
// frames of the stack as module and offset) to standard error and to the chosen file, then
// the process ends as it would have. The file is opened once, here, for appending; the
// process has one crash output, and a later AppendTo replaces the file.

#include "platform/crash_output.h"

namespace platform::win32 {

class Win32CrashOutput final : public platform::CrashOutput {
 public:
  base::Result<> AppendTo(std::string_view path) override;
};

}  // namespace platform::win32
