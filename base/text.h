#pragma once

#include <string>
#include <string_view>

namespace base {

// The text in double quotes with quotes, backslashes, control characters and bytes that are
// not UTF-8 escaped; other characters, accented ones included, stand as they are.
std::string Quote(std::string_view s);
// Length of the valid UTF-8 character that starts at s[i], or 0 when none starts there
// (a stray continuation byte, an overlong form, a surrogate, or a cut sequence).
size_t Utf8Length(std::string_view s, size_t i);
// Characters (not bytes) in UTF-8 text; a byte that starts no valid character counts as one.
size_t CharCount(std::string_view s);
// Lower-case of the ASCII letters; other bytes unchanged.
std::string AsciiLower(std::string_view s);
// Upper-case of the ASCII letters; other bytes unchanged.
std::string AsciiUpper(std::string_view s);
// The text without leading and trailing blanks (space, tab, line breaks).
std::string_view TrimSpace(std::string_view s);
// The text without a leading UTF-8 byte-order mark, as Windows programs often write one.
std::string_view WithoutByteOrderMark(std::string_view s);

}  // namespace base
