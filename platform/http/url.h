#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform::http {

// An absolute http or https address, split the way a request needs it.
struct Url {
  std::string scheme;  // "http" or "https", in small letters
  std::string host;    // without the brackets of an IPv6 address
  uint16_t port = 0;   // the scheme's own port when the address names none
  std::string target;  // path and query, at least "/"

  // The Host header's value: the host (bracketed when IPv6) and the port unless it is the scheme's own.
  std::string Authority() const;
};

// Refuses user information, fragments, other schemes, spaces and control characters.
base::Result<Url> ParseUrl(std::string_view text);

}  // namespace platform::http
