#pragma once

// The sign-in sessions of this PC and their accounts, for the programs' Windows machines: no
// seam asks for them, as the Linux side keeps its accounts in the stand-in PC's model.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform::win32 {

struct SignedInSession {
  uint32_t session = 0;
  std::string account;  // "DOMAIN\user"
  std::string sid;      // "S-1-5-21-..."
  bool active = false;  // the session at the PC's own screen or connected from afar, in use
};

// The sessions with a user signed in. The SID comes from the session's user token where the
// caller may ask for it (the service, as the system account), otherwise from the account name.
base::Result<std::vector<SignedInSession>> SignedInSessions();

// The account a SID names, as "DOMAIN\user"; not found when it names none.
base::Result<std::string> AccountOfSid(std::string_view sid);

// Whether the running user is an administrator, counting the full rights of an account that
// User Account Control runs with fewer.
bool RunningAsAdministrator();

}  // namespace platform::win32
