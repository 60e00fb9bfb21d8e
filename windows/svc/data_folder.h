#pragma once

// The service's data folder (%ProgramData%\Corvane) and the only way the service reaches the
// files in it: read whole (unsealed when asked), written whole (sealed when asked) through a
// flushed ".new" file renamed over the old one, so a power cut leaves the old file or the new
// one (platform/save_whole.h), removed. Sealed files hold the machine-scope
// protection's blob and nothing else, so no plain copy of a sealed record is ever on disk.

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/protect.h"
#include "platform/save_whole.h"
#include "platform/security.h"

namespace windows::svc {

// Full control for the system account and administrators, inherited by everything inside,
// nothing inherited from above.
inline constexpr std::string_view kDataSecurity = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The data folder's path; fails when ProgramData does not name a full path.
base::Result<std::string> DataDir(const platform::Environment& env);

// What the service sets aside in its data folder ends in this, a name it never reads or writes.
inline constexpr std::string_view kAsideSuffix = ".foreign";

// The accounts the service trusts as owners of its folder and of what is in it: the system
// account, the administrators, and the account the service itself runs as (Security's
// OwnAccount; on a PC that is the system account, while wine runs services as the signed-in
// account and keeps no owner set on a file).

// Makes the data folder, or takes the one that is there, and sets its owner (the system
// account) and protected access list again, tightening looser rights at every start. Whatever
// it finds there that the service did not write (a link, or an entry no trusted account owns) is
// set aside unread under a name ending in kAsideSuffix, in the folder's own folders too. A link
// or a file in the folder's place is set aside the same way, never followed, and the folder made.
base::Result<> MakeDataDir(const platform::Files& files, platform::Security& security, std::string_view dir);

// Whether the data folder may be written: a folder of its own (not a link) that a trusted
// account owns.
base::Result<> CheckDataDir(const platform::Files& files, const platform::Security& security, std::string_view dir);

// Machine-scope protection and its reverse; both refuse empty input with "empty".
base::Result<std::string> Seal(const platform::Protect& protect, std::string_view bytes);
base::Result<std::string> Unseal(const platform::Protect& protect, std::string_view blob);

class DataFiles {
 public:
  // `unflushed` hears of a save whose rename happened but whose flush failed: the save is done
  // and answered as done, and the disk's trouble is worth a look.
  DataFiles(std::string dir, const platform::Files& files, const platform::Protect& protect,
            platform::Unflushed unflushed = {});

  const std::string& Dir() const { return dir_; }
  // The named file whole, unsealed when asked. A missing file is a not-found error.
  base::Result<std::string> Read(std::string_view name, bool sealed) const;
  // Writes the named file whole, sealed first when asked (nothing is written when sealing
  // fails), owner-only; a failed write leaves the old file as it was.
  base::Result<> Write(std::string_view name, std::string_view bytes, bool sealed) const;
  // Writes the named file whole, not sealed, owner-only, and keeps the file it replaces whole
  // under the name `kept` (platform/save_whole.h, SaveKeeping).
  base::Result<> WriteKeeping(std::string_view name, std::string_view bytes, std::string_view kept) const;
  // Deletes the named file; a file that is not there is no failure.
  base::Result<> Remove(std::string_view name) const;

 private:
  base::Result<std::string> pathOf(std::string_view name) const;

  std::string dir_;
  const platform::Files& files_;
  const platform::Protect& protect_;
  platform::Unflushed unflushed_;
};

}  // namespace windows::svc
