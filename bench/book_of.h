#pragma once

// A book of `programs` programs spread over the groups, as the service benchmarks load it.

#include <string>

#include "engine/rules/groups.h"
#include "windows/rampart/book.h"

namespace bench {

inline const std::string kSystemVolume = R"(\device\harddiskvolume3)";

inline std::string BookOf(int programs) {
  windows::rampart::Book b = windows::rampart::NewBook();
  b.systemVolume = kSystemVolume;
  for (int i = 0; i < programs; ++i) {
    const std::string name = "program" + std::to_string(i) + ".exe";
    const auto group = engine::rules::GroupIDs[static_cast<size_t>(i) % engine::rules::GroupIDs.size()];
    (void)b.Add("win:" + name, name, kSystemVolume + R"(\program files\vendor)" + std::to_string(i) + "\\" + name,
                std::string(group));
  }
  return b.JSON();
}

}  // namespace bench
