#pragma once

#include "platform/environment.h"

namespace platform::posix {

// The process's own environment.
class PosixEnvironment final : public platform::Environment {
 public:
  std::string Get(std::string_view name) const override;
};

}  // namespace platform::posix
