#include "engine/tunnel/profile_edit.h"

#include "base/json.h"

namespace engine::tunnel {

std::string EditProfile(std::string_view text, const ProfileEdit& edit) {
  auto profile = base::json::Parse(text);
  if (!profile || !profile->is_object()) return "";
  try {
    if (!edit(*profile)) return "";
  } catch (const base::json::Value::exception&) {
    return "";  // an edit that met a value of another kind changes nothing
  }
  return base::json::Write(*profile);
}

}  // namespace engine::tunnel
