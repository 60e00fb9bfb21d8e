#pragma once

#include "platform/crash_output.h"
#include "platform/stand_in_pc.h"

namespace platform::posix {

// Fatal signals (segmentation fault, bus error, arithmetic fault, illegal instruction, abort)
// write a short report with the call stack to standard error and to the chosen file of the
// stand-in PC, then end the process with the signal as before. The process has one crash
// output: a later AppendTo replaces the file.
class PosixCrashOutput final : public platform::CrashOutput {
 public:
  explicit PosixCrashOutput(StandInPc pc) : pc_(std::move(pc)) {}
  base::Result<> AppendTo(std::string_view path) override;

 private:
  StandInPc pc_;
};

}  // namespace platform::posix
