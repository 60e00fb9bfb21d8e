#pragma once

// The verb tables, one per area of the stand-in PC. A new area adds its table here and one
// line to the list in tool.cpp.

#include <span>
#include <string_view>

#include "windows/cmd/corvane-pc/tool.h"

namespace windows::pc {

// Where the service's data folder lies on the stand-in PC (ProgramData is C:\ProgramData).
inline constexpr std::string_view kDataFolder = "C:\\ProgramData\\Corvane";

std::span<const Verb> PcVerbs();        // the PC folder itself
std::span<const Verb> FileVerbs();      // files and folders by Windows path
std::span<const Verb> RegistryVerbs();  // registry values
std::span<const Verb> ProcessVerbs();   // running programs
std::span<const Verb> MachineVerbs();   // accounts, drive letters, access lists
std::span<const Verb> ServiceVerbs();   // the service's data folder
std::span<const Verb> ManagerVerbs();   // the service under the service manager
std::span<const Verb> NetworkVerbs();   // filtering engine and tunnel adapters
std::span<const Verb> TraceVerbs();     // event tracing

}  // namespace windows::pc
