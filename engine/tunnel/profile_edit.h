#pragma once

// Edits of the saved profile text. The text is kept as the server wrote it; an edit goes
// through a generic JSON object, so keys that no reader here knows survive it.

#include <functional>
#include <string>
#include <string_view>

#include "base/json_fields.h"

namespace engine::tunnel {

// Changes the object and says whether it did.
using ProfileEdit = std::function<bool(base::json::Value& profile)>;

// Reads the profile as a generic JSON object and applies the edit. When the edit changed
// it, the object is written back (keys sorted, the common writing rules) and returned;
// otherwise, and when the text is not a JSON object (null included), the result is empty.
std::string EditProfile(std::string_view text, const ProfileEdit& edit);

}  // namespace engine::tunnel
