#pragma once

// The account of the user running this process on the stand-in PC, as the desktop program
// asks about it.

#include "platform/fixed_environment.h"
#include "platform/model/known_folders.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

// Whether the running user's account holds the Administrators group (BA). The model keeps no
// filtered tokens: an account holds the group or it does not.
bool SignedInIsAdministrator(const StandInPc& pc);

// The environment Windows gives a program the signed-in user starts: the user's name and
// folders (USERNAME, USERPROFILE, LOCALAPPDATA, APPDATA, TEMP and TMP below the local
// application data), and the system's own values. A value the PC does not know is left out.
FixedEnvironment::Values SignedInEnvironment(const StandInPc& pc, const ModelKnownFolders& folders);

}  // namespace platform::model
