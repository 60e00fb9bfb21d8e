#include "platform/model/pipes.h"

#include "platform/model/sddl.h"

namespace platform::model {

uint32_t ModelPipeGate::FileMode(std::string_view security) const {
  auto d = ParseSddl(security);
  return d ? ModeFor(*d, false) : 0600;
}

bool ModelPipeGate::Admits(std::string_view security, uint32_t uid) const {
  auto d = ParseSddl(security);
  if (!d) return false;
  auto account = accounts_.Of(uid);
  if (!account) return false;
  return Grants(*d, account->Holds(), kRightRead | kRightWrite);
}

std::string ModelPipeGate::Account(uint32_t uid) const {
  auto account = accounts_.Of(uid);
  return account ? account->sid : std::string();
}

}  // namespace platform::model
