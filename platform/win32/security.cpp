#include "platform/win32/security.h"

#include "base/windows_api.h"
// aclapi.h and sddl.h need windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include "platform/win32/file_handles.h"
#include "platform/win32/file_paths.h"
#include "platform/win32/handle.h"
#include "platform/win32/pipe_identity.h"
#include "platform/win32/privileges.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

// The path opened as itself with the access asked for; a link is refused. The code is the
// system's for a failed open, ERROR_SUCCESS otherwise.
base::Result<Handle> openItself(std::string_view path, DWORD access, DWORD* code = nullptr) {
  std::string what = "security: " + std::string(path);
  auto p = MapPath(path);
  if (!p) return base::Fail(base::Wrap("security", p.error()));
  OpenSpec spec;
  spec.access = access;
  auto h = OpenPath(p->full, spec, what);
  if (code != nullptr) *code = h ? ERROR_SUCCESS : GetLastError();
  if (!h) return h;
  auto tag = AttributesOf(h->Get(), what);
  if (!tag) return base::Fail(tag.error());
  if (tag->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return base::Fail(TypeError(what, "it is a link"));
  return h;
}

std::string accountOf(PSID sid) {
  if (IsWellKnownSid(sid, WinLocalSystemSid)) return std::string(kSystemAccount);
  if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return std::string(kAdministrators);
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  LocalMemory owned(text);
  return Narrow(text);
}

// What a parsed descriptor holds and the calls that set it.
struct Wanted {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  SECURITY_INFORMATION info = 0;
  DWORD access = 0;
};

base::Result<Wanted> wantedOf(PSECURITY_DESCRIPTOR sd, std::string_view sddl) {
  Wanted w;
  BOOL defaulted = FALSE, present = FALSE;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorOwner(sd, &w.owner, &defaulted) ||
      !GetSecurityDescriptorDacl(sd, &present, &w.dacl, &defaulted) ||
      !GetSecurityDescriptorControl(sd, &control, &revision)) {
    return base::Fail(LastError("security"));
  }
  if (w.owner != nullptr) {
    w.info |= OWNER_SECURITY_INFORMATION;
    w.access |= WRITE_OWNER;
  }
  if (present) {
    w.info |= DACL_SECURITY_INFORMATION;
    w.info |=
        (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION;
    w.access |= WRITE_DAC;
  }
  if (w.info == 0) return base::Fail("security: " + std::string(sddl) + " names neither an owner nor an access list");
  return w;
}

// One attempt: the system's code, ERROR_SUCCESS when done; err is the open's failure as the
// caller reads it.
DWORD apply(std::string_view path, const Wanted& w, base::Error& err) {
  DWORD code = ERROR_SUCCESS;
  auto h = openItself(path, READ_CONTROL | w.access, &code);
  if (!h) {
    err = h.error();
    return code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : code;
  }
  code = SetSecurityInfo(h->Get(), SE_FILE_OBJECT, w.info, w.owner, nullptr, w.dacl, nullptr);
  if (code != ERROR_SUCCESS) err = Win32Error("security: " + std::string(path), code);
  return code;
}

}  // namespace

base::Result<std::string> Win32Security::OwnAccount() const {
  auto text = platform::win32::OwnAccount();
  if (!text) return base::Fail(base::Wrap("security", text.error()));
  auto wide = Widen(*text);
  PSID sid = nullptr;
  if (!wide || !ConvertStringSidToSidW(wide->c_str(), &sid)) return base::Fail(LastError("security: read " + *text));
  LocalMemory owned(sid);
  return accountOf(sid);
}

base::Result<std::string> Win32Security::Owner(std::string_view path) const {
  auto h = openItself(path, READ_CONTROL);
  if (!h) return base::Fail(h.error());
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD code =
      GetSecurityInfo(h->Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
  if (code != ERROR_SUCCESS) return base::Fail(Win32Error("security: " + std::string(path), code));
  LocalMemory owned(sd);
  std::string account = owner != nullptr ? accountOf(owner) : std::string();
  if (account.empty()) return base::Fail("security: " + std::string(path) + ": the owner cannot be read");
  return account;
}

base::Result<std::string> Win32Security::Get(std::string_view path) const {
  auto h = openItself(path, READ_CONTROL);
  if (!h) return base::Fail(h.error());
  constexpr SECURITY_INFORMATION kInfo = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD code = GetSecurityInfo(h->Get(), SE_FILE_OBJECT, kInfo, nullptr, nullptr, nullptr, nullptr, &sd);
  if (code != ERROR_SUCCESS) return base::Fail(Win32Error("security: " + std::string(path), code));
  LocalMemory owned(sd);
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, kInfo, &text, nullptr)) {
    return base::Fail(LastError("security: " + std::string(path)));
  }
  LocalMemory ownedText(text);
  return Narrow(text);
}

base::Result<> Win32Security::Set(std::string_view path, std::string_view sddl) {
  auto wide = Widen(sddl);
  if (!wide) return base::Fail(base::Wrap("security", wide.error()));
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide->c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return base::Fail(base::Wrap("security: not SDDL text: " + std::string(sddl), LastError("sddl")));
  }
  LocalMemory owned(sd);
  auto wanted = wantedOf(sd, sddl);
  if (!wanted) return base::Fail(wanted.error());
  base::Error err;
  DWORD code = apply(path, *wanted, err);
  // Short of rights on the folder, or naming an owner other than the caller's account: the
  // privileges that let the service take a folder back, for this call alone.
  if (code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_OWNER || code == ERROR_PRIVILEGE_NOT_HELD) {
    auto privileged = EnabledPrivileges::Enable({L"SeRestorePrivilege", L"SeTakeOwnershipPrivilege"});
    if (privileged) code = apply(path, *wanted, err);
  }
  if (code != ERROR_SUCCESS) return base::Fail(err);
  return {};
}

}  // namespace platform::win32
