#pragma once

// UTF-16 little-endian text as the Windows tools read and write it.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform::model {

// The UTF-8 form of UTF-16 LE bytes (no byte-order mark). Fails on an odd byte count, a lone
// surrogate or a NUL character.
base::Result<std::string> Utf16LeToUtf8(std::string_view bytes);
// The UTF-16 LE bytes of UTF-8 text (no byte-order mark); fails on text that is not UTF-8.
base::Result<std::string> Utf8ToUtf16Le(std::string_view text);
// Appends the UTF-8 bytes of one code point.
void AppendUtf8(std::string& out, uint32_t codePoint);

}  // namespace platform::model
