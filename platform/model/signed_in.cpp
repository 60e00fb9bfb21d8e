#include "platform/model/signed_in.h"

#include <unistd.h>

#include <algorithm>

#include "platform/model/accounts.h"
#include "platform/security.h"
#include "platform/winpath.h"

namespace platform::model {

bool SignedInIsAdministrator(const StandInPc& pc) {
  auto account = ModelAccounts(pc).Of(::geteuid());
  if (!account) return false;
  auto holds = account->Holds();
  return std::find(holds.begin(), holds.end(), kAdministrators) != holds.end();
}

FixedEnvironment::Values SignedInEnvironment(const StandInPc& pc, const ModelKnownFolders& folders) {
  FixedEnvironment::Values env = {
      {"SystemRoot", "C:\\Windows"}, {"SystemDrive", "C:"}, {"ProgramData", "C:\\ProgramData"}};
  auto put = [&env](std::string_view name, base::Result<std::string> value) {
    if (value && !value->empty()) env[std::string(name)] = *value;
  };
  if (auto account = ModelAccounts(pc).Of(::geteuid())) put("USERNAME", account->name);
  put("USERPROFILE", folders.Configured(KnownFolder::Profile));
  put("APPDATA", folders.Configured(KnownFolder::RoamingAppData));
  auto local = folders.Configured(KnownFolder::LocalAppData);
  put("LOCALAPPDATA", local);
  if (local && !local->empty()) {
    put("TEMP", winpath::Join(*local, "Temp"));
    put("TMP", winpath::Join(*local, "Temp"));
  }
  return env;
}

}  // namespace platform::model
