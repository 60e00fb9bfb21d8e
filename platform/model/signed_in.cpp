#include "platform/model/signed_in.h"

#include <unistd.h>

#include <algorithm>

#include "platform/model/accounts.h"
#include "platform/security.h"

namespace platform::model {

bool SignedInIsAdministrator(const posix::StandInPc& pc) {
  auto account = ModelAccounts(pc).Of(::geteuid());
  if (!account) return false;
  auto holds = account->Holds();
  return std::find(holds.begin(), holds.end(), kAdministrators) != holds.end();
}

}  // namespace platform::model
