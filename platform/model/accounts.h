#pragma once

// The accounts of the stand-in PC, kept in accounts.json: each Linux user id stands for one
// Windows account, with its own SID and the groups it holds (SDDL's two-letter names or SIDs).
// A fresh PC has root as the system account and uid 1000 as "ann", the signed-in desktop user;
// a user id the table does not hold is an account that is not signed in at the desktop
// (Everyone and Authenticated Users only).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fields.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

struct Account {
  uint32_t uid = 0;
  std::string name;
  std::string sid;
  base::List<std::string> groups;
  // The account itself followed by its groups: what an access list is checked against.
  std::vector<std::string> Holds() const;
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("uid", &Account::uid), Field("name", &Account::name), Field("sid", &Account::sid),
                      Field("groups", &Account::groups)};
  }
};

class ModelAccounts {
 public:
  explicit ModelAccounts(StandInPc pc);

  base::Result<std::vector<Account>> All() const;
  base::Result<Account> Of(uint32_t uid) const;
  // The user id behind an account's SID (or "SY"/"BA", both root); not found when none.
  base::Result<uint32_t> UidOf(std::string_view sid) const;
  // Adds the account, or replaces the one of its user id.
  base::Result<> Set(Account account);

 private:
  std::string stateFile() const;
  StandInPc pc_;
};

}  // namespace platform::model
