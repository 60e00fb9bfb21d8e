#include <string>
#include <vector>

#include "windows/rampart/filter.h"

namespace windows::rampart {

std::vector<std::string> HoldKeys() {
  std::vector<std::string> keys = {"h:server", "h:web",   "h:stop",     "h:self",
                                   "h:dhcp",   "h:dhcp6", "h:nd-local", "h:nd-group"};
  for (int i = 0; i < 4; ++i) keys.push_back("h:tunnel:" + std::to_string(i));
  for (int i = 0; i < 8; ++i) keys.push_back("h:local:" + std::to_string(i));
  return keys;
}

}  // namespace windows::rampart
