#pragma once

// Text rules of Windows-form paths (C:\Users\ann\Downloads, \\server\share\x). Pure text:
// nothing here looks at a disk. Both separators are accepted on input; output uses "\".
// Case is compared in ASCII only, which covers drive letters and the names the programs use.

#include <string>
#include <string_view>

namespace platform::winpath {

// "C:" for C:\x, "\\server\share" for \\server\share\x, empty when there is none.
std::string_view Volume(std::string_view path);
// A path with a volume and a root separator after it (C:\x or \\server\share\x).
bool IsAbs(std::string_view path);
// The lexical clean form: "/" becomes "\", doubled separators, "." and ".." elements go
// (".." never climbs above the root), no trailing separator except on a volume root (C:\).
// An empty path cleans to ".".
std::string Clean(std::string_view path);
// The elements joined with "\", empty ones left out, then cleaned.
std::string Join(std::string_view a, std::string_view b);
std::string Join(std::string_view a, std::string_view b, std::string_view c);
// The folder holding the path, cleaned; a volume root is its own parent.
std::string Dir(std::string_view path);
// The last element; empty for a volume root.
std::string_view Base(std::string_view path);
bool IsSeparator(char c);

bool EqualFold(std::string_view a, std::string_view b);
bool HasPrefixFold(std::string_view text, std::string_view prefix);
std::string Lower(std::string_view text);

}  // namespace platform::winpath
