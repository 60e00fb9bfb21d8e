#pragma once

// The Windows path of the running program's file, when it lies on the stand-in PC.

#include <string>

#include "base/error.h"
#include "platform/stand_in_pc.h"

namespace platform::posix {

base::Result<std::string> OwnProgramFile(const StandInPc& pc);

}  // namespace platform::posix
