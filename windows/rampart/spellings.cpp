#include <algorithm>

#include "base/text.h"
#include "windows/rampart/program_id.h"

namespace windows::rampart {

std::vector<std::string> SpellingsWith(std::string_view text, std::string_view spelling) {
  std::vector<std::string> list;
  if (text == "system") {
    list = {"System", "system"};
  } else {
    list = {std::string(text)};
  }
  if (!spelling.empty() && base::AsciiLower(spelling) == text && std::ranges::find(list, spelling) == list.end()) {
    list.insert(list.begin(), std::string(spelling));
  }
  return list;
}

}  // namespace windows::rampart
