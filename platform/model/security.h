#pragma once

// Owners and access lists of the stand-in PC's files and folders. The owner is the real
// owner (root is the system account; other user ids are the accounts of ModelAccounts); the
// access list is kept on the file in the extended attribute user.corvane.security, and its
// meaning is carried out with the file's mode: the owner keeps everything, others get what
// Everyone, Authenticated Users, Users or Interactive Users are given, nothing else. A file
// whose list was never set shows the list its mode stands for.

#include "platform/model/accounts.h"
#include "platform/security.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

class ModelSecurity final : public platform::Security {
 public:
  explicit ModelSecurity(StandInPc pc);

  base::Result<std::string> OwnAccount() const override;
  base::Result<std::string> Owner(std::string_view path) const override;
  base::Result<std::string> Get(std::string_view path) const override;
  base::Result<> Set(std::string_view path, std::string_view sddl) override;

 private:
  StandInPc pc_;
  ModelAccounts accounts_;
};

}  // namespace platform::model
