#include "windows/rampart/book.h"

#include "base/json.h"
#include "engine/rules/groups.h"
#include "windows/rampart/program_id.h"

namespace windows::rampart {

namespace rules = engine::rules;

Book NewBook() {
  Book b;
  b.rules.version = 1;
  b.rules.groups.Make();
  for (auto g : rules::GroupIDs) {
    rules::Policy p;
    p.wifi = p.mobile = p.roaming = true;
    if (g == "banking" || g == "trading") p.route = "direct";
    b.rules.groups[std::string(g)] = p;
  }
  b.rules.apps.Make();
  b.rules.atSea.allowGroups.Make();
  b.rules.atSea.allowApps.Make();
  b.programs.Make();
  return b;
}

std::string Book::JSON() const { return base::json::Encode(*this, base::json::Style::Indented); }

rules::State Book::State(base::Time now) const {
  rules::State s;
  s.Network = "wifi";
  s.VPNOn = vpnOn;
  s.AtSeaOn = atSea;
  s.Now = now;
  s.Temp = temp;
  s.QuietOff = quietOff;
  s.StudyOff = studyOff;
  s.Paused = now < pausedUntil || off;
  return s;
}

bool Book::IsSystem(std::string_view path) const { return rampart::IsSystem(path, systemVolume); }

}  // namespace windows::rampart
