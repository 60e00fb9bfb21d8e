#pragma once

// What one run of a modelled command-line tool gives back.

#include <string>

namespace platform::model {

struct ToolOutcome {
  std::string output;  // standard output, lines ending in CR LF as the Windows tools write them
  int exitCode = 0;
};

}  // namespace platform::model
