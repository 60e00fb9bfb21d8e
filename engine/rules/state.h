#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

namespace engine::rules {

// The moment a verdict is given for: a plain record passed by value.
struct State {
  std::string Network = "wifi";  // "wifi", "mobile" or "roaming"
  bool VPNOn = false;
  bool AtSeaOn = false;
  base::Time Now;
  // For programs that may connect only while in use: empty when in use, else why blocked.
  std::function<std::string(const std::string& id)> InUse;
  std::map<std::string, base::Time, std::less<>> Temp;  // allowed for a short time, until
  std::map<std::string, std::string, std::less<>> AppWhy;
  std::map<std::string, std::string, std::less<>> GroupWhy;
  std::vector<std::string> Only;
  std::string OnlyWhy;
  std::vector<std::string> GroupWhyKeep;
  std::optional<int> Zone;  // seconds east of UTC for the plans' clock, instead of Now's own zone
  bool QuietOff = false;
  bool LimitUsed = false;
  bool StudyOff = false;
  bool Paused = false;

  // Now, in the fixed offset Zone when that is set.
  base::Time local() const { return Zone ? Now.In(*Zone) : Now; }
};

}  // namespace engine::rules
