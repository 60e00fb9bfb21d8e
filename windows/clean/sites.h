#pragma once

// The sites whose cookies a clean keeps.

#include <string>
#include <string_view>
#include <vector>

namespace windows::clean {

// The host name of a typed web address ("https://www.Example.com:8080/x" gives example.com),
// or empty when it names no host of at least two labels.
std::string Site(std::string_view typed);

// The cookie host (stored with a leading dot or without) is a kept site or lies below one.
bool Keeps(std::string_view host, const std::vector<std::string>& keep);

}  // namespace windows::clean
