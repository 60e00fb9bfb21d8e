#pragma once

// The account of the user running this process on the stand-in PC, as the desktop program
// asks about it.

#include "platform/posix/stand_in_pc.h"

namespace platform::model {

// Whether the running user's account holds the Administrators group (BA). The model keeps no
// filtered tokens: an account holds the group or it does not.
bool SignedInIsAdministrator(const posix::StandInPc& pc);

}  // namespace platform::model
