#include "engine/rules/set.h"

#include "base/json.h"

namespace engine::rules {

base::Result<Set> Parse(std::string_view json, const ServiceIds& isService) {
  auto set = base::json::Decode<Set>(json);
  if (!set) return base::Fail(base::Wrap("rules are not valid JSON", set.error()));
  if (auto ok = set->Validate(isService); !ok) return base::Fail(ok.error());
  return set;
}

}  // namespace engine::rules
