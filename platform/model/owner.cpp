#include "platform/model/owner.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace platform::model {
namespace {

// The start of the process in clock ticks since boot (field 22 of its stat line), 0 when it
// does not run. A process that has ended but whose parent has not yet collected it (a zombie)
// has ended, as Windows sees an ended process whose handles are still open.
uint64_t startOf(uint64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 > line.size()) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  if (char state = line[close + 2]; state == 'Z' || state == 'X') return 0;
  // The fields after the name begin with the third (the state); the start is the 22nd.
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return 0;
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

}  // namespace

ProcessOwner ProcessOwner::Self() { return Of(static_cast<uint64_t>(getpid())); }

ProcessOwner ProcessOwner::Of(uint64_t pid) { return ProcessOwner{pid, startOf(pid)}; }

bool ProcessOwner::Alive() const { return started != 0 && startOf(pid) == started; }

bool ProcessRuns(uint64_t pid) { return pid != 0 && startOf(pid) != 0; }

}  // namespace platform::model
