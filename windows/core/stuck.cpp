// Stuck programs: allowed by the rules, yet the firewall keeps stopping their connections
// (a permit that could not be laid, or another filter in the way). A program counts as stuck
// after more than four stops spread over at least 20 seconds; its record fades 5 minutes
// after the last stop. Records live in memory only.

#include <algorithm>

#include "base/text.h"
#include "windows/core/core.h"
#include "windows/rampart/program_id.h"

namespace windows::core {

namespace {
constexpr base::Duration FadeAfter = base::seconds(300);
constexpr base::Duration Spread = base::seconds(20);
constexpr int StopsBeforeStuck = 4;
}  // namespace

void Core::missed(std::string_view id, std::string_view path, base::Time now) {
  auto program = book_.programs.find(id);
  if (program == book_.programs.end()) return;
  const auto& paths = program->second.paths;
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) return;
  if (!book_.Decide(id, now).allowed) return;
  auto record = stuck_.find(path);
  if (record == stuck_.end() || now - record->second.last > FadeAfter) {
    record = stuck_.insert_or_assign(std::string(path), Miss{program->second.name, now, {}, 0}).first;
  }
  Miss& miss = record->second;
  // Several stops reported for the same instant are one stop.
  if (miss.last.IsZero() || now > miss.last) ++miss.n;
  miss.last = now;
}

base::List<std::string> Core::stuckNames(base::Time now) {
  base::List<std::string> names;
  auto take = [&](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (auto it = stuck_.begin(); it != stuck_.end();) {
    const Miss& miss = it->second;
    if (now - miss.last > FadeAfter) {
      it = stuck_.erase(it);
      continue;
    }
    if (miss.n > StopsBeforeStuck && miss.last - miss.first >= Spread) take(miss.name);
    ++it;
  }
  for (const std::string& unlaid : h_.Wall->Unlaid()) {
    rampart::ProgramName program = rampart::IDFor(base::AsciiLower(unlaid));
    if (!program.id.empty() && book_.Decide(program.id, now).allowed) take(program.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace windows::core
