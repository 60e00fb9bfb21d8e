#include "platform/programs.h"

#include "platform/winpath.h"

namespace platform {
namespace {

std::string fileName(std::string_view program) { return winpath::Lower(winpath::Base(winpath::Clean(program))); }

// "30s" for whole seconds, "1500ms" otherwise.
std::string spanText(base::Duration d) {
  auto ms = std::chrono::duration_cast<base::milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

}  // namespace

base::Error RunTimedOut(std::string_view program, base::Duration timeout) {
  return base::TimedOut(fileName(program) + " timed out after " + spanText(timeout));
}

base::Error RunExited(std::string_view program, int code) {
  return base::Error(fileName(program) + " exited with code " + std::to_string(code));
}

}  // namespace platform
