#include "platform/posix/environment.h"

#include <cstdlib>

namespace platform::posix {

std::string PosixEnvironment::Get(std::string_view name) const {
  const char* v = std::getenv(std::string(name).c_str());
  return v != nullptr ? std::string(v) : std::string();
}

}  // namespace platform::posix
