#include "platform/win32/privileges.h"

#include "base/windows_api.h"

#include "platform/win32/handle.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {

base::Result<EnabledPrivileges> EnabledPrivileges::Enable(std::initializer_list<const wchar_t*> names) {
  if (!ImpersonateSelf(SecurityImpersonation)) return base::Fail(LastError("privileges"));
  EnabledPrivileges scope;
  scope.reverts_ = true;
  HANDLE raw = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE, &raw)) {
    return base::Fail(LastError("privileges"));
  }
  Handle token(raw);
  for (const wchar_t* name : names) {
    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid)) continue;
    (void)AdjustTokenPrivileges(token.Get(), FALSE, &wanted, 0, nullptr, nullptr);
  }
  return scope;
}

EnabledPrivileges::~EnabledPrivileges() {
  if (reverts_) RevertToSelf();
}

}  // namespace platform::win32
