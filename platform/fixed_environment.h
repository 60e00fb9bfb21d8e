#pragma once

// An environment whose values are given, for tests and for programs started with a made-up
// environment.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace platform {

class FixedEnvironment final : public Environment {
 public:
  using Values = std::map<std::string, std::string, std::less<>>;

  FixedEnvironment() = default;
  explicit FixedEnvironment(Values given) : values(std::move(given)) {}

  Values values;

  std::string Get(std::string_view name) const override {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  }
};

}  // namespace platform
