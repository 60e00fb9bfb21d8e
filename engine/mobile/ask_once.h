#pragma once

// One request to the admin service while the PC's own tunnel is not connected: through a
// short-lived tunnel built from the saved profile, closed as soon as the answer is read.

#include <string>
#include <string_view>

#include "base/stop.h"
#include "base/time.h"

namespace engine::mobile {

// An encoded AskAnswer; the fixed failed answer when the profile cannot be read or the
// tunnel cannot start. A stop closes the tunnel under the request, which then fails at once.
std::string AskOnce(std::string_view profile, std::string_view method, std::string_view path, std::string_view body,
                    const base::Clock& clock, base::StopToken stop = {});

}  // namespace engine::mobile
