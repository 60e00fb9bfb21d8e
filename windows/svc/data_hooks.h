#pragma once

// The core's file and program hooks, filled from the service's data folder, its program paths
// and the processes facility. Called once by the run-up while it fills the Host; the objects
// bound must outlive the core.

#include <string>
#include <string_view>

#include "platform/processes.h"
#include "windows/core/host.h"
#include "windows/svc/data_folder.h"
#include "windows/svc/program_paths.h"

namespace windows::svc {

// Where the downloaded installer lies: update\corvane-setup.exe in the data folder.
std::string UpdatePath(std::string_view dataDir);

// Read, Write, Remove, Show, Running and Install.
void BindDataHooks(core::Host& host, const DataFiles& files, ProgramPaths& paths, platform::Processes& processes);

}  // namespace windows::svc
