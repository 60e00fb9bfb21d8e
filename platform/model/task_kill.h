#pragma once

// The process-ending tool of the stand-in PC: /IM name (repeatable) with an optional /F. Without
// /F each process of that name in the caller's session is asked to close (and may stay); with /F
// each ends. Processes of that name in other sessions are refused ("Access is denied."). No
// process of the name at all: exit code 128.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/model/processes.h"
#include "platform/model/tool_outcome.h"

namespace platform::model {

// One run of the tool for a caller in the session.
ToolOutcome RunTaskKill(ModelProcesses& processes, uint32_t callerSession, const std::vector<std::string>& args);

}  // namespace platform::model
