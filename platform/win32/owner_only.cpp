#include "platform/win32/owner_only.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

// The token the thread acts with: its own while it impersonates, else the process's.
base::Result<Handle> callerToken() {
  HANDLE token = nullptr;
  if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return Handle(token);
  if (GetLastError() != ERROR_NO_TOKEN) return base::Fail(LastError("owner-only: the thread's token"));
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return base::Fail(LastError("owner-only: the token"));
  return Handle(token);
}

base::Result<std::wstring> callerSid() {
  auto token = callerToken();
  if (!token) return base::Fail(token.error());
  DWORD size = 0;
  GetTokenInformation(token->Get(), TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<unsigned char[]>(size == 0 ? 1 : size);
  if (!GetTokenInformation(token->Get(), TokenUser, buffer.get(), size, &size)) {
    return base::Fail(LastError("owner-only: the token's account"));
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
    return base::Fail(LastError("owner-only: the token's account"));
  }
  LocalMemory owned(text);
  return std::wstring(text);
}

}  // namespace

base::Result<OwnerOnly> MakeOwnerOnly(OwnerOnlyFor what) {
  auto sid = callerSid();
  if (!sid) return base::Fail(sid.error());
  std::wstring sddl = L"D:P(A;" + std::wstring(what == OwnerOnlyFor::Folder ? L"OICI" : L"") + L";FA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return base::Fail(LastError("owner-only"));
  }
  OwnerOnly out;
  out.descriptor = LocalMemory(sd);
  out.attributes.nLength = sizeof out.attributes;
  out.attributes.lpSecurityDescriptor = sd;
  BOOL present = FALSE, defaulted = FALSE;
  if (!GetSecurityDescriptorDacl(sd, &present, &out.dacl, &defaulted) || !present) {
    return base::Fail(LastError("owner-only"));
  }
  return out;
}

base::Result<> ApplyOwnerOnly(HANDLE h, const OwnerOnly& owner, std::string_view what) {
  DWORD err = SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, owner.dacl, nullptr);
  if (err != ERROR_SUCCESS) return base::Fail(Win32Error(what, err));
  return {};
}

}  // namespace platform::win32
