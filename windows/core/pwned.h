#pragma once

// The leaked-password check's two halves that never leave the PC: the digest of the password
// split into the prefix that is sent and the suffix that is looked for, and the search of the
// range answer for that suffix.

#include <cstdint>
#include <string>
#include <string_view>

namespace windows::core {

struct PwnedSplit {
  std::string prefix;  // the first 5 of the 40 capital hexadecimal characters of the SHA-1 digest
  std::string suffix;  // the other 35
};

// The password's bytes as received (UTF-8, not trimmed) are hashed.
PwnedSplit PwnedPrefix(std::string_view password);

// The count the answer gives for the suffix (lines "SUFFIX:COUNT", CR LF allowed, the suffix
// in any case); 0 when it is not there or its count does not read.
int64_t PwnedCount(std::string_view answer, std::string_view suffix);

}  // namespace windows::core
