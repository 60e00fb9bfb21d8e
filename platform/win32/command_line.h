#pragma once

// Command lines by the rules the Microsoft C runtime and CommandLineToArgvW read them with, so
// that each argument reaches the program as exactly one item, whatever it holds.

#include <string>
#include <string_view>
#include <vector>

namespace platform::win32 {

// One argument as it must be written: as it is when it holds no blank, tab or double quote and
// is not empty; otherwise in double quotes, each quote escaped with a backslash and every run
// of backslashes before a quote (the closing one included) doubled.
std::wstring QuoteArgument(std::wstring_view arg);

// The program in double quotes (the first item is read up to the next quote, with no escapes,
// and a Windows path holds no quote), then each argument after one blank.
std::wstring CommandLine(std::wstring_view program, const std::vector<std::wstring>& args);

}  // namespace platform::win32
