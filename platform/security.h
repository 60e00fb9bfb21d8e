#pragma once

// Owners and access lists of files and folders, spoken as SDDL text: "O:SY" names the owner,
// "D:P(A;OICI;FA;;;SY)..." the access list ("P": protected, nothing inherited from the parent;
// "AI": entries inherited, each entry allow or deny, its inheritance flags, rights and the
// account). Nothing here follows a link: a link at the path is refused.

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// Accounts that SDDL names by two letters.
inline constexpr std::string_view kSystemAccount = "SY";
inline constexpr std::string_view kAdministrators = "BA";

class Security {
 public:
  virtual ~Security() = default;
  // The account this process runs as, in the form Owner gives ("SY" for the system account).
  virtual base::Result<std::string> OwnAccount() const = 0;
  // The owner's account: "SY", "BA" or another account's SID ("S-1-5-21-...").
  virtual base::Result<std::string> Owner(std::string_view path) const = 0;
  // The owner and access list together ("O:SYD:P(...)").
  virtual base::Result<std::string> Get(std::string_view path) const = 0;
  // Sets what the text holds: the owner when it has "O:", the access list when it has "D:".
  // Text that is not SDDL is refused and changes nothing.
  virtual base::Result<> Set(std::string_view path, std::string_view sddl) = 0;
};

}  // namespace platform
