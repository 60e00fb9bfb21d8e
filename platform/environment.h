#pragma once

// The process's environment values.

#include <string>
#include <string_view>

namespace platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // The value, empty when it is not set.
  virtual std::string Get(std::string_view name) const = 0;
};

}  // namespace platform
