#pragma once

// A reply line checked without decoding it, for a caller that only passes the service's bytes
// on (`corvane-svc call`).

#include <string_view>

#include "base/error.h"

namespace windows::svc {

// Whether the line is a whole reply as the service writes it: one JSON object whose first
// member is "ok" with true or false, whose texts and brackets all close, the last bracket at
// the line's end. A reply cut short, or bytes that are not the service's, fail. The rest of the
// grammar is the writer's, and the reader of the printed line checks it again.
base::Result<> CheckReplyLine(std::string_view line);

}  // namespace windows::svc
