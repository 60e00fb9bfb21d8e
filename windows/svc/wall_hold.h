#pragma once

// The standing kill switch's layer, shared by the wall and the release verb.

#include "base/error.h"
#include "platform/filtering.h"

namespace windows::svc {

// Makes sure the standing provider has its sublayer; the error of laying the sublayer.
base::Result<> HoldLayer(platform::FilterSession& hs);
// Deletes every standing rule and its boot-time form by their fixed identifiers, then the
// standing sublayer and provider; what is not there is passed over.
void ClearHold(platform::FilterSession& s);
// Whether any standing rule is laid under its fixed identifier. An engine that cannot say
// counts as laid: whoever asks keeps the PC closed rather than guess it open.
bool HoldLaid(platform::FilterSession& s);

}  // namespace windows::svc
