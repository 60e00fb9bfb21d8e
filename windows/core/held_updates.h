#pragma once

// The held-updates view of the screen state: one row per kind the user can hold, the window
// that lets updates through, and the last error of Windows' own update policies, which the
// core sets from the holds (Core::updatePolicy) once at start and then whenever they change.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json_fields.h"

namespace windows::core {

// How long updatesOpen lets every held kind through.
inline constexpr int64_t UpdatesWindowHours = 6;
// A kind held this many days or longer gets a reminder.
inline constexpr int64_t RemindAfterDays = 35;

struct UpdateKindView {
  std::string ID;
  std::string Name;
  std::string What;
  bool Held = false;  // the book has the kind on hold, whether a window is open or not
  int64_t Days = -1;  // whole days on hold; -1 when not held
  bool Remind = false;
  int64_t Found = 0;  // updater programs of the kind on this PC

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    using V = UpdateKindView;
    return std::tuple{Field("id", &V::ID),      Field("name", &V::Name), Field("what", &V::What),
                      Field("held", &V::Held),  Field("days", &V::Days), Field("remind", &V::Remind, Omit::Empty),
                      Field("found", &V::Found)};
  }
};

struct UpdatesView {
  base::List<UpdateKindView> Kinds{std::vector<UpdateKindView>{}};
  std::string OpenUntil;  // the window's end in words while it is open
  bool Sea = false;
  std::string PolicyError;
  int64_t WindowHours = UpdatesWindowHours;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    using V = UpdatesView;
    return std::tuple{Field("kinds", &V::Kinds), Field("openUntil", &V::OpenUntil, Omit::Empty),
                      Field("sea", &V::Sea, Omit::Empty), Field("policyError", &V::PolicyError, Omit::Empty),
                      Field("windowHours", &V::WindowHours)};
  }
};

// The two policy holds the core last handed to Windows.
struct PolicyHolds {
  bool Windows = false;
  bool Store = false;
  bool operator==(const PolicyHolds&) const = default;
};

}  // namespace windows::core
