#pragma once

// Windows' own clean-up tools on the stand-in PC.
//
// cleanmgr.exe /sagerun:N: for each category under HKLM\...\Explorer\VolumeCaches whose
// StateFlagsNNNN value is 2, deletes the files below each folder of its Folder value (folders
// split by "|") that match its FileList (patterns split by "|", "*" and "?" without regard to
// case; every file when there is none). Any other arguments: exit code 1.
//
// dism.exe /Online /Cleanup-Image /StartComponentCleanup: the component store's superseded
// parts are the files below Windows\WinSxS\Superseded; they are deleted. Other arguments:
// exit code 87.

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/model/tool_outcome.h"
#include "platform/registry.h"

namespace platform::model {

ToolOutcome RunCleanMgr(const platform::Registry& registry, const platform::Files& files,
                        const std::vector<std::string>& args);
ToolOutcome RunDism(const platform::Files& files, const std::string& windowsFolder,
                    const std::vector<std::string>& args);

}  // namespace platform::model
