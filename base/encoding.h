#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Byte strings travel in std::string; these turn them into text and back.

// Lower-case hex; the reader takes either case.
std::string HexEncode(std::string_view bytes);
// The value of one hex digit of either case, or -1.
int HexDigitValue(char c);
Result<std::string> HexDecode(std::string_view text);

// Standard base64 (RFC 4648 section 4) with "=" padding; the reader requires the padding.
std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);

// URL-safe base64 (RFC 4648 section 5) without padding; the reader also takes padded text.
std::string Base64UrlEncode(std::string_view bytes);
Result<std::string> Base64UrlDecode(std::string_view text);

// Base32 (RFC 4648 section 6), upper-case, as authenticator secrets are written.
std::string Base32Encode(std::string_view bytes, bool pad = true);
// Reads what people paste from authenticator apps: any case, with or without padding,
// with blanks between groups.
Result<std::string> Base32Decode(std::string_view text);

// UTF-8 text as UTF-16 little-endian bytes, without a byte-order mark; characters beyond
// U+FFFF become surrogate pairs. Text that is not valid UTF-8 is an error.
Result<std::string> Utf16LeFromUtf8(std::string_view text);
// UTF-16 little-endian bytes (no byte-order mark) as UTF-8 text. An odd byte count, a lone
// surrogate or a NUL character is an error.
Result<std::string> Utf8FromUtf16Le(std::string_view bytes);
// Appends the UTF-8 bytes of one code point.
void AppendUtf8(std::string& out, uint32_t codePoint);

}  // namespace base
