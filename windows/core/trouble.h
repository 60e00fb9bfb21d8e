#pragma once

// What a failing Windows facility means to the user. The state shows a finished sentence,
// chosen by where the failure came from and by the error's kind; the error's own text, written
// for whoever looks into it, is recorded by the service (the Host's Fault hook) instead.

#include <string>
#include <string_view>

#include "base/error.h"

namespace windows::core {

enum class Trouble {
  Firewall,  // the filter plan was not laid
  Vpn,       // the tunnel did not come up
  Count,     // data use per program is not counted
  Stops,     // the stopped connections are not reported
  Browsers,  // the browsers' own secure lookups were not switched off or back
  Rest,      // Windows was not told which websites rest
  Book,      // book.json could not be read
  Save,      // book.json could not be written
};

// The sentence the state shows for the failure, chosen by the error's kind. The one for
// stopped connections names only what fails: the page carries it on with what still works and
// what to do.
std::string TroubleSentence(Trouble where, const base::Error& error);

// The failure as the service records it: what failed, then the error's own text.
base::Error TroubleDetail(Trouble where, const base::Error& error);

}  // namespace windows::core
