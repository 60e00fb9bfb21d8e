#include "windows/svc/update_policy.h"

namespace windows::svc {
namespace {

constexpr platform::Hive Machine = platform::Hive::LocalMachine;

bool marked(const platform::Registry& registry, const PolicyValue& policy) {
  return registry.GetNumber(Machine, HeldMarkers, policy.note).has_value();
}

// Only a value that is not there at all is the service's to write: one of another type is
// somebody's own setting, however Windows reads it.
base::Result<bool> policyPresent(const platform::Registry& registry, const PolicyValue& policy) {
  auto value = registry.GetNumber(Machine, policy.key, policy.name);
  if (value || value.error().IsWrongType()) return true;
  if (value.error().IsNotFound()) return false;
  return base::Fail(value.error());
}

base::Result<> hold(platform::Registry& registry, const PolicyValue& policy) {
  if (marked(registry, policy)) return {};
  auto present = policyPresent(registry, policy);
  if (!present) return base::Fail(present.error());
  if (*present) return {};
  // The marker goes first: a value written without one would never be taken back.
  if (auto mark = registry.SetNumber(Machine, HeldMarkers, policy.note, 1); !mark) return mark;
  auto set = registry.SetNumber(Machine, policy.key, policy.name, policy.value);
  if (!set) (void)registry.DeleteValue(Machine, HeldMarkers, policy.note);
  return set;
}

base::Result<> takeBack(platform::Registry& registry, const PolicyValue& policy) {
  // Without the marker key nothing was ever set, and none is made now.
  if (auto markers = registry.ValueNames(Machine, HeldMarkers); !markers) {
    if (markers.error().IsNotFound()) return {};
    return base::Fail(markers.error());
  }
  if (!marked(registry, policy)) return {};
  // A value (or key) somebody else deleted is gone already; the marker still goes.
  if (auto gone = registry.DeleteValue(Machine, policy.key, policy.name); !gone && !gone.error().IsNotFound()) {
    return gone;
  }
  return registry.DeleteValue(Machine, HeldMarkers, policy.note);
}

}  // namespace

base::Result<> SetPolicy(platform::Registry& registry, const PolicyValue& policy, bool on) {
  return on ? hold(registry, policy) : takeBack(registry, policy);
}

base::Result<> UpdatePolicy(platform::Registry& registry, bool windows, bool store) {
  auto first = SetPolicy(registry, WindowsUpdatePolicy, windows);
  auto second = SetPolicy(registry, StorePolicy, store);
  return first ? second : first;
}

}  // namespace windows::svc
