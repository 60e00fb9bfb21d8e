#pragma once

// The leaked-password range lookup: one HTTPS request for every known digest suffix under a
// five-character prefix, with a padded answer asked for so that its size tells nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/stop.h"
#include "base/time.h"
#include "platform/http/message.h"
#include "windows/core/host.h"

namespace windows::svc {

inline constexpr base::Duration kRangeLimit = base::seconds(30);  // the whole exchange
inline constexpr uint64_t kRangeCap = 1048576;                    // bytes of the answer read at most

// Exactly five characters, each a digit or a capital A to F.
bool IsRangePrefix(std::string_view prefix);

// GET base + "/range/" + prefix. A prefix that is not a range fails with "not a range" before
// any request; a failed exchange gives its error; a status but 200 fails with the status line
// ("503 Service Unavailable"). An answer longer than the cap is an error too: a cut list may
// lack the very line asked for. A stop ends a lookup under way soon, as failed.
base::Result<std::string> PwnedRange(platform::http::Client& client, const base::Clock& clock, std::string_view base,
                                     std::string_view prefix, base::StopToken stop = {});

// Fills PwnedRange when there is a client and a range service; the lookups end with the
// Host's Stop, which must be set already.
void BindPwnedRange(core::Host& h, std::shared_ptr<platform::http::Client> client,
                    std::shared_ptr<const base::Clock> clock, std::string base);

}  // namespace windows::svc
