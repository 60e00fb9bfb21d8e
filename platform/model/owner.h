#pragma once

// The process that owns what a model hands out (an engine session, a tunnel adapter): the
// model forgets such things once that process has ended, as Windows does with its handles.

#include <cstdint>

namespace platform::model {

struct ProcessOwner {
  uint64_t pid = 0;
  uint64_t started = 0;  // when the process started, so a reused pid is not taken for it

  // This process.
  static ProcessOwner Self();
  // The given process as it runs now; its start is 0 when it does not run.
  static ProcessOwner Of(uint64_t pid);
  // Whether that same process still runs.
  bool Alive() const;
};

// Whether a process of that number runs now; one that ended but was not yet collected by its
// parent does not.
bool ProcessRuns(uint64_t pid);

}  // namespace platform::model
