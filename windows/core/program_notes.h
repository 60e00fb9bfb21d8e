#pragma once

#include <string>
#include <string_view>

namespace windows::core {

// What a program is, for its line on the Programs page: a known background program says what
// it goes online for; others say what their group holds.
std::string ProgramNote(std::string_view id, std::string_view group);

// Whether the file name is one of the messaging programs, whose messages keep arriving while
// they sit in the background.
bool IsMessaging(std::string_view file);

}  // namespace windows::core
