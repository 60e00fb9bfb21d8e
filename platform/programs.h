#pragma once

// Running programs without a window: the system's own command-line tools, waited for under a
// time-out, and programs started and left to run.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace platform {

struct RunOutput {
  std::string output;                // what the program wrote to its standard output
  std::optional<base::Error> error;  // a start failure, a non-zero exit, or the time-out
  std::string errors{};              // what it wrote to standard error, where the backend keeps it
  std::optional<int> exitCode{};     // its exit code when it ran to its end; none after a start
                                     // failure, the time-out or a crash
};

class Programs {
 public:
  virtual ~Programs() = default;
  // Runs the program (a Windows path) hidden with the arguments, each passed as one item, and
  // waits for it; its input is empty, and what it writes to standard error is kept out of the
  // output. When the time-out passes the program is stopped and the time-out is the error.
  // low runs it below normal priority.
  virtual RunOutput Run(std::string_view program, const std::vector<std::string>& args, base::Duration timeout,
                        bool low) = 0;
  // Starts the program with a command line given whole, as written, and does not wait.
  virtual base::Result<> Start(std::string_view program, std::string_view commandLine) = 0;
};

// The errors of a run as every backend words them, naming the program by its lower-case file
// name: "schtasks.exe timed out after 30s", "schtasks.exe exited with code 1".
base::Error RunTimedOut(std::string_view program, base::Duration timeout);
base::Error RunExited(std::string_view program, int code);

}  // namespace platform
